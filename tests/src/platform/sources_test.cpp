// The workspace Observer's key-value handling and notification methods, and the Accessibility
// permission alert, against the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "src/manager/permission.h"
#include "src/manager/process.h"
#include "src/platform/application.h"
#include "src/platform/display.h"
#include "src/platform/event_sender.h"
#include "src/platform/event_sender_text.h"
#include "src/platform/mission_control.h"
#include "src/platform/notify.h"
#include "src/platform/process.h"
#include "src/platform/workspace.h"
#include "src/types/debug_text.h"
#include "src/util/cf.h"
#include "src/util/retained.h"
#include "sys/foundation.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace {
namespace sources_test {

using namespace lumvik;
namespace sim = sys::sim;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a reset desktop with the application started on it, acts through handles and
// reads the resulting events with take(). Members are destroyed in reverse order, so the pool,
// declared first, outlives the handles and the capture.
class SourcesTest : public ::testing::Test {
 protected:
  // The reset comes first because start_application works against the simulated desktop. If the
  // start fails, the fatal assertion leaves handles empty and googletest skips the test body but
  // still runs TearDown, where resetting an empty optional does nothing.
  void SetUp() override {
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    auto [sender, rx] = make_event_channel();
    receiver.emplace(std::move(rx));
    auto started = start_application(sender);
    ASSERT_TRUE(started.has_value());
    handles.emplace(std::move(*started));
  }
  void TearDown() override {
    // The handles go before the check so that violations caused while releasing them are counted
    // too.
    handles.reset();
    EXPECT_THAT(sim::violations(), ::testing::IsEmpty());
  }

  // The debug texts of the events queued so far.
  std::vector<std::string> take() {
    std::vector<std::string> texts;
    while (true) {
      // try_receive gives a variant, and anything in it other than an Event ends the loop, so an
      // empty queue yields an empty list. Reading also removes the events: a second call returns
      // what arrived since the first.
      auto next = receiver->try_receive();
      auto* event = std::get_if<Event>(&next);
      if (event == nullptr) return texts;
      texts.push_back(debug_string(*event));
    }
  }

