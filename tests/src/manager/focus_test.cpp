#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/raise.h"
#include "src/manager/windows.h"
#include "sys/clock.h"

namespace {
namespace focus_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace sim = sys::sim;

constexpr std::size_t kWindows = 34;

class Focus : public ManagerTest {
 protected:
  sim::Scenario scenario() override {
    std::vector<sim::WindowSpec> windows;
    for (std::size_t i = 0; i < kWindows; ++i) {
      windows.push_back(sim::standard_window(fmt::format("w{}", i), {{10.0 * i, 50}, {300, 300}}));
    }
    auto s = editor_scenario(windows);
    sim::AppSpec other;
    other.name = "Other";
    other.windows = {sim::standard_window("other", {{500, 500}, {300, 300}})};
    s.apps.push_back(other);
    s.os_major_version = os_;
    return s;
  }
  // Also a fresh start for each case of a table.
  void SetUp() override {
    windows_.clear();
    other_.reset();
    ManagerTest::SetUp();
    for (std::size_t i = 0; i < kWindows; ++i) {
      windows_.push_back(window_os(window_titled(editor_pid(), fmt::format("w{}", i))));
    }
    other_ = window_os(window_titled(*sim::pid_of("Other"), "other"));
    sim::clear_journal();
  }
  static ProcessSerialNumber psn_of(pid_t pid) {
    const auto app = sim::app(pid);
    return {app->psn_high, app->psn_low};
  }
  // The window-server calls of focusing, in order: "focus 2 w", "front w 0x200", "key 1 w", ...
  static std::vector<std::string> focus_calls() {
    std::vector<std::string> out;
    std::size_t record = 0;
    const auto records = sim::event_records();
    for (const auto& call : sim::journal()) {
      if (call.name == "_SLPSSetFrontProcessWithOptions") {
        const auto at = call.args.find("window=");
        out.push_back("front " + call.args.substr(at + 7));
      } else if (call.name == "SLPSPostEventRecordTo") {
        const auto& r = records.at(record++);
        const char* kind = r.kind == sim::EventRecord::Kind::focus ? "focus" : "key";
        out.push_back(fmt::format("{} {} {}", kind, r.sequence, r.window));
      }
    }
    return out;
  }
  WindowId id(std::size_t i) const { return windows_[i]->id(); }

