#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/enhanced_ui.h"
#include "src/manager/windows.h"
#include "src/util/channel.h"
#include "sys/threads.h"

namespace {
namespace enhanced_ui_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace sim = sys::sim;

constexpr std::string_view kAttribute = "AXEnhancedUserInterface";

class Guard : public ManagerTest {
 protected:
  sim::Scenario scenario() override {
    std::vector<sim::WindowSpec> windows;
    for (int i = 0; i < 4; ++i) {
      windows.push_back(sim::standard_window(fmt::format("w{}", i), {{100.0 * i, 50}, {300, 300}}));
    }
    auto s = editor_scenario(windows);
    s.apps[0].enhanced_ui = true;
    return s;
  }
  // Also a fresh start for each case of a table.
  void SetUp() override {
    windows_.clear();
    ManagerTest::SetUp();
    for (int i = 0; i < 4; ++i) windows_.push_back(window_os(window_titled(editor_pid(), fmt::format("w{}", i))));
    for (auto& w : windows_) ASSERT_TRUE(w->update_frame().has_value());
    sim::clear_journal();
  }
  // A move of window `i` to a new place.
  void move(std::size_t i) {
    const IVec2 origin = windows_[i]->frame().min;
    windows_[i]->reposition({origin.x, origin.y + 1});
  }
  // The application's attribute writes so far, as "false"/"true" with the answer on failure.
  static std::vector<std::string> attribute_writes() {
    std::vector<std::string> out;
    for (const auto& call : sim::journal("AXUIElementSetAttributeValue")) {
      const auto at = call.args.find(kAttribute);
      if (at == std::string::npos) continue;
      std::string value = call.args.substr(at + kAttribute.size() + 1);
      if (call.result != "0") value += " " + call.result;
      out.push_back(value);
    }
    return out;
  }
  static std::size_t attribute_reads() {
    std::size_t n = 0;
    for (const auto& call : sim::journal("AXUIElementCopyAttributeValue")) {
      if (call.args.ends_with(kAttribute)) ++n;
    }
    return n;
  }
  static std::optional<bool> attribute() { return sim::app(editor_pid())->enhanced_ui; }

  std::vector<std::unique_ptr<manager::WindowOS>> windows_;
};

TEST_F(Guard, SwitchesTheAttributeOffForABurstAndBackOnAfterIt) {
  struct Step {
    enum Kind : std::uint8_t { Move, Advance, Restore, ForceRestore, FailWrites, HealWrites, Unsupported, Off } kind;
    int value = 0;  // the window, or milliseconds
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> writes;
    std::size_t reads;
    std::optional<bool> attribute;
  };
  using S = Step;
  const Case cases[] = {
      {"two windows in one frame: off once, on once 250 ms after the last release",
       {{S::Move, 0}, {S::Move, 1}, {S::Advance, 249}, {S::Restore}, {S::Advance, 1}, {S::Restore}},
       {"false", "true"},
       1,
       true},
      {"moves less than 250 ms apart cancel the switch-back",
       {{S::Move, 0}, {S::Advance, 200}, {S::Restore}, {S::Move, 0}, {S::Advance, 249}, {S::Restore}},
       {"false"},
       1,
       false},
      {"the switch-back after the last of those moves",
       {{S::Move, 0}, {S::Advance, 200}, {S::Move, 1}, {S::Advance, 250}, {S::Restore}},
       {"false", "true"},
       1,
       true},
      {"an attribute found off is read again only after 5 s",
       {{S::Off}, {S::Move, 0}, {S::Advance, 4999}, {S::Move, 1}, {S::Advance, 1}, {S::Move, 2}},
       {},
       2,
       false},
      {"unsupported marks the window and the process",
       {{S::Unsupported}, {S::Move, 0}, {S::Move, 0}, {S::Move, 1}, {S::Advance, 6000}, {S::Move, 2}},
       {},
       1,
       std::nullopt},
      {"a failed restoration stays pending: the next move switches off without reading",
       {{S::Move, 0},
        {S::Advance, 250},
        {S::FailWrites},
        {S::Restore},
        {S::HealWrites},
        {S::Move, 1},
        {S::Advance, 250},
        {S::Restore}},
       // The failed write is read back once to verify it.
       {"false", "true -25200", "false", "true"},
       2,
       true},
      {"the exit clean-up forces a switch-back that is not due yet",
       {{S::Move, 0}, {S::Advance, 150}, {S::ForceRestore}},
       {"false", "true"},
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case S::Move:
          move(static_cast<std::size_t>(step.value));
          break;
        case S::Advance:
          sim::advance(std::chrono::milliseconds(step.value));
          break;
        case S::Restore:
          manager::restore_enhanced_ui(false);
          break;
        case S::ForceRestore:
          manager::restore_enhanced_ui(true);
          break;
        case S::FailWrites:
          sim::inject(sim::Fault::error("AXUIElementSetAttributeValue", sys::kAXErrorFailure)
                          .for_detail(std::string(kAttribute)));
          break;
        case S::HealWrites:
          sim::clear_faults();
          break;
        case S::Unsupported:
          sim::set_enhanced_ui(editor_pid(), std::nullopt, false);
          break;
        case S::Off:
          sim::set_enhanced_ui(editor_pid(), false);
          break;
      }
    }
    EXPECT_THAT(attribute_writes(), ElementsAreArray(c.writes));
    EXPECT_EQ(attribute_reads(), c.reads);
    EXPECT_EQ(attribute(), c.attribute);
  }
}