  sys::objc::AutoreleasePool pool;
  logging::Capture capture;
  std::optional<EventReceiver> receiver;
  std::optional<PlatformHandles> handles;
};

// ---- key-value observation ---------------------------------------------------------------

struct KvoCase {
  std::string name;
  std::string_view key_path;
  bool finished_launching;              // how the application starts
  // A borrowed reference: the test's Retained locals own the objects and must outlive the table.
  std::optional<sys::CFTypeRef> value;  // the change's new value; none: the change holds none
  bool sends;
  bool keeps_observation;
  // The three launching rows expect 2 here although each application is launched with policy 1.
  long policy_after;
};

// Counts journal entries whose argument text matches exactly, so removals for another process or
// another key path do not count. The format string has to stay equal to the one the simulation
// writes, or the count drops to 0.
std::size_t removals(pid_t pid, std::string_view key_path) {
  std::size_t count = 0;
  for (const auto& call : sim::journal("NSObject_removeObserver_forKeyPath_context")) {
    if (call.args == fmt::format("pid={} key_path={}", pid, key_path)) ++count;
  }
  return count;
}

util::Retained<sys::CFTypeRef> number(std::int64_t value) {
  // CFNumberCreate copies the integer from the address it is given, so the parameter may go out of
  // scope afterwards. It returns an owned reference, which adopt takes over without another
  // retain.
  return util::Retained<sys::CFTypeRef>::adopt(sys::CFNumberCreate(nullptr, sys::kCFNumberSInt64Type, &value));
}

TEST_F(SourcesTest, KeyValueChangesSendLaunchedAndRemoveEachObservationOnce) {
  const auto policy_1 = number(1);
  const auto policy_0 = number(0);
  const auto zero = number(0);
  const auto one = number(1);
  const auto text = util::make_string("1");
  // A policy equal to the cached 1 is ignored; 0 differs, so it is stored, the event is sent and
  // the observation ends. A string or a missing value cannot be stored: the event still goes out,
  // but policy 1 and the observation stay. For finished launching, 0 means keep waiting, while 1
  // and a missing value both count as done.
  const std::vector<KvoCase> cases = {
      {"the policy already cached", manager::kActivationPolicy, true, policy_1.get(), false, true, 1},
      {"a new policy", manager::kActivationPolicy, true, policy_0.get(), true, false, 0},
      {"a policy without a numeric value", manager::kActivationPolicy, true, text.get(), true, true, 1},
      {"a policy without a value", manager::kActivationPolicy, true, std::nullopt, true, true, 1},
      {"still launching", manager::kFinishedLaunching, false, zero.get(), false, true, 2},
      {"finished launching", manager::kFinishedLaunching, false, one.get(), true, false, 2},
      {"finished launching without a value", manager::kFinishedLaunching, false, std::nullopt, true, false, 2},
  };
  for (const KvoCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::AppSpec spec;
    spec.name = "Late " + c.name;
    spec.activation_policy = 1;
    spec.finished_launching = c.finished_launching;
    const pid_t pid = sim::launch(spec);
    const auto state = sim::app(pid);
    auto process = manager::ProcessOS::make({state->psn_high, state->psn_low}, handles->observer);
    EXPECT_FALSE(process->is_ready());
    ASSERT_TRUE(process->watching(c.key_path));
    // Drops whatever is queued up to here, so that the events counted below come from the callback
    // alone.
    take();

    // The two lists run in parallel. With no value both stay empty, which makes an empty change
    // dictionary rather than one holding a null.
    std::vector<const void*> keys, values;
    if (c.value) {
      keys.push_back(sys::NSKeyValueChangeNewKey);
      values.push_back(*c.value);
    }
    const auto change = util::Retained<sys::CFDictionaryRef>::adopt(
        sys::CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<sys::CFIndex>(keys.size()),
                                &sys::kCFTypeDictionaryKeyCallBacks, &sys::kCFTypeDictionaryValueCallBacks));
    const auto path = util::make_string(c.key_path);
    // Calls the observer's method directly, as key-value observing would, so the row decides
    // exactly what the change holds. The last argument is the context, a plain pointer to the
    // record, which must still be alive here.
    sys::objc::msg_send<void>(handles->observer.get(),
                              sys::sel_registerName("observeValueForKeyPath:ofObject:change:context:"), path.get(),
                              sys::nil, change.get(), static_cast<void*>(process.get()));

    const auto events = take();
    EXPECT_EQ(events.size(), c.sends ? 1u : 0u) << ::testing::PrintToString(events);
    if (c.sends) {
      EXPECT_THAT(events[0], HasSubstr("ApplicationLaunched"));
    }
    EXPECT_EQ(process->watching(c.key_path), c.keeps_observation);
    EXPECT_EQ(process->policy(), c.policy_after);
    // Dropping the record before counting covers both ways out. Where the callback kept the
    // observation, the drop must remove it; where the callback removed it, the drop must not do so
    // again, since Foundation raises an exception for removing an observer that is not registered.
    process.reset();
    EXPECT_EQ(removals(pid, c.key_path), 1u) << "removed once, by the callback or by the record's drop";
  }
}

TEST_F(SourcesTest, AChangeQueuedForARecordThatWentAwayReachesNoOne) {
  sim::AppSpec spec;
  spec.name = "Late";
  spec.finished_launching = false;
  const pid_t pid = sim::launch(spec);
  const auto state = sim::app(pid);
  auto process = manager::ProcessOS::make({state->psn_high, state->psn_low}, handles->observer);
  EXPECT_FALSE(process->is_ready());
  sim::finish_launching(pid);  // the change is queued for the main thread
  process.reset();             // its record, the observation's context, goes first
  // Running the loop gives the queued change its chance to arrive. Its context would now point to
  // a destroyed record, so dropping the record has to stop the delivery, and no launched event may
  // come out.
  pump_run_loop(*handles, false, 0, 0);
  EXPECT_TRUE(take().empty());
}

TEST_F(SourcesTest, AKeyValueChangeWithoutContextOrWithAnUnknownPathIsOnlyWarnedAbout) {
  const auto path = util::make_string("hidden");
  const auto selector = sys::sel_registerName("observeValueForKeyPath:ofObject:change:context:");
  // The casts give the null arguments the pointer types the method takes. The path is unknown here
  // too, yet the expected warning names the context, so the context is tested first.
  sys::objc::msg_send<void>(handles->observer.get(), selector, path.get(), sys::nil,
                            static_cast<sys::CFDictionaryRef>(nullptr), static_cast<void*>(nullptr));
  sim::AppSpec spec;
  spec.name = "Late";
  const pid_t pid = sim::launch(spec);
  const auto state = sim::app(pid);
  auto process = manager::ProcessOS::make({state->psn_high, state->psn_low}, handles->observer);
  sys::objc::msg_send<void>(handles->observer.get(), selector, path.get(), sys::nil,
                            static_cast<sys::CFDictionaryRef>(nullptr), static_cast<void*>(process.get()));
  EXPECT_TRUE(take().empty());
  // ElementsAre demands these two warnings in this order and no third, so starting the application
  // and launching the process must not warn either.
  EXPECT_THAT(capture.messages(logging::Level::warn),
              ElementsAre("null pointer passed as context", "unknown key path hidden"));
}

