/*
 * Drives the run-loop pump on a simulated desktop with a virtual clock, so that waiting time can
 * be compared in nanoseconds. The fixture resets the simulator, starts the application on it and
 * keeps the returned handles, which each pump call needs. Most tests call `pass`, which measures
 * one pump on the uptime clock, and then look at what the simulator recorded and at the captured
 * log. The display link's state carries over from one pass to the next within a test, so the order
 * of the passes matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/platform/application.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace {
namespace pump_run_loop_test {

using namespace lumvik;
namespace sim = sys::sim;

class PumpRunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    auto [s, r] = make_event_channel();
    receiver.emplace(std::move(r));
    auto started = start_application(s);
    ASSERT_TRUE(started.has_value());
    // `ASSERT_TRUE` above returns from `SetUp` on failure, so an error is not dereferenced here.
    handles.emplace(std::move(*started));
    display = sim::displays()[0].id;
  }
  // One pass; how long it took on the uptime clock.
  std::uint64_t pass(bool want_link, double wait) {
    const auto before = sys::uptime_nanoseconds();
    pump_run_loop(*handles, want_link, display, wait);
    return sys::uptime_nanoseconds() - before;
  }
  // Counts creation calls in the journal, not living links: a link that is paused and taken up
  // again leaves the number unchanged.
  std::size_t links_made() { return sim::journal("NSScreen_displayLinkWithTarget_selector").size(); }

  // Members are destroyed in reverse order, so the handles go first, then the receiver, while the
  // pool and the log capture still exist.
  logging::Capture capture;
  sys::objc::AutoreleasePool pool;
  std::optional<EventReceiver> receiver;
  std::optional<PlatformHandles> handles;
  sys::CGDirectDisplayID display = 0;
};

TEST_F(PumpRunLoop, OtherEventsAreDispatchedAndWindowsUpdatedWakeUpsSwallowed) {
  sys::NSApplication* app = sys::NSApplication_sharedApplication();
  sys::NSApplication_postEvent_atStart(
      app,
      sys::NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
          sys::NSEventTypeApplicationDefined, {0, 0}, 0, 0, 0, sys::nil, 7, 42, 0),
      sys::NO);
  (void)handles->events.send(Event{Event::SpaceChanged{}});  // posts a wake-up
  // Two events are queued and one pass with no wait takes both. Only the application-defined one
  // shows up in `sent_events` below, with its subtype 7 and data1 42.
  EXPECT_EQ(pass(false, 0), 0u);
  auto record = sim::application_record();
  ASSERT_EQ(record.sent_events.size(), 1u);
  EXPECT_EQ(record.sent_events[0], (std::pair<std::int16_t, long>{7, 42}));
  EXPECT_EQ(record.update_windows, 1u);
  EXPECT_FALSE(handles->events.waker().pending.load());
  // Nothing queued and no wait: one empty call.
  sim::clear_journal();
  EXPECT_EQ(pass(false, 0), 0u);
  EXPECT_EQ(sim::journal("NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue").size(), 1u);
}

TEST_F(PumpRunLoop, WhileSomethingMovesAPassWaitsForTheNextRefreshOnly) {
  // The default display refreshes 120 times a second: a pass ends at the next beat.
  const auto first = pass(true, 0.5);
  // The first pass may start in the middle of a refresh interval, so it has only an upper bound:
  // 1'000'000'000 / 120 = 8'333'333.3 ns, rounded up.
  EXPECT_LE(first, 8'333'334u);
  std::uint64_t second = 0;
  int passes = 0;
  while (second < 1'000'000'000u) {
    const auto took = pass(true, 0.5);
    EXPECT_GT(took, 8'333'300u);
    EXPECT_LE(took, 8'333'334u);
    second += took;
    ++passes;
  }
  // 120 passes of 8'333'333 ns make 999'999'960 ns, just short of the second, so a 121st may run;
  // the tolerance of 1 allows for it.
  EXPECT_NEAR(passes, 120, 1) << "one pass per refresh";
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::platform::frame_pacer",
                               "using display-synchronized animation pacing"));
  EXPECT_EQ(links_made(), 1u);
  // No link wanted: the link is paused and kept; plain waits again.
  EXPECT_EQ(pass(false, 0.05), 50'000'000u);
  EXPECT_EQ(sim::display_links().running, 0u);
  EXPECT_EQ(sim::display_links().alive, 1u);
  EXPECT_LE(pass(true, 0.5), 8'333'334u);
  EXPECT_EQ(links_made(), 1u) << "the paused link is taken up again";
}

TEST_F(PumpRunLoop, ALinkThatNeverFiresGivesPlainWaitsForOneSecond) {
  sim::set_display_link_fires(display, false);
  EXPECT_EQ(pass(true, 0.016), 100'000'000u) << "the callback wait is bounded by 100 ms";
  EXPECT_EQ(capture.records(logging::Level::trace, "lumvik::platform").size(), 1u);
  EXPECT_EQ(sim::display_links().alive, 0u) << "the failed link is invalidated";
  std::uint64_t waited = 0;
  // 62 passes make 992 ms, so a 63rd runs and the loop ends at 1'008 ms. All of them are plain
  // waits, which shows that the retry second counts from the end of the failed 100 ms wait;
  // counted from its start, a retry would fall inside the loop.
  while (waited < 1'000'000'000u) {
    EXPECT_EQ(pass(true, 0.016), 16'000'000u) << "plain waits inside the retry second";
    waited += 16'000'000u;
  }
  EXPECT_EQ(links_made(), 1u);
  pass(true, 0.016);
  EXPECT_EQ(links_made(), 2u) << "after a second the link is set up again";
}

TEST_F(PumpRunLoop, ADisplayWithoutAScreenWarnsOncePerSecond) {
  sim::set_screen_present(display, false);
  // Warnings are due on the first pass and then on the first pass at least a second after the last
  // one: at 0, 1'008 and 2'016 ms. The next would be at 3'024 ms, past the end of the loop.
  for (int i = 0; i < 160; ++i) EXPECT_EQ(pass(true, 0.016), 16'000'000u);  // 2.56 s
  const auto warnings = capture.records(logging::Level::warn, "lumvik::platform::frame_pacer");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].message, "unable to create display link for active screen");
  EXPECT_EQ(warnings[0].fields, (logging::Fields{{"display_id", std::to_string(display)}}));
}

// The fixture is not used, because its `SetUp` starts the application on the default scenario
// before a test could change the system version.
TEST(PumpRunLoopBefore14, MakesNoDisplayLinkAndWaitsPlainly) {
  sys::run_test_resets();
  auto scenario = sim::default_scenario();
  scenario.os_major_version = 13;
  sim::reset(scenario, sim::ClockMode::virtual_auto);
  sys::objc::AutoreleasePool pool;
  auto [s, r] = make_event_channel();
  auto handles = start_application(s);
  ASSERT_TRUE(handles.has_value());
  const auto before = sys::uptime_nanoseconds();
  pump_run_loop(*handles, true, sim::displays()[0].id, 0.05);
  EXPECT_EQ(sys::uptime_nanoseconds() - before, 50'000'000u);
  EXPECT_TRUE(sim::journal("NSScreen_displayLinkWithTarget_selector").empty());
  sys::run_test_resets();
}

TEST_F(PumpRunLoop, StartApplicationRefusesAnotherThread) {
  auto [s, r] = make_event_channel();
  std::optional<Result<PlatformHandles>> result;
  // `s = s` copies the sender into the lambda, since a structured binding could not be captured
  // directly before C++20. The result is read only after the join.
  std::thread other([&, s = s] { result.emplace(start_application(s)); });
  other.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  auto record = sim::application_record();
  EXPECT_EQ(record.activation_policy, 1) << "set by the one start on the main thread";
  EXPECT_EQ(record.finish_launching, 1u);
}

}  // namespace pump_run_loop_test
}  // namespace