TEST_F(Guard, UnsupportedMarksEachWindowOnItsOwnMove) {
  sim::set_enhanced_ui(editor_pid(), std::nullopt, false);
  logging::Capture log;
  move(0);
  EXPECT_TRUE(windows_[0]->enhanced_ui_absent());
  EXPECT_FALSE(windows_[1]->enhanced_ui_absent());
  move(1);
  EXPECT_TRUE(windows_[1]->enhanced_ui_absent());
  EXPECT_EQ(log.records(logging::Level::debug, "lumvik::manager::windows").size(), 3u);
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::manager::windows",
                           "attribute unsupported; skipping enhanced UI workaround"));
}

TEST_F(Guard, AWriteErrorContradictedByTheReadBackIsSuccess) {
  sim::inject(sim::Fault::error_applied("AXUIElementSetAttributeValue", sys::kAXErrorCannotComplete)
                  .for_detail(std::string(kAttribute)));
  logging::Capture log;
  move(0);
  EXPECT_EQ(attribute(), false);
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::manager::windows",
                           "AXEnhancedUserInterface changed despite reported error"));
  EXPECT_TRUE(log.records(logging::Level::warn, "lumvik::manager::windows").empty());
  sim::clear_faults();
  sim::advance(250ms);
  manager::restore_enhanced_ui(false);
  EXPECT_EQ(attribute(), true);
}

TEST_F(Guard, AFailedSwitchOffStillHoldsAndSchedulesTheSwitchBack) {
  sim::inject(sim::Fault::error("AXUIElementSetAttributeValue", sys::kAXErrorCannotComplete)
                  .for_detail(std::string(kAttribute))
                  .only_nth(1));
  logging::Capture log;
  move(0);
  EXPECT_TRUE(log.contains(logging::Level::warn, "lumvik::manager::windows",
                           "error disabling enhanced UI; retaining restoration guard: Generic error: set "
                           "AXEnhancedUserInterface: MacOS Error Code: -25204"));
  EXPECT_EQ(manager::enhanced_ui_restoration_wait_ms(), 250u);
}

TEST_F(Guard, ThePumpWaitsNoLongerThanTheEarliestSwitchBack) {
  EXPECT_EQ(manager::enhanced_ui_restoration_wait_ms(), std::nullopt);
  EXPECT_FALSE(manager::enhanced_ui_restoration_due());
  move(0);
  sim::advance(130ms);
  EXPECT_EQ(manager::enhanced_ui_restoration_wait_ms(), 120u);
  sim::advance(119600us);
  EXPECT_EQ(manager::enhanced_ui_restoration_wait_ms(), 1u);  // due in 0.4 ms
  EXPECT_FALSE(manager::enhanced_ui_restoration_due());
  sim::advance(1s);
  EXPECT_EQ(manager::enhanced_ui_restoration_wait_ms(), 1u);  // past due
  EXPECT_TRUE(manager::enhanced_ui_restoration_due());
  manager::restore_enhanced_ui(false);
  EXPECT_EQ(manager::enhanced_ui_restoration_wait_ms(), std::nullopt);
}

TEST_F(Guard, AForgottenProcessKeepsTheRecordOfItsWindows) {
  move(0);
  manager::forget_enhanced_ui_process(editor_pid());
  EXPECT_EQ(manager::enhanced_ui_restoration_wait_ms(), std::nullopt);
  // The window still holds the old record: a new move of it counts there.
  move(0);
  sim::advance(1s);
  manager::restore_enhanced_ui(false);
  EXPECT_EQ(attribute(), false);
  EXPECT_NE(manager::enhanced_ui_record(editor_pid()), windows_[0]->enhanced_ui_state());
}

TEST_F(Guard, FourThreadsMovingWindowsOfOneApplicationSwitchItOffOnce) {
  // The first thread to switch the attribute off is held inside the write.
  sim::hold_calls({"AXUIElementSetAttributeValue", editor_pid(), std::string(kAttribute)});
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 4; ++i) {
    threads.push_back(sys::spawn_thread(fmt::format("commit-{}", i), [this, i] { move(i); }).value());
  }
  ASSERT_TRUE(sim::wait_for_held_calls("AXUIElementSetAttributeValue", 1));
  EXPECT_EQ(sim::held_calls("AXUIElementSetAttributeValue"), 1u);
  sim::release_calls("AXUIElementSetAttributeValue");
  for (auto& t : threads) t.join();
  EXPECT_THAT(attribute_writes(), ElementsAre("false"));
  EXPECT_EQ(attribute_reads(), 1u);
  sim::advance(250ms);
  manager::restore_enhanced_ui(false);
  EXPECT_THAT(attribute_writes(), ElementsAre("false", "true"));
}

TEST_F(Guard, FourThreadsMovingWindowsOfASlowApplicationLeaveTheClockFree) {
  // Every answer takes 5 ms: the threads waiting for the record while the first one switches
  // the attribute off wait as the clock sees waits, so the clock runs to the answers.
  sim::AppBehaviour slow;
  slow.latency = 5ms;
  sim::set_behaviour(editor_pid(), slow);
  auto [done, finished] = util::make_channel<std::size_t>();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 4; ++i) {
    threads.push_back(sys::spawn_thread(fmt::format("commit-{}", i), [this, i, done = done] {
                        move(i);
                        (void)done.send(i);
                      }).value());
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(finished.receive_until(sys::UptimeClock::now() + 10s).has_value());
  for (auto& t : threads) t.join();
  EXPECT_THAT(attribute_writes(), ElementsAre("false"));
}

}  // namespace enhanced_ui_test
}  // namespace