// ---- callbacks without their context -------------------------------------------------------

TEST_F(SourcesTest, EveryCallbackRefusesANullContextWithItsOwnLine) {
  const auto name = util::make_string("AXExposeExit");
  notify_handler(1327, nullptr, 0, nullptr);
  display_reconfiguration_callback(1, 0x10, nullptr);
  EXPECT_EQ(process_event_callback(nullptr, nullptr, nullptr), sys::noErr);
  // These two calls each leave out one thing, first the notification and then the context, so each
  // message can be tied to its own check.
  mission_control_callback(nullptr, nullptr, nullptr, handles->mission_control.get());
  mission_control_callback(nullptr, nullptr, name.get(), nullptr);
  EXPECT_TRUE(take().empty());
  EXPECT_THAT(capture.messages(logging::Level::error),
              ElementsAre("Zero passed to Notify Handler.", "Zero passed to Display Handler.",
                          "Zero passed to Process Handler.", "nullptr 'notification' passed.",
                          "Zero passed to MissionControlHandler."));
}

TEST_F(SourcesTest, AMissionControlHandlerThatNeverObservedOnlyWarnsWhenDropped) {
  // Records of all levels are compared below, so what SetUp logged has to go first.
  capture.clear();
  handles->mission_control.reset();
  std::vector<std::string> lines;
  for (const auto& record : capture.records()) lines.push_back(logging::render(record));
  EXPECT_THAT(lines, ElementsAre(" WARN lumvik::platform::mission_control: unobserving without observe or element"));
}

// ---- notifications ---------------------------------------------------------------------

TEST_F(SourcesTest, AnApplicationNotificationWithoutItsApplicationSendsNothing) {
  register_workspace_observer(handles->observer);
  sim::post_center_notification(sim::NotificationCenterKind::workspace, "NSWorkspaceDidHideApplicationNotification");
  pump_run_loop(*handles, false, 0, 0);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::platform::workspace",
                               "NSWorkspaceDidHideApplicationNotification names no application"));
}

TEST_F(SourcesTest, TheReleasedObserverLeavesEveryCentreAndGetsNoMoreNotifications) {
  register_workspace_observer(handles->observer);
  EXPECT_EQ(sim::center_observers().size(), 12u);
  sim::wake();
  // Assigning an empty observer releases the handle's reference. The centres must not hold one of
  // their own, or the cleanup would not run and the 12 registrations would remain.
  handles->observer = WorkspaceObserver();  // the last reference
  EXPECT_TRUE(sim::center_observers().empty());
  EXPECT_TRUE(capture.contains(logging::Level::info, "lumvik::platform::workspace", "deregistering callbacks."));
  pump_run_loop(*handles, false, 0, 0);
  EXPECT_TRUE(take().empty()) << "the wake posted before the release reaches no one";
}

// The Observer prints its base object's description and the sender in its instance state.
TEST_F(SourcesTest, TheObserverPrintsItsSender) {
  // MatchesRegex has to match the whole text. Addresses differ from run to run, and the pattern
  // accepts either state of the waker, so the test fixes the layout rather than the values.
  EXPECT_THAT(debug_string(handles->observer),
              ::testing::MatchesRegex("WorkspaceObserver \\{ super: <Observer: 0x[0-9a-f]+>, ivars: Ivars \\{ events: "
                                      "EventSender \\{ tx: Sender \\{ \\.\\. \\}, waker: EventLoopWaker \\{ pending: "
                                      "(true|false), app: (None|Some\\(<NSApplication: 0x[0-9a-f]+>\\)) \\} \\} \\} \\}"));
}

// ---- the Accessibility permission alert --------------------------------------------------

class PermissionAlertTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto); }
  void TearDown() override { EXPECT_THAT(sim::violations(), ::testing::IsEmpty()); }
  sys::objc::AutoreleasePool pool;
  logging::Capture capture;
};