  std::int64_t os_ = 15;
  std::vector<std::unique_ptr<manager::WindowOS>> windows_;
  std::unique_ptr<manager::WindowOS> other_;
};

TEST_F(Focus, FocusWithoutRaisePostsTheRecordsOfItsProcessAndVersion) {
  struct Case {
    const char* name;
    std::int64_t os;
    bool same_process;
    std::vector<std::string> calls;  // with the focused window as {0} and the target as {1}
  };
  const Case cases[] = {
      {"focused process, macOS 15",
       15,
       true,
       {"focus 2 {0}", "focus 1 {1}", "front {1} options=0x200", "key 1 {1}", "key 2 {1}"}},
      {"focused process, macOS 13",
       13,
       true,
       {"focus 2 {0}", "focus 1 {1}", "front {1} options=0x200", "key 1 {1}", "key 2 {1}"}},
      {"focused process, macOS 14", 14, true, {"focus 2 {0}", "focus 1 {1}", "front {1} options=0x200"}},
      {"another process", 15, false, {"front {1} options=0x200", "key 1 {1}", "key 2 {1}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os_ = c.os;
    SetUp();
    const auto psn = psn_of(editor_pid());
    const auto focused_psn = c.same_process ? psn : psn_of(*sim::pid_of("Other"));
    const manager::WindowApi& focused = c.same_process ? *windows_[0] : *other_;
    logging::Capture log;
    windows_[1]->focus_without_raise(psn, focused, focused_psn);
    std::vector<std::string> expected;
    for (const auto& call : c.calls) expected.push_back(fmt::format(fmt::runtime(call), focused.id(), id(1)));
    EXPECT_THAT(focus_calls(), ElementsAreArray(expected));
    const auto records = sim::event_records();
    if (c.same_process) {
      ASSERT_GE(records.size(), 2u);
      EXPECT_EQ(records[1].time_ns - records[0].time_ns, std::uint64_t{20'000'000});
      EXPECT_EQ(records[0].psn_low, focused_psn.low);
    }
    EXPECT_EQ(log.contains(logging::Level::debug, "lumvik::manager::windows",
                           "make_key_window: skipped on macOS 14 (Sonoma) to prevent crash"),
              c.os == 14);
    EXPECT_EQ(sim::app(editor_pid())->focused_window, static_cast<sys::CGWindowID>(id(1)));
  }
}

TEST_F(Focus, TheEventRecordsHaveTheirBytes) {
  const auto psn = psn_of(editor_pid());
  windows_[1]->focus_without_raise(psn, *windows_[0], psn);
  const auto records = sim::event_records();
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& bytes = records[i].bytes;
    ASSERT_EQ(bytes.size(), 248u);
    std::vector<std::size_t> set;
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      if (bytes[b] != 0) set.push_back(b);
    }
    const std::uint32_t window = static_cast<std::uint32_t>(i == 0 ? id(0) : id(1));
    EXPECT_EQ(bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24, window);
    EXPECT_EQ(bytes[0x04], 0xF8);
    if (i < 2) {
      EXPECT_EQ(bytes[0x08], 0x0D);
      EXPECT_EQ(bytes[0x8A], i == 0 ? 0x02 : 0x01);
      EXPECT_EQ(set.size(), 4u);  // 0x04, 0x08, the window's one byte, 0x8A
    } else {
      EXPECT_EQ(bytes[0x08], i == 2 ? 0x01 : 0x02);
      EXPECT_EQ(bytes[0x3A], 0x10);
      for (std::size_t b = 0x20; b < 0x30; ++b) EXPECT_EQ(bytes[b], 0xFF);
      EXPECT_EQ(set.size(), 20u);  // 0x04, 0x08, sixteen 0xFF, 0x3A, the window's one byte
    }
  }
}

class Raises : public Focus {
 protected:
  void hold_raises() { sim::hold_calls({"AXUIElementPerformAction", editor_pid(), "AXRaise"}); }
  // Releases the held raise and waits until the worker has served everything.
  void let_go() {
    sim::release_calls("AXUIElementPerformAction");
    ASSERT_TRUE(manager::wait_for_raises_done());
  }
  std::vector<sys::CGWindowID> ids(std::initializer_list<std::size_t> indexes) const {
    std::vector<sys::CGWindowID> out;
    for (std::size_t i : indexes) out.push_back(static_cast<sys::CGWindowID>(id(i)));
    return out;
  }
};

TEST_F(Raises, OnlyTheLastFocusRaiseWaits) {
  hold_raises();
  const auto psn = psn_of(editor_pid());
  windows_[0]->focus_with_raise(psn);
  ASSERT_TRUE(sim::wait_for_held_calls("AXUIElementPerformAction", 1));
  windows_[1]->focus_with_raise(psn);
  windows_[2]->raise_without_focus();
  windows_[3]->focus_with_raise(psn);
  // The two waiting raises hold the clock; the one in progress, its busy worker.
  EXPECT_EQ(sys::live_background_work(), 2u);
  let_go();
  EXPECT_EQ(sim::raises(), ids({0, 2, 3}));
  EXPECT_EQ(sys::live_background_work(), 0u);
}

TEST_F(Raises, AThirtyThirdPlainRaiseDropsTheOldest) {
  hold_raises();
  windows_[0]->raise_without_focus();
  ASSERT_TRUE(sim::wait_for_held_calls("AXUIElementPerformAction", 1));
  windows_[1]->focus_with_raise(psn_of(editor_pid()));
  for (std::size_t i = 2; i < kWindows; ++i) windows_[i]->raise_without_focus();  // 32 plain raises
  windows_[1]->raise_without_focus();                                             // the 33rd
  let_go();
  std::vector<sys::CGWindowID> expected = ids({0, 1});
  for (std::size_t i = 3; i < kWindows; ++i) expected.push_back(static_cast<sys::CGWindowID>(id(i)));
  expected.push_back(static_cast<sys::CGWindowID>(id(1)));
  EXPECT_EQ(sim::raises(), expected);
}

TEST_F(Raises, WithoutAWorkerTheCallerRaises) {
  sim::fail_thread_creation("lumvik-ax-raise");
  logging::Capture log;
  windows_[4]->raise_without_focus();
  EXPECT_EQ(sim::raises(), ids({4}));
  windows_[5]->focus_with_raise(psn_of(editor_pid()));
  EXPECT_EQ(sim::raises(), ids({4, 5}));
  EXPECT_EQ(sim::journal("spawn_thread").size(), 1u);
  EXPECT_TRUE(log.contains(logging::Level::warn, "lumvik::manager::windows",
                           "failed to spawn lumvik-ax-raise worker; raising synchronously: Resource temporarily "
                           "unavailable"));
}

TEST_F(Raises, TheWorkerRaisesOffTheCallersThread) {
  windows_[6]->raise_without_focus();
  ASSERT_TRUE(manager::wait_for_raises_done());
  EXPECT_EQ(sim::raises(), ids({6}));
  const auto calls = sim::journal("AXUIElementPerformAction");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, "lumvik-ax-raise");
}

TEST_F(Raises, ARaiseIntoASlowApplicationLeavesTheClockFree) {
  // The application takes 30 ms to answer AXRaise: the worker's wait for the answer is one the
  // clock runs to, also while the main thread pauses between its focus records.
  sim::AppBehaviour slow;
  slow.latency = 30ms;
  sim::set_behaviour(editor_pid(), slow);
  const std::uint64_t start = sys::uptime_nanoseconds();
  windows_[2]->raise_without_focus();
  const auto psn = psn_of(editor_pid());
  windows_[1]->focus_without_raise(psn, *windows_[0], psn);
  ASSERT_TRUE(manager::wait_for_raises_done());
  EXPECT_EQ(sim::raises(), ids({2}));
  const auto records = sim::event_records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[1].time_ns - records[0].time_ns, std::uint64_t{20'000'000});
  EXPECT_EQ(sys::uptime_nanoseconds() - start, std::uint64_t{30'000'000}) << "the raise ended the wait";
  EXPECT_EQ(sys::live_background_work(), 0u);
}

}  // namespace focus_test
}  // namespace
