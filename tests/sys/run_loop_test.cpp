/*
 * Checks how the main thread's pump waits on the virtual clock and which events and accessibility
 * notifications it hands out. A notification starts with a sim:: change, is queued for the
 * observer and reaches record_callback through the observer's run loop source; the callback writes
 * to the Seen given as refcon. For this the source must be in the main run loop before the change
 * happens, and the main thread must run a mode that holds it. An idle wait normally moves the
 * clock to its own deadline; under ManualClock it lasts until another thread posts an event or
 * steps the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "sys/accessibility.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"
#include "sys/threads.h"

namespace {
namespace run_loop_test {

using namespace sys;
using namespace std::chrono_literals;
using sys_test::Owned;
using sys_test::SimTest;

// Marks the events made by wake_event, so that a test can recognise its own event when it comes
// out of the pump or appears in the application's record.
constexpr std::int16_t kWakeSubtype = 0x4c4d;

NSEvent* wake_event() {
  return NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
      NSEventTypeApplicationDefined, {0, 0}, 0, 0, 0, nil, kWakeSubtype, 0, 0);
}

// The two lists grow together: on_main[i] tells whether the callback for names[i] ran on the main
// thread. There is no lock, so tests read them on the thread that pumps.
struct Seen {
  std::vector<std::string> names;
  std::vector<bool> on_main;
};

// The refcon is the pointer handed to AXObserverAddNotification, so that Seen must still exist
// whenever a notification is delivered.
void record_callback(AXObserverRef, AXUIElementRef, CFStringRef notification, void* refcon) {
  auto* seen = static_cast<Seen*>(refcon);
  seen->names.push_back(sys_test::text(notification));
  seen->on_main.push_back(is_main_thread());
}

class RunLoop : public SimTest {};

TEST_F(RunLoop, AWaitWithNothingToDoAdvancesTheVirtualClockByTheWait) {
  objc::AutoreleasePool pool;
  NSApplication* app = NSApplication_sharedApplication();
  const auto before = uptime_nanoseconds();
  EXPECT_EQ(NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(
                app, NSEventMaskAny, NSDate_dateWithTimeIntervalSinceNow(0.5), NSDefaultRunLoopMode, YES),
            nullptr);
  // The clock is virtual, so the elapsed time can be compared exactly: 0.5 s is 500,000,000 ns.
  EXPECT_EQ(uptime_nanoseconds() - before, 500'000'000u);
  // The distant past means no wait at all.
  EXPECT_EQ(NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(app, NSEventMaskAny, NSDate_distantPast(),
                                                                         NSDefaultRunLoopMode, YES),
            nullptr);
  EXPECT_EQ(uptime_nanoseconds() - before, 500'000'000u);
}

TEST_F(RunLoop, EventsComeOutInPostingOrderAndTheMaskFiltersThem) {
  objc::AutoreleasePool pool;
  NSApplication* app = NSApplication_sharedApplication();
  for (long i = 1; i <= 3; ++i) {
    NSApplication_postEvent_atStart(
        app,
        NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
            NSEventTypeApplicationDefined, {0, 0}, 0, 0, 0, nil, 1, i, 0),
        NO);
  }
  // A mask has one bit for each event type, and bit 10 is key down. The three application-defined
  // events do not match, so the pump returns null and leaves them queued for the loop below.
  const NSEventMask only_key_down = 1ULL << 10;
  EXPECT_EQ(NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(app, only_key_down, NSDate_distantPast(),
                                                                         NSDefaultRunLoopMode, YES),
            nullptr);
  for (long i = 1; i <= 3; ++i) {
    NSEvent* e = NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(app, NSEventMaskAny, NSDate_distantPast(),
                                                                              NSDefaultRunLoopMode, YES);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(NSEvent_data1(e), i);
  }
}

// Time moves here only through sim::advance, so a wait that nothing ends would last forever. Each
// test therefore starts a second thread that acts once the pump is waiting.
class ManualClock : public SimTest {
 protected:
  sim::ClockMode mode() override { return sim::ClockMode::virtual_manual; }
};

TEST_F(ManualClock, APostFromAnotherThreadWakesAWaitingPumpAtOnce) {
  objc::AutoreleasePool pool;
  NSApplication* app = NSApplication_sharedApplication();
  const auto before = uptime_nanoseconds();
  auto poster = spawn_thread("poster", [app] {
    // Autorelease pools belong to one thread, so the pool of the test does not cover the event
    // created here.
    objc::AutoreleasePool inner;
    sim::wait_for_waiting_pump();  // post into the wait, not before it
    NSApplication_postEvent_atStart(app, wake_event(), NO);
  });
  // Stops the test if the thread did not start, because nothing else would end the wait below.
  ASSERT_TRUE(poster.has_value());
  // On the manual clock the wait can only end through the post: time never runs out by itself.
  NSEvent* e = NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(
      app, NSEventMaskAny, NSDate_dateWithTimeIntervalSinceNow(0.5), NSDefaultRunLoopMode, YES);
  poster->join();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(NSEvent_subtype(e), kWakeSubtype);
  EXPECT_EQ(uptime_nanoseconds(), before);  // no time passed
}

TEST_F(ManualClock, SteppingTheClockFromAnotherThreadEndsTheWaitAtItsDeadline) {
  objc::AutoreleasePool pool;
  NSApplication* app = NSApplication_sharedApplication();
  const auto before = uptime_nanoseconds();
  // Fixed before the stepper starts, so the deadline lies 500 ms after the time in before.
  NSDate* deadline = NSDate_dateWithTimeIntervalSinceNow(0.5);
  std::thread stepper([] {
    sim::wait_for_waiting_pump();
    sim::advance(600ms);
  });
  EXPECT_EQ(NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(app, NSEventMaskAny, deadline,
                                                                         NSDefaultRunLoopMode, YES),
            nullptr);
  stepper.join();
  // The step of 600 ms goes past the 500 ms deadline, and the clock stays where the step put it:
  // the wait ends at 600 ms.
  EXPECT_EQ(uptime_nanoseconds() - before, 600'000'000u);
}

class Notifications : public SimTest {
 protected:
  // Registers for window moves of Terminal but leaves the observer's source out of every run loop.
  // Each test adds it itself, because when and in which mode that happens is what they check.
  void SetUp() override {
    SimTest::SetUp();
    pid = *sim::pid_of("Terminal");
    ASSERT_EQ(AXObserverCreate(pid, record_callback, observer.out()), kAXErrorSuccess);
    app = Owned<AXUIElementRef>(AXUIElementCreateApplication(pid));
    ASSERT_EQ(AXObserverAddNotification(observer.get(), app.get(), kAXWindowMovedNotification, &seen), 0);
  }
  // One pass in the default mode that does not wait, since its deadline is in the distant past.
  void pump() {
    objc::AutoreleasePool pool;
    NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(NSApplication_sharedApplication(), NSEventMaskAny,
                                                                 NSDate_distantPast(), NSDefaultRunLoopMode, YES);
  }
  pid_t pid = 0;
  Owned<AXObserverRef> observer;
  Owned<AXUIElementRef> app;
  Seen seen;
};

TEST_F(Notifications, AreDeliveredOnlyOnTheMainThreadWhileItPumps) {
  // The common modes include the default mode, which is the one that pump and the direct runs
  // below use.
  CFRunLoopAddSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(observer.get()), kCFRunLoopCommonModes);
  const CGWindowID id = sim::windows_of(pid).front();
  std::thread user([id] { sim::move_window(id, {10, 50}); });
  user.join();
  EXPECT_TRUE(seen.names.empty());  // nothing until the main thread pumps
  pump();
  ASSERT_EQ(seen.names, std::vector<std::string>{"AXWindowMoved"});
  EXPECT_TRUE(seen.on_main[0]);
  // A run loop run on another thread delivers nothing.
  sim::move_window(id, {20, 50});
  // This runs the other thread's own run loop, which has no sources and so finishes at once. The
  // second move stays queued for the main thread.
  std::thread other([] { EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunFinished); });
  other.join();
  EXPECT_EQ(seen.names.size(), 1u);
  // The run ends as soon as one source is handled, so it returns for the queued move without using
  // up its 0.1 s.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(seen.names.size(), 2u);
}

TEST_F(Notifications, NeedTheObserverSourceInTheMainRunLoopInTheRunningMode) {
  const CGWindowID id = sim::windows_of(pid).front();
  sim::move_window(id, {10, 50});  // the source is in no run loop yet: never delivered
  CFRunLoopSourceRef source = AXObserverGetRunLoopSource(observer.get());
  CFRunLoopAddSource(CFRunLoopGetMain(), source, CFSTR("LumvikTrackingMode"));
  sim::move_window(id, {20, 50});
  pump();
  EXPECT_TRUE(seen.names.empty());  // queued for another mode
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("LumvikTrackingMode"), 0, true), kCFRunLoopRunHandledSource);
  // One and not two: the move to {10, 50} came before the source was added and was lost, so only
  // the move to {20, 50} arrives.
  EXPECT_EQ(seen.names.size(), 1u);
  // Invalidating takes the source out of its run loop. The mode is then empty, which is why the
  // next run reports "finished" instead of a timeout.
  CFRunLoopSourceInvalidate(source);
  sim::move_window(id, {30, 50});
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("LumvikTrackingMode"), 0, true), kCFRunLoopRunFinished);
  EXPECT_EQ(seen.names.size(), 1u);
}

TEST_F(RunLoop, RunInModeTimesOutOnTheVirtualClockWhenSourcesAreQuiet) {
  Owned<AXObserverRef> observer;
  ASSERT_EQ(AXObserverCreate(*sim::pid_of("Safari"), record_callback, observer.out()), 0);
  // The observer exists, but its source is in no run loop yet. A mode without sources finishes
  // immediately instead of waiting 0.1 s.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunFinished);
  // With a source present the mode has something to wait for. No notification was asked for, so
  // the run lasts its full 0.1 s, or 100,000,000 ns.
  CFRunLoopAddSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(observer.get()), kCFRunLoopDefaultMode);
  const auto before = uptime_nanoseconds();
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(uptime_nanoseconds() - before, 100'000'000u);
}

TEST_F(RunLoop, ObjectsOfAPumpedNotificationAreReleasedAfterTheCallback) {
  // Taken before anything is created; the inner block releases all its holders before the total is
  // compared again.
  const auto baseline = sim::live_object_total();
  {
    // Declared before the observer and therefore destroyed after it, so the refcon outlives the
    // registration.
    Seen seen;
    const pid_t pid = *sim::pid_of("Notes");
    Owned<AXObserverRef> observer;
    ASSERT_EQ(AXObserverCreate(pid, record_callback, observer.out()), 0);
    Owned<AXUIElementRef> app(AXUIElementCreateApplication(pid));
    ASSERT_EQ(AXObserverAddNotification(observer.get(), app.get(), kAXCreatedNotification, &seen), 0);
    CFRunLoopAddSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(observer.get()), kCFRunLoopCommonModes);
    sim::open_window(pid, sys_test::titled("new"));
    sim::open_window(pid, sys_test::titled("dropped"));
    // Two windows were opened, but the run returns after the first handled source: one
    // notification is delivered and the other remains queued.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(seen.names.size(), 1u);
    // The observer goes away with a notification still queued: it is dropped, not leaked.
  }
  // The source went away with its observer, so the default mode is empty again and the queued
  // notification is not delivered.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunFinished);
  EXPECT_EQ(sim::live_object_total(), baseline);
}

TEST_F(RunLoop, TheSharedApplicationRecordsWhatTheProgramDidToIt) {
  objc::AutoreleasePool pool;
  NSApplication* app = NSApplication_sharedApplication();
  NSApplication_setActivationPolicy(app, NSApplicationActivationPolicyAccessory);
  NSApplication_finishLaunching(app);
  NSApplicationLoad();
  // Sent directly, without passing through the event queue; the record keeps its subtype as the
  // first part of the entry.
  NSApplication_sendEvent(app, wake_event());
  NSApplication_updateWindows(app);
  const auto record = sim::application_record();
  EXPECT_EQ(record.activation_policy, 1);
  EXPECT_EQ(record.finish_launching, 1u);
  EXPECT_EQ(record.application_loads, 1u);
  EXPECT_EQ(record.update_windows, 1u);
  ASSERT_EQ(record.sent_events.size(), 1u);
  EXPECT_EQ(record.sent_events[0].first, kWakeSubtype);
  EXPECT_TRUE(NSThread_isMainThread());
}

}  // namespace run_loop_test
}  // namespace
