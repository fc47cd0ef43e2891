// The harness itself: determinism of the virtual clock, stuck workers, settling.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "sys/threads.h"
#include "tests/support/harness.h"

namespace {
namespace harness_test {

using lumvik::Event;
using lumvik::test::Harness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Settling before the first take_events lets the start-up's window events drain, so the second
// take_events holds only what the test itself sent.
TEST(Harness, StartsSettlesAndStopsWithSuccess) {
  auto h = Harness::start();
  h.settle();
  // The start-up takes its process reports from the channel; what the queue saw is the census's
  // windows arriving and being laid out.
  for (const std::string& event : h.take_events()) {
    EXPECT_TRUE(event.starts_with("WindowSpawned") || event.starts_with("WindowMoved") ||
                event.starts_with("WindowResized"))
        << event;
  }
  h.send(Event{Event::SpaceChanged{}});
  h.settle();
  EXPECT_THAT(h.take_events(), ElementsAre("SpaceChanged"));
  EXPECT_EQ(h.stop(), ecs::AppExit::success());
}

// The simulated desktop and the state directory must outlive the daemon: restart replaces only the
// daemon, so the window keeps its id and the note stays on disk.
TEST(Harness, ARestartedDaemonFindsTheSameDesktopAndFiles) {
  auto h = Harness::start({.desktop = R"(
[[display]]
bounds = [0, 0, 1920, 1080]
[[app]]
name = "Editor"
[[app.window]]
title = "kept"
frame = [100, 100, 500, 600]
)"});
  h.settle();
  const sys::CGWindowID kept = h.window_id("kept");
  std::filesystem::create_directories(h.state_dir());
  std::ofstream(h.state_dir() / "note") << "left by the first daemon";
  // The clock is read before the restart because virtual time may go on or stand still across it,
  // but must not start over.
  const auto before = h.now();
  h.restart();
  EXPECT_TRUE(h.running());
  EXPECT_GE(h.now(), before);
  EXPECT_TRUE(std::filesystem::exists(h.state_dir() / "note"));
  h.settle();
  EXPECT_EQ(h.window_id("kept"), kept);
  EXPECT_EQ(h.strip(), "kept*");
  // A second restart, from a daemon that is still running.
  h.restart();
  h.settle();
  EXPECT_EQ(h.strip(), "kept*");
  EXPECT_EQ(h.stop(), ecs::AppExit::success());
}

// A scenario with everything that could make two runs differ: a slow application, a worker
// thread that sleeps and sends, growing and shrinking waits, an exit.
struct Recorded {
  // Journal and log are held apart from the event texts, as expect_same_run compares the former
  // and a plain equality check the latter.
  lumvik::test::RunRecord run;
  std::vector<std::string> events;
};

Recorded run_scenario() {
  auto h = Harness::start({.desktop = R"(
[[display]]
max_fps = 60
[[app]]
name = "Slow"
latency_ms = 7
[[app.window]]
title = "slow one"
)"});
  h.settle();
  // The worker gets its own copy of the sender, so the lambda holds no reference to the harness.
  auto sender = h.sender();
  auto worker = sys::spawn_thread("scenario-worker", [sender] {
    for (int i = 0; i < 20; ++i) {
      // Each wait differs, from 37 ms up to 56 ms, 930 ms in all, so the whole loop fits into the
      // 3 s advance below.
      sys::sleep_for(std::chrono::milliseconds(37 + i));
      (void)sender.send(Event{Event::MouseMoved{{static_cast<double>(i), 0}, {}}});
      // This holds for i = 0, 5, 10 and 15, so four SpaceChanged events are mixed in with the
      // twenty mouse moves.
      if (i % 5 == 0) (void)sender.send(Event{Event::SpaceChanged{}});
    }
  });
  h.advance(ecs::Duration::seconds(3));
  // Joining is only possible once the advance has carried the worker through its sleeps, since no
  // virtual time passes while this thread blocks here.
  worker->join();
  h.open_window("Slow", sys::sim::standard_window("slow two", {{10, 10}, {300, 200}}));
  h.advance(ecs::Duration::seconds(40));
  Recorded run;
  // Addresses differ between two runs even when the behaviour is the same, so they are masked
  // before the texts are compared.
  for (const std::string& text : h.take_events()) run.events.push_back(lumvik::test::mask_addresses(text));
  EXPECT_EQ(h.stop(), ecs::AppExit::success());
  // The record is read after stop, so the shutdown is part of the comparison too.
  run.run = h.run_record();
  return run;
}

TEST(Harness, AScenarioRunTwiceGivesTheSameJournalAndLog) {
  const Recorded first = run_scenario();
  const Recorded second = run_scenario();
  lumvik::test::expect_same_run(first.run, second.run);
  EXPECT_EQ(first.events, second.events);
  // Two empty event lists would also be equal; this shows that the worker's events did arrive.
  EXPECT_THAT(first.events, Contains("SpaceChanged"));
}

TEST(Harness, ATokenNeverReleasedFailsTheTestInsteadOfHangingIt) {
  auto h = Harness::start();
  h.settle();
  // The short limit makes the advance below give up on the live token quickly.
  sys::sim::set_clock_hold_limit(std::chrono::milliseconds(20));
  auto stuck = std::make_unique<sys::BackgroundWork>();  // a worker that never delivers
  EXPECT_NONFATAL_FAILURE(h.advance(ecs::Duration::seconds(1)), "background work token(s) alive");
  // The token is released while the harness is still alive, so its teardown does not meet a held
  // clock.
  stuck.reset();
}

TEST(Harness, SettleFailsSayingWhatStillMoves) {
  auto h = Harness::start();
  h.settle();
  // The marker sits on an entity with no other component and is still there when the second
  // allowed to settle is over, so the failure has to name it with its count.
  h.world().spawn(lumvik::RepositionMarker{1, 2});
  EXPECT_NONFATAL_FAILURE(h.settle(ecs::Duration::seconds(1)), "1 RepositionMarker");
}

TEST(Harness, AnHourOfIdleWithSteadyMouseMovesKeepsEveryQueueShort) {
  auto h = Harness::start();
  h.settle();
  auto sender = h.sender();
  // The flag is shared by reference with the mouse thread, so it has to outlive the join below.
  std::atomic<bool> done{false};
  auto mouse = sys::spawn_thread("mouse", [sender, &done] {
    for (int i = 0; i < 3600 && !done; ++i) {
      sys::sleep_for(std::chrono::seconds(1));
      (void)sender.send(Event{Event::MouseMoved{{static_cast<double>(i % 100), 0}, {}}});
    }
  });
  std::size_t longest = 0;
  const auto end = h.now() + ecs::Duration::seconds(3600);
  while (h.now() < end) {
    h.frame();
    // The peak is taken after every frame and over both queues, because a queue that grew and
    // drained again would not show at the end.
    longest = std::max({longest, h.world().resource<ecs::Messages<Event>>().all().size(),
                        h.world().resource<ecs::Messages<lumvik::InputEvent>>().all().size()});
  }
  done = true;
  // The mouse thread may be inside its one-second sleep when done is set; two more seconds let it
  // wake, see the flag and return, or the join would wait for good.
  h.advance(ecs::Duration::seconds(2));
  mouse->join();
  EXPECT_LE(longest, 4u);
  EXPECT_TRUE(h.log().records(logging::Level::warn, "ecs::messages").empty());
}

}  // namespace harness_test
}  // namespace