TEST_F(PermissionAlertTest, TheAlertNamesThePermissionAndTheExecutable) {
  struct Case {
    std::int64_t macos;
    std::optional<std::string> path;
    std::string permission;
    std::string executable;
    std::string activation;
  };
  const std::vector<Case> cases = {
      {26, "/opt/lumvik/bin/lumvik", "Accessibility", "lumvik (/opt/lumvik/bin/lumvik)", "activate"},
      {27, "/opt/lumvik/bin/lumvik", "Device Control and Data Access", "lumvik (/opt/lumvik/bin/lumvik)", "activate"},
      {13, std::nullopt, "Accessibility", "lumvik", "activateIgnoringOtherApps:YES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macos);
    // Each row starts over, because the alert and activation lists must hold this row's entries
    // alone. The reset has to precede the setters, whose values it would otherwise replace.
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    sys::run_test_resets();
    sim::set_os_major_version(c.macos);
    sim::set_executable_path(c.path);
    // AppKit numbers alert buttons from 1000 in the order they were added, so 1002 is the third
    // one, Not Now.
    sim::set_alert_response(1002);
    EXPECT_EQ(manager::request_accessibility_permission(), manager::PermissionChoice::NotNow);
    const auto alerts = sim::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Allow Lumvik to Control Windows");
    EXPECT_THAT(alerts[0].buttons, ElementsAre("Continue", "Reset Permission & Retry", "Not Now"));
    EXPECT_EQ(alerts[0].informative,
              fmt::format("Lumvik needs {0} permission to move, resize, and arrange windows.\n\n"
                          "In System Settings, open Privacy & Security → {0}, then turn on {1}.\n\n"
                          "If Lumvik is already enabled after an update or switching between a package manager "
                          "install and a build from source, its code signature changed: click \"Reset Permission "
                          "& Retry\" (or remove the old entry with the – button and add the binary again with the + "
                          "button).",
                          c.permission, c.executable));
    EXPECT_THAT(sim::application_record().activations, ElementsAre(c.activation));
  }
}

TEST_F(PermissionAlertTest, EachChoiceAndEachOutcomeOfTheResetCommand) {
  struct Case {
    std::string name;
    long response;
    std::optional<sim::CommandScript> script;  // none: tccutil cannot be started
    bool runs;
    bool prompts;
    std::string log;
  };
  // Answer 1001 runs tccutil and also prompts, whatever the command's outcome; 1000 prompts
  // without running it; 1002 and the unknown 7 do neither. In the failing row the byte ff is not
  // valid UTF-8 and is logged as the replacement character, encoded as ef bf bd. In the last row
  // the 2 is the error number behind "No such file or directory".
  const std::vector<Case> cases = {
      {"Continue", 1000, sim::CommandScript{}, false, true, ""},
      {"Not Now", 1002, sim::CommandScript{}, false, false, ""},
      {"an unknown answer", 7, sim::CommandScript{}, false, false, ""},
      {"reset, succeeding", 1001, sim::CommandScript{}, true, true,
       " INFO lumvik::manager: reset TCC Accessibility entry bundle_id=io.lumvik.daemon"},
      {"reset, failing", 1001, sim::CommandScript{1, "", "no\xff entry", std::nullopt, std::nullopt}, true, true,
       " WARN lumvik::manager: tccutil reset Accessibility failed status=1 stderr=no\xef\xbf\xbd entry"},
      {"reset, not starting", 1001, sim::CommandScript{0, "", "", 2, std::nullopt}, true, true,
       " WARN lumvik::manager: unable to run tccutil to reset Accessibility entry error=No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    sim::set_trusted(false);
    capture.clear();
    if (c.script) sim::script_command("/usr/bin/tccutil", *c.script);
    sim::set_alert_response(c.response);
    manager::reset_accessibility_permission(manager::request_accessibility_permission());
    const auto runs = sim::commands_run();
    if (c.runs) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].program, "/usr/bin/tccutil");
      EXPECT_THAT(runs[0].arguments, ElementsAre("reset", "Accessibility", "io.lumvik.daemon"));
    } else {
      EXPECT_TRUE(runs.empty());
    }
    EXPECT_EQ(sim::trust_prompts(), c.prompts ? 1u : 0u);
    std::vector<std::string> lines;
    // Info lines are gathered before warnings, so the list is not in time order. Each row expects
    // at most one line in total, so the order does not matter, and a second line at either level
    // fails the row.
    for (const auto& record : capture.records(logging::Level::info, "lumvik::manager")) lines.push_back(logging::render(record));
    for (const auto& record : capture.records(logging::Level::warn, "lumvik::manager")) lines.push_back(logging::render(record));
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    } else {
      EXPECT_THAT(lines, ElementsAre(c.log));
    }
  }
}

}  // namespace sources_test
}  // namespace
