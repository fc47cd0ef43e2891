// The simulated event sources: what the desktop's changes post through the window server's
// connection notifications, the display reconfiguration callbacks and the Carbon
// application events, when they arrive, and what removing a registration stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sim_fixture.h"
#include "sys/appkit.h"
#include "sys/carbon_events.h"
#include "sys/command.h"
#include "sys/core_graphics.h"
#include "sys/skylight.h"

namespace {
namespace sources_test {

using namespace sys;
using ::testing::ElementsAre;
using sys_test::SimTest;

// Adds the delivery step to the fresh desktop of each test. The tests register a callback, change
// the desktop, call pump() and then look at what the callback recorded.
class Sources : public SimTest {
 protected:
  // Asks the application for its next event with a deadline in the distant past, so the call does
  // not wait; queued callbacks run during it. The pool takes the objects autoreleased on the way.
  static void pump() {
    objc::AutoreleasePool pool;
    NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(NSApplication_sharedApplication(), NSEventMaskAny,
                                                                 NSDate_distantPast(), NSDefaultRunLoopMode, YES);
  }
};

using DisplayCall = std::pair<CGDirectDisplayID, std::uint32_t>;

// The context is the vector given at registration, which therefore has to outlive the
// registration.
void record_display(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void* context) {
  static_cast<std::vector<DisplayCall>*>(context)->emplace_back(display, flags);
}

TEST_F(Sources, DisplayCallbacksHearTheBeginFlagThenTheChangeUntilRemoved) {
  std::vector<DisplayCall> first, second;
  ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(&record_display, &first), kCGErrorSuccess);
  // The same function is registered twice with different contexts. These are two registrations,
  // and the removal below names both function and context to end just one.
  ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(&record_display, &second), kCGErrorSuccess);
  sim::DisplaySpec spec;
  spec.bounds = {{1512, 0}, {800, 600}};
  const CGDirectDisplayID id = sim::add_display(spec);
  EXPECT_TRUE(first.empty()) << "nothing before the main thread pumps";
  pump();
  // One change makes two calls, first 0x1 and then the flag for the change itself: 0x10 for the
  // added display here, 0x1000 for the resized one below.
  EXPECT_THAT(first, ElementsAre(DisplayCall{id, 0x1}, DisplayCall{id, 0x10}));
  EXPECT_EQ(second, first);

  ASSERT_EQ(CGDisplayRemoveReconfigurationCallback(&record_display, &first), kCGErrorSuccess);
  // Removing the same pair again finds nothing and is refused.
  EXPECT_EQ(CGDisplayRemoveReconfigurationCallback(&record_display, &first), kCGErrorIllegalArgument);
  sim::resize_display(id, {1024, 768});
  pump();
  EXPECT_EQ(first.size(), 2u) << "removed: called no more";
  EXPECT_THAT(second, ElementsAre(DisplayCall{id, 0x1}, DisplayCall{id, 0x10}, DisplayCall{id, 0x1},
                                  DisplayCall{id, 0x1000}));
}

struct SpaceCall {
  std::uint32_t kind;
  std::vector<std::uint8_t> payload;
};

// Copies the bytes into the record, so the test can read them after the callback has returned.
void record_space(std::uint32_t kind, void* data, std::size_t length, void* context) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  static_cast<std::vector<SpaceCall>*>(context)->push_back({kind, {bytes, bytes + length}});
}

