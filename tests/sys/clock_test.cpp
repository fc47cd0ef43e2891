// The virtual clock: sleeps block until their time, the clock jumps only while every known
// thread waits and no background work is in transit; display links fire on its beat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "sys/appkit.h"
#include "sys/cf_date.h"
#include "sys/clock.h"
#include "sys/quartz_core.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"
#include "sys/threads.h"
#include "tests/support/thread_stats.h"

namespace {
namespace clock_test {

using namespace sys;
using namespace std::chrono_literals;
using sys_test::SimTest;
using ::testing::ElementsAre;

class Clock : public SimTest {};

std::thread known(std::string name, std::function<void()> body) {
  auto t = spawn_thread(std::move(name), std::move(body));
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

TEST_F(Clock, ParallelSleepsDoNotAddUp) {
  const auto start = uptime_nanoseconds();
  std::atomic<std::uint64_t> woke_a{0}, woke_b{0};
  auto a = known("sleeper-a", [&] {
    sleep_for(100ms);
    woke_a = uptime_nanoseconds() - start;
  });
  auto b = known("sleeper-b", [&] {
    sleep_for(100ms);
    woke_b = uptime_nanoseconds() - start;
  });
  sleep_for(150ms);  // the main thread waits: the clock may jump
  a.join();
  b.join();
  EXPECT_EQ(woke_a.load(), 100'000'000u);
  EXPECT_EQ(woke_b.load(), 100'000'000u);
  EXPECT_EQ(uptime_nanoseconds() - start, 150'000'000u);
}

TEST_F(Clock, APollingThreadCannotRaceTheClockAhead) {
  std::atomic<int> polls{0};
  std::atomic<bool> stop{false};
  auto poller = known("poller", [&] {
    while (!stop) {
      sleep_for(10ms);
      ++polls;
    }
  });
  const auto start = uptime_nanoseconds();
  sleep_for(50ms);
  // Woken together at 50 ms, the main thread goes first.
  EXPECT_EQ(uptime_nanoseconds() - start, 50'000'000u);
  EXPECT_EQ(polls.load(), 4);
  stop = true;
  sleep_for(10ms);  // lets the poller wake and see the flag
  poller.join();
}

TEST_F(Clock, BackgroundWorkHoldsTheClockUntilItEnds) {
  const auto start = uptime_nanoseconds();
  std::atomic<std::uint64_t> seen_at_release{1};
  auto worker = known("worker", [&] {
    BackgroundWork token;
    sim::wait_for_waiting_pump();  // the main thread waits, but the token holds the clock
    seen_at_release = uptime_nanoseconds() - start;
    token.release();
  });
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, true), kCFRunLoopRunFinished);
  objc::AutoreleasePool pool;
  NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(NSApplication_sharedApplication(), NSEventMaskAny,
                                                               NSDate_dateWithTimeIntervalSinceNow(0.2),
                                                               NSDefaultRunLoopMode, YES);
  worker.join();
  EXPECT_EQ(seen_at_release.load(), 0u);
  EXPECT_EQ(uptime_nanoseconds() - start, 200'000'000u);
  EXPECT_TRUE(sim::violations().empty());
}

TEST_F(Clock, APumpPassTakesTheWorkInTransit) {
  objc::AutoreleasePool pool;
  NSApplication* app = NSApplication_sharedApplication();
  const auto start = uptime_nanoseconds();
  // A pass that would only poll waits for the token's work: the event it posts, then nothing.
  for (bool posts : {true, false}) {
    auto token = std::make_shared<BackgroundWork>();
    auto worker = known("courier", [&, token] {
      sim::wait_for_waiting_pump();
      if (posts) {
        objc::AutoreleasePool inner;
        NSApplication_postEvent_atStart(
            app,
            NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
                NSEventTypeApplicationDefined, {0, 0}, 0, 0, 0, nil, 7, 0, 0),
            NO);
      }
      token->release();
    });
    NSEvent* got = NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(
        app, NSEventMaskAny, NSDate_distantPast(), NSDefaultRunLoopMode, YES);
    worker.join();
    EXPECT_EQ(got != nullptr, posts);
    if (got != nullptr) {
      EXPECT_EQ(NSEvent_subtype(got), 7);
    }
  }
  EXPECT_EQ(uptime_nanoseconds(), start) << "work in transit takes no time";
  EXPECT_TRUE(sim::violations().empty());
}

TEST_F(Clock, ATokenNeverReleasedIsAViolationAndNoLongerHoldsTheClock) {
  sim::set_clock_hold_limit(20ms);
  auto stuck = std::make_unique<BackgroundWork>();
  const auto start = uptime_nanoseconds();
  sleep_for(1s);
  EXPECT_EQ(uptime_nanoseconds() - start, 1'000'000'000u);
  ASSERT_EQ(sim::violations().size(), 1u);
  EXPECT_THAT(sim::violations()[0], ::testing::HasSubstr("1 background work token(s) alive"));
  stuck.reset();
}

TEST_F(Clock, AThreadWaitingOnAWaitPointIsIdleUntilNotified) {
  std::mutex mutex;
  WaitPoint point;
  bool ready = false;
  std::atomic<std::uint64_t> woke{0};
  auto waiter = known("waiter", [&] {
    std::unique_lock lock(mutex);
    while (!ready) point.wait(lock);
    woke = uptime_nanoseconds();
  });
  sleep_for(1s);  // only possible while the waiter counts as idle
  const auto notified_at = uptime_nanoseconds();
  {
    std::lock_guard lock(mutex);
    ready = true;
  }
  point.notify_all();
  waiter.join();
  EXPECT_EQ(woke.load(), notified_at);
}

class RealClock : public SimTest {
  sim::ClockMode mode() override { return sim::ClockMode::real; }
};

// An idle worker costs nothing: other threads starting, ending and waiting do not wake it, only
// its notify does.
TEST_F(RealClock, AWorkerWaitingOnAWaitPointSleepsUntilNotified) {
  std::mutex mutex;
  WaitPoint point;
  bool ready = false;
  std::atomic<pid_t> worker_tid{0};
  auto worker = known("worker", [&] {
    worker_tid = static_cast<pid_t>(::gettid());
    std::unique_lock lock(mutex);
    while (!ready) point.wait(lock);
  });
  while (worker_tid.load() == 0 || lumvik::test::thread_state(worker_tid) != 'S') std::this_thread::yield();
  const long before = lumvik::test::thread_sleeps(worker_tid);
  for (int i = 0; i < 50; ++i) {
    known("passing", [] { (void)wait_until(UptimeClock::now()); }).join();
  }
  EXPECT_LT(lumvik::test::thread_sleeps(worker_tid) - before, 5);
  {
    std::lock_guard lock(mutex);
    ready = true;
  }
  point.notify_all();
  worker.join();
}

TEST_F(Clock, WaitUntilEndsAtItsDeadlineOrOnAStopRequest) {
  const auto deadline = UptimeClock::now() + 300ms;
  EXPECT_TRUE(wait_until(deadline));
  EXPECT_EQ(UptimeClock::now(), deadline);
  std::stop_source stop;
  std::atomic<bool> result{true};
  auto t = known("stoppable", [&] { result = wait_until(UptimeClock::now() + 24h, stop.get_token()); });
  sleep_for(10ms);
  stop.request_stop();
  t.join();
  EXPECT_FALSE(result.load());
}

TEST_F(Clock, TheWallClockRunsWithTheUptimeClockFromWhereItWasSet) {
  // A virtual desktop starts on 2026-01-01 00:00:00 UTC.
  EXPECT_EQ(CFAbsoluteTimeGetCurrent() + kCFAbsoluteTimeIntervalSince1970, 1767225600.0);
  sleep_for(1500ms);
  EXPECT_EQ(CFAbsoluteTimeGetCurrent() + kCFAbsoluteTimeIntervalSince1970, 1767225601.5);
  // Also before 1970, and before 2001.
  for (const double since_1970 : {-1000.25, 0.0, 978307200.0, 2000000000.0}) {
    sim::set_wall_clock(since_1970);
    EXPECT_EQ(CFAbsoluteTimeGetCurrent(), since_1970 - kCFAbsoluteTimeIntervalSince1970);
    sleep_for(250ms);
    EXPECT_EQ(CFAbsoluteTimeGetCurrent(), since_1970 - kCFAbsoluteTimeIntervalSince1970 + 0.25);
  }
  sim::reset();
  EXPECT_EQ(CFAbsoluteTimeGetCurrent(), 788918400.0);
}

// A target whose displayLinkDidFire: notes the uptime.
std::vector<std::uint64_t>* g_fired = nullptr;
void note_fire(id, SEL, id) { g_fired->push_back(uptime_nanoseconds()); }
id fire_target() {
  static Class cls = [] {
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), "ClockTestLinkTarget", 0);
    class_addMethod(c, sel_registerName("displayLinkDidFire:"), reinterpret_cast<IMP>(&note_fire), "v24@0:8@16");
    objc_registerClassPair(c);
    return c;
  }();
  return class_createInstance(cls, 0);
}

class DisplayLinks : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    g_fired = &fired;
    target = fire_target();
  }
  void TearDown() override {
    objc_release(target);
    g_fired = nullptr;
  }
  CADisplayLink* make_link() {
    auto screen = static_cast<NSScreen*>(const_cast<void*>(CFArrayGetValueAtIndex(NSScreen_screens(), 0)));
    return NSScreen_displayLinkWithTarget_selector(screen, target, sel_registerName("displayLinkDidFire:"));
  }
  std::vector<std::uint64_t> fired;
  id target = nil;
  objc::AutoreleasePool pool;
};

TEST_F(DisplayLinks, FireOnTheDisplaysBeatOnlyWhileUnpausedAndInTheRunLoop) {
  CADisplayLink* link = make_link();  // the default display runs at 120 frames per second
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunFinished);
  CADisplayLink_addToRunLoop_forMode(link, NSRunLoop_mainRunLoop(), NSDefaultRunLoopMode);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunHandledSource);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[1] - fired[0], 8'333'333u);
  EXPECT_EQ(fired[0] % 8'333'333u, 0u) << "on the display's beat";
  CADisplayLink_setPaused(link, YES);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(sim::display_links().running, 0u);
  CADisplayLink_invalidate(link);
  EXPECT_EQ(sim::display_links().alive, 0u);
}

TEST_F(DisplayLinks, ALinkThatNeverFiresAndADisplayWithoutAScreen) {
  const auto id = sim::displays()[0].id;
  sim::set_display_link_fires(id, false);
  CADisplayLink* link = make_link();
  CADisplayLink_addToRunLoop_forMode(link, NSRunLoop_mainRunLoop(), NSDefaultRunLoopMode);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunTimedOut);
  EXPECT_TRUE(fired.empty());
  CADisplayLink_invalidate(link);
  sim::set_screen_present(id, false);
  EXPECT_EQ(CFArrayGetCount(NSScreen_screens()), 0);
}

}  // namespace clock_test
}  // namespace