TEST_F(Sources, ConnectionNotificationsCarryTheSpaceInNativeOrderAndEndWithTheDesktop) {
  std::vector<SpaceCall> calls;
  ASSERT_EQ(SLSRegisterConnectionNotifyProc(SLSMainConnectionID(), &record_space, 1329, &calls), kCGErrorSuccess);
  // Adding the Space and switching to it are two changes, yet one call of the registered kind is
  // expected.
  const std::uint64_t space = sim::add_space(1, {});
  sim::switch_space(1, space);
  pump();
  ASSERT_EQ(calls.size(), 1u) << "only the registered kind";
  EXPECT_EQ(calls[0].kind, 1329u);
  ASSERT_EQ(calls[0].payload.size(), sizeof space);
  std::uint64_t read = 0;
  // The payload is a plain byte vector, so the id is copied out rather than read through a cast
  // pointer; no bytes are swapped.
  std::memcpy(&read, calls[0].payload.data(), sizeof read);
  EXPECT_EQ(read, space);

  sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
  EXPECT_TRUE(sim::connection_notification_kinds().empty()) << "a reset drops the registrations";
  // Posts the kind that was registered before the reset; the count staying at 1 shows that the old
  // callback is no longer reached.
  sim::post_connection_notification(1329, {});
  pump();
  EXPECT_EQ(calls.size(), 1u);
}

struct CarbonCall {
  std::uint32_t kind;
  ProcessSerialNumber psn;
};

// Records an event only if its process parameter can be read, and returns noErr either way. An
// unreadable event thus leaves no trace in the vector.
OSStatus record_carbon(EventHandlerCallRef, EventRef event, void* context) {
  ProcessSerialNumber psn{0, 0};
  if (GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber, nullptr, sizeof psn, nullptr, &psn) ==
      noErr) {
    static_cast<std::vector<CarbonCall>*>(context)->push_back({GetEventKind(event), psn});
  }
  return noErr;
}

TEST_F(Sources, ApplicationEventsNameTheProcessUntilTheHandlerIsRemoved) {
  std::vector<CarbonCall> calls;
  const EventTypeSpec types[] = {{kEventClassApplication, kEventAppLaunched},
                                 {kEventClassApplication, kEventAppTerminated}};
  EventHandlerRef handler = nullptr;
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), &record_carbon, 2, types, &calls, &handler), noErr);
  sim::AppSpec spec;
  spec.name = "Late";
  const pid_t pid = sim::launch(spec);
  // Taken while the application still runs, because its serial number is compared after the
  // termination.
  const auto state = sim::app(pid);
  sim::focus_app(pid);  // a front switch: not asked for
  sim::terminate(pid);
  // A single pump delivers the launch and the termination, in the order they happened.
  pump();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, kEventAppLaunched);
  EXPECT_EQ(calls[1].kind, kEventAppTerminated);
  EXPECT_EQ(calls[0].psn.lowLongOfPSN, state->psn_low);

  // Makes the read inside record_carbon fail with -50, so the handler has nothing to record for
  // the posted launch.
  sim::inject(sim::Fault::error("GetEventParameter", -50));
  sim::post_application_event(kEventAppLaunched, *sim::pid_of("Dock"));
  pump();
  EXPECT_EQ(calls.size(), 2u) << "the parameter could not be read";
  // Without this, a fault still in force could keep the count at 2 below and hide a handler that
  // was not removed.
  sim::clear_faults();

  ASSERT_EQ(RemoveEventHandler(handler), noErr);
  EXPECT_EQ(sim::application_event_handlers(), 0u);
  sim::launch(spec);
  pump();
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Sources, AProgramWithoutAScriptCannotBeStartedAndEveryRunIsRecorded) {
  // The failed start is recorded too, which is why the list below holds two runs and the scripted
  // one is at index 1.
  EXPECT_EQ(run_command("/usr/bin/true", {"a"}).error(), ENOENT);
  sim::script_command("/usr/bin/tool", {3, "out", "err", std::nullopt, std::nullopt});
  const auto run = run_command("/usr/bin/tool", {"x", "y"});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 3);
  EXPECT_EQ(run->standard_output, "out");
  EXPECT_EQ(run->standard_error, "err");
  ASSERT_EQ(sim::commands_run().size(), 2u);
  EXPECT_THAT(sim::commands_run()[1].arguments, ElementsAre("x", "y"));
}

}  // namespace sources_test
}  // namespace
