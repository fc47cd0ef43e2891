// The system's event sources inside the running daemon: what the user and the system do
// reaches the frame's Event queue as the right events, start-up reports the running
// processes and fails with each source's own text, and exit unregisters every source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/platform/application.h"
#include "src/platform/mission_control.h"
#include "src/util/cf.h"
#include "sys/carbon_events.h"
#include "sys/processes.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"

namespace {
namespace event_sources_test {

using namespace lumvik;
using lumvik::test::Harness;
using lumvik::test::HarnessOptions;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace sim = sys::sim;

// The cases below look windows and applications up by these titles and names, so renaming one here
// breaks them. Two applications are needed so that one can come to the front while the other is
// deactivated.
constexpr std::string_view kDesktop = R"(
[[display]]
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 50, 800, 600]
[[app]]
name = "Terminal"
[[app.window]]
title = "shell"
frame = [200, 100, 600, 400]
)";

// Runs start-up to rest and throws its events away, so that a later take_events() returns just
// what the test itself caused. Passing options replaces the whole default, desktop included, which
// is why callers that set faults name kDesktop again.
Harness settled(HarnessOptions options = {.desktop = std::string(kDesktop)}) {
  Harness h = Harness::start(std::move(options));
  h.settle();
  h.take_events();
  return h;
}

// Spans x from 1512 to 3432 and y from 0 to 1080.
sim::DisplaySpec second_display() {
  sim::DisplaySpec spec;
  spec.bounds = {{1512, 0}, {1920, 1080}};
  return spec;
}

sim::AppSpec app_named(std::string name) {
  sim::AppSpec spec;
  spec.name = std::move(name);
  return spec;
}

// An application that is not running gives 0 instead of an error, so an expected text built from
// it says "pid: 0" and the comparison reports the mismatch.
pid_t pid_of(std::string_view app) { return sim::pid_of(std::string(app)).value_or(0); }

// Each text of `wanted` appears in `events` (as part of an event's text), in this order.
void expect_in_order(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  // The search position moves forward and never back, which is what makes the check one of order.
  // Events that nobody asked for may stand between the wanted ones.
  auto at = events.begin();
  for (const std::string& text : wanted) {
    at = std::find_if(at, events.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
    // A fatal assertion leaves this helper alone, not the test that called it; the caller goes on
    // with its next check.
    ASSERT_NE(at, events.end()) << "missing, or out of order: " << text << "\nevents:\n"
                                << ::testing::PrintToString(events);
    // Steps past the match, so one event cannot satisfy two wanted texts: asking for
    // "SpaceChanged" twice takes two such events.
    ++at;
  }
}

// Matches by substring as well, so a short text bars a whole family: "Display" rules out
// DisplayAdded, DisplayConfigured and the rest. An empty event list passes.
void expect_none(const std::vector<std::string>& events, const std::vector<std::string>& unwanted) {
  for (const std::string& text : unwanted) EXPECT_THAT(events, Not(Contains(HasSubstr(text)))) << text;
}

// What an action must cause, in the forms expect_in_order and expect_none take. The action returns
// it because Space, window and display ids are known only once the simulator has handed them out.
struct Expected {
  std::vector<std::string> in_order;
  std::vector<std::string> absent;
};

struct ActionCase {
  std::string name;
  // Called on a settled harness with an empty event list. The loop settles again afterwards, so an
  // action need not wait for its own events, but it must drain those of its preparations.
  std::function<Expected(Harness&)> act;
};

TEST(EventSources, EachActionOfTheUserAndTheSystemGivesItsEvents) {
  const std::vector<ActionCase> cases = {
      {"create a Desktop",
       [](Harness& h) -> Expected {
         const auto space = h.add_space(1);
         // Doubled braces are fmt's escape for a literal brace; with space 7 the text reads
         // "SpaceCreated { space_id: 7 }".
         return {{fmt::format("SpaceCreated {{ space_id: {} }}", space), "SpaceMembershipChanged"}, {}};
       }},
      {"enter fullscreen",
       [](Harness& h) -> Expected {
         const auto space = h.enter_fullscreen("one");
         // A fullscreen Space is announced when it becomes current, not when it is made;
         // AFullscreenSpaceIsOnlyLogged covers the silent half.
         return {{fmt::format("SpaceCurrentChanged {{ space_id: {} }}", space), "SpaceChanged"}, {"SpaceCreated"}};
       }},
      {"switch the Space",
       [](Harness& h) -> Expected {
         const auto space = h.add_space(1);
         h.settle();
         // Adding the Space has just caused a SpaceCreated of its own. Without this drain the
         // check that switching causes none would fail.
         h.take_events();
         h.switch_space(1, space);
         return {{fmt::format("SpaceCurrentChanged {{ space_id: {} }}", space), "SpaceChanged"}, {"SpaceCreated"}};
       }},
      {"remove a Space",
       [](Harness& h) -> Expected {
         const auto space = h.add_space(1);
         h.settle();
         // Drops the events of the preparation, so the list holds what the removal caused.
         h.take_events();
         h.remove_space(space);
         return {{fmt::format("SpaceDestroyed {{ space_id: {} }}", space)}, {}};
       }},
      {"close a window",
       [](Harness& h) -> Expected {
         // The id is read while the window still exists, since the title finds nothing once it is
         // closed.
         const auto id = h.window_id("shell");
         h.close_window("shell");
         return {{fmt::format("WindowDestroyed {{ window_id: {}, source: SpaceNotification }}", id)}, {}};
       }},
      {"plug a display",
       [](Harness& h) -> Expected {
         const auto id = h.plug(second_display());
         // Plugging yields two events, the general DisplayConfigured ahead of the specific
         // DisplayAdded. Unplugging follows the same pattern with DisplayRemoved.
         return {{fmt::format("DisplayConfigured {{ display_id: {} }}", id),
                  fmt::format("DisplayAdded {{ display_id: {} }}", id)},
                 {}};
       }},
      {"unplug a display",
       [](Harness& h) -> Expected {
         const auto id = h.plug(second_display());
         h.settle();
         // Plugging also sends a DisplayConfigured for the same id, which could be mistaken for
         // the one that unplugging must send.
         h.take_events();
         h.unplug(id);
         return {{fmt::format("DisplayConfigured {{ display_id: {} }}", id),
                  fmt::format("DisplayRemoved {{ display_id: {} }}", id)},
                 {}};
       }},
      {"launch an application",
       [](Harness& h) -> Expected {
         h.launch(app_named("Browser"));
         return {{"ApplicationLaunched"}, {}};
       }},
      {"quit an application",
       [](Harness& h) -> Expected {
         h.quit("Terminal");
         return {{"ApplicationTerminated"}, {}};
       }},
      {"bring another application to the front",
       [](Harness& h) -> Expected {
         // "shell" belongs to Terminal, so focusing it changes the front application. The expected
         // order is the switch, then Editor's deactivation, then Terminal's activation, which
         // relies on Editor being in front after start-up.
         h.focus_window("shell");
         return {{"ApplicationFrontSwitched", fmt::format("ApplicationDeactivated {{ pid: {} }}", pid_of("Editor")),
                  fmt::format("ApplicationActivated {{ pid: {} }}", pid_of("Terminal"))},
                 {}};
       }},
      {"hide and unhide an application",
       [](Harness& h) -> Expected {
         h.hide("Terminal");
         h.unhide("Terminal");
         // Both steps run before the loop settles, so this also checks that the hide and the
         // unhide arrive as two events and in that order.
         return {{fmt::format("ApplicationHidden {{ pid: {} }}", pid_of("Terminal")),
                  fmt::format("ApplicationVisible {{ pid: {} }}", pid_of("Terminal"))},
                 {}};
       }},
      {"wake", [](Harness& h) -> Expected {
         h.wake();
         return {{"SystemWoke { msg: \"WorkspaceObserver: "}, {}};
       }},
      {"dark mode", [](Harness& h) -> Expected {
         h.set_dark_mode(true);
         return {{"ThemeChanged"}, {}};
       }},
      {"menu bar hiding", [](Harness& h) -> Expected {
         h.set_menu_bar_hidden(true);
         return {{"MenuBarHiddenChanged { msg: \"WorkspaceObserver: "}, {}};
       }},
      {"screen parameters", [](Harness&) -> Expected {
         // Posted straight to the notification centre without changing a display. The notification
         // is reported as a Dock preference change, and the barred text "Display" makes sure it is
         // not taken for a display event too.
         sim::post_center_notification(sim::NotificationCenterKind::application,
                                       "NSApplicationDidChangeScreenParametersNotification");
         return {{"DockDidChangePref { msg: \"WorkspaceObserver: "}, {"Display"}};
       }},
      {"Dock preferences", [](Harness& h) -> Expected {
         h.change_dock_preferences();
         return {{"DockDidChangePref"}, {}};
       }},
      {"the four Mission Control phases",
       [](Harness& h) -> Expected {
         // The phases are posted back to back, with no settling between them, so the four events
         // must keep the order of posting.
         for (auto phase : {sim::MissionControlPhase::show_all_windows, sim::MissionControlPhase::show_front_windows,
                            sim::MissionControlPhase::show_desktop, sim::MissionControlPhase::exit}) {
           h.mission_control(phase);
         }
         return {{"MissionControlShowAllWindows", "MissionControlShowFrontWindows", "MissionControlShowDesktop",
                  "MissionControlExit"},
                 {}};
       }},
      {"a Dock restart, after which Mission Control is not observed again",
       [](Harness& h) -> Expected {
         h.restart_dock();
         // Mission Control is triggered after the restart and must leave no event, because nothing
         // registers with the new Dock process.
         h.mission_control(sim::MissionControlPhase::show_all_windows);
         return {{"ApplicationTerminated", "ApplicationLaunched", "DockDidRestart { msg: \"WorkspaceObserver: "},
                 {"MissionControl"}};
       }},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh daemon for each case keeps the Spaces, displays and focus changed by one action from
    // reaching the next.
    Harness h = settled();
    const Expected expected = c.act(h);
    h.settle();
    const auto events = h.take_events();
    expect_in_order(events, expected.in_order);
    expect_none(events, expected.absent);
  }
}

// The flags are a bit set and one call gives one event. 0x10 | 0x1000 carries the bits for added
// and resized, and added wins; 0x2 | 0x1000 likewise gives moved. 0x1 and 0x4 hold none of the
// four known bits, so they fall back to DisplayConfigured.
TEST(EventSources, DisplayFlagsChooseTheFirstKnownChange) {
  struct Case {
    std::uint32_t flags;
    std::string event;
  };
  const std::vector<Case> cases = {
      {0x10 | 0x1000, "DisplayAdded { display_id: 1 }"},
      {0x20, "DisplayRemoved { display_id: 1 }"},
      {0x2 | 0x1000, "DisplayMoved { display_id: 1 }"},
      {0x1000, "DisplayResized { display_id: 1 }"},
      {0x1, "DisplayConfigured { display_id: 1 }"},
      {0x4, "DisplayConfigured { display_id: 1 }"},
  };
  Harness h = settled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    sim::post_display_reconfiguration(1, c.flags);
    h.settle();
    // ElementsAre demands exactly one event, so a second one for the other bit would fail. Taking
    // the events also empties the list for the next case, as the harness is shared.
    EXPECT_THAT(h.take_events(), ::testing::ElementsAre(c.event));
  }
}

// Lays out a payload as the callback reads it: 8 bytes of Space id, then 4 bytes of window id with
// no padding, in the machine's byte order. bytes_of(7) is 8 bytes long and bytes_of(7, 4242) is
// 12. A struct of the two fields would usually be padded to 16 bytes, hence the copying.
std::vector<std::uint8_t> bytes_of(std::uint64_t space, std::optional<std::uint32_t> window = std::nullopt) {
  std::vector<std::uint8_t> bytes(sizeof space);
  std::memcpy(bytes.data(), &space, sizeof space);
  if (window) {
    bytes.resize(sizeof space + sizeof *window);
    // data() is asked for again because the resize may have moved the buffer.
    std::memcpy(bytes.data() + sizeof space, &*window, sizeof *window);
  }
  return bytes;
}

// Covers both sides of the length check. Kind 1326 needs all 12 bytes, since its window id starts
// at byte 8. Kinds 1328 and 1329 need 8 bytes and an id other than 0. Kind 1342 carries nothing to
// read, so an empty payload still gives its event.
TEST(EventSources, WindowServerPayloadsAreReadOnlyWhenLongEnough) {
  struct Case {
    std::string name;
    std::uint32_t kind;
    std::vector<std::uint8_t> payload;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"a window closed, 8 bytes", 1326, bytes_of(7), {}},
      {"a window closed, 12 bytes", 1326, bytes_of(7, 4242),
       {"WindowDestroyed { window_id: 4242, source: SpaceNotification }"}},
      {"a Space destroyed, id 0", 1328, bytes_of(0), {}},
      {"a Space made current, id 0", 1329, bytes_of(0), {}},
      {"a Space made current, 4 bytes", 1329, {1, 0, 0, 0}, {}},
      {"a Space destroyed", 1328, bytes_of(99), {"SpaceDestroyed { space_id: 99 }"}},
      {"the managed Spaces changed, no payload", 1342, {}, {"SpaceMembershipChanged"}},
  };
  Harness h = settled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::post_connection_notification(c.kind, c.payload);
    h.settle();
    // Compares the whole list, so the cases that expect nothing also fail on an unrelated event.
    EXPECT_EQ(h.take_events(), c.events);
  }
}

TEST(EventSources, AFullscreenSpaceIsOnlyLogged) {
  Harness h = settled();
  // Goes to the simulator directly to choose the Space's type, 4, which the log line must repeat.
  const auto space = sim::add_space(1, sim::SpaceSpec{4, std::nullopt});
  h.settle();
  expect_none(h.take_events(), {"SpaceCreated"});
  EXPECT_TRUE(h.log().contains(logging::Level::debug, "lumvik::platform::notify",
                               fmt::format("SpaceCreated space = {}, space_type = 4", space)));
}

TEST(EventSources, AMisspeltMissionControlNameIsOnlyWarnedAbout) {
  // The Dock's observer only hears the names it registered, so the callback is called as the
  // system would call it with any other name.
  Harness h = settled();
  const auto* handles = h.world().get_main_resource<PlatformHandles>();
  ASSERT_NE(handles, nullptr);
  // Lacks the final "s" of the registered "AXExposeShowAllWindows". The local owns the string and
  // has to live through the callback, which gets a bare reference.
  const auto name = util::make_string("AXExposeShowAllWindow");
  // The last argument is the handler's address, the context the callback works on. The two null
  // arguments show that an unknown name is dealt with without using them.
  mission_control_callback(nullptr, nullptr, name.get(), handles->mission_control.get());
  h.settle();
  expect_none(h.take_events(), {"MissionControl"});
  EXPECT_TRUE(h.log().contains(logging::Level::warn, "lumvik::platform::mission_control",
                               "Unknown mission control event: AXExposeShowAllWindow"));
}

// The Mission Control handler's address is what the Dock's notifications carry; the record
// that owns it moves into the world after start-up, and the handler must not move with it.
TEST(EventSources, MissionControlIsDeliveredAfterThePlatformRecordMoved) {
  Harness h = settled();
  // Finding the record as a resource proves that the move has already happened before the Dock
  // sends anything.
  const auto* handles = h.world().get_main_resource<PlatformHandles>();
  ASSERT_NE(handles, nullptr);
  h.mission_control(sim::MissionControlPhase::show_desktop);
  h.settle();
  EXPECT_THAT(h.take_events(), ::testing::ElementsAre("MissionControlShowDesktop"));
}

// One of the names is refused while start-up goes on. A refusal with -25209 passes silently and
// -25204 logs one error line, but in both cases the other names must keep delivering.
TEST(EventSources, AMissionControlNameThatCannotBeRegisteredLeavesTheOthersWorking) {
  struct Case {
    std::int64_t code;
    bool error_line;
  };
  const std::vector<Case> cases = {{-25209, false} /* already registered */, {-25204, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // for_detail limits the refusal to AXExposeShowDesktop. The desktop is repeated because these
    // options replace the default ones.
    Harness h = settled({.desktop = std::string(kDesktop),
                         .faults = {sim::Fault::error("AXObserverAddNotification", c.code)
                                        .for_detail("AXExposeShowDesktop")}});
    std::vector<std::string> errors;
    for (const auto& record : h.log().records(logging::Level::error, "lumvik::platform::mission_control")) {
      errors.push_back(record.message);
    }
    std::vector<std::string> expected;
    if (c.error_line) {
      // The pid is the Dock's, as the observer is attached to that process.
      expected.push_back(
          fmt::format("error registering AXExposeShowDesktop for application {}: {}", pid_of("Dock"), c.code));
    }
    EXPECT_EQ(errors, expected);
    h.mission_control(sim::MissionControlPhase::show_all_windows);
    h.mission_control(sim::MissionControlPhase::exit);
    h.settle();
    // The refused phase is not triggered; the two on either side of it are, and exactly their
    // events must arrive.
    EXPECT_THAT(h.take_events(), ::testing::ElementsAre("MissionControlShowAllWindows", "MissionControlExit"));
  }
}

TEST(EventSources, StartUpReportsEveryRunningProcessInOrderBeforeProcessesLoaded) {
  // Starts the harness directly, because settled() would throw away the start-up events that this
  // test inspects.
  Harness h = Harness::start({.desktop = std::string(kDesktop)});
  h.frame();
  const std::vector<Event> events = h.take_event_values();

  std::vector<ProcessSerialNumber> expected;
  // kNoProcess is the starting point of the walk. GetNextProcess overwrites psn with the next
  // process and returns something other than noErr at the end, which stops the loop.
  sys::ProcessSerialNumber psn{0, sys::kNoProcess};
  while (sys::GetNextProcess(&psn) == sys::noErr) expected.push_back(ProcessSerialNumber::from_sys(psn));
  ASSERT_GE(expected.size(), 3u) << "Editor, Terminal and the Dock";

  // The start-up took them from the channel, up to ProcessesLoaded, and made a process entity of
  // each, the last announced first.
  for (const Event& event : events) {
    EXPECT_FALSE(std::holds_alternative<Event::ApplicationLaunched>(event.value) ||
                 std::holds_alternative<Event::ProcessesLoaded>(event.value))
        << debug_string(event);
  }
  std::vector<ProcessSerialNumber> spawned;
  for (const BProcess& process : h.world().query<const BProcess&>()) spawned.push_back(process->psn());
  // The query yields the last announced process first; reversing it restores the order of the
  // walk, so the lists can be compared element by element.
  std::reverse(spawned.begin(), spawned.end());
  EXPECT_EQ(spawned, expected);
}

// Each case makes one source fail and leaves the others working, so the text must come from that
// source. The last case needs no fault: turning the Dock process off is enough to make the lookup
// of its pid fail.
TEST(EventSources, EachSourceThatCannotRegisterEndsStartUpWithItsText) {
  struct Case {
    std::string name;
    std::vector<sim::Fault> faults;
    std::string desktop;
    std::string error;
  };
  const std::string desktop(kDesktop);
  const std::vector<Case> cases = {
      {"the third window-server kind",
       {sim::Fault::error("SLSRegisterConnectionNotifyProc", 1000).only_nth(3)},
       desktop,
       "Generic error: lumvik::platform::notify::NotifyHandler::start::{{closure}}::f: MacOS Error Code: 1000"},
      {"the display callback",
       {sim::Fault::error("CGDisplayRegisterReconfigurationCallback", 1001)},
       desktop,
       "Permission denied: registering display handler callback: 1001"},
      {"the process handler",
       {sim::Fault::error("InstallEventHandler", -50)},
       desktop,
       "Permission denied: lumvik::platform::process::ProcessHandler::start::f: Error registering process event "
       "handler."},
      {"no Dock",
       {},
       "dock_process = false\n" + desktop,
       "Not found: lumvik::platform::mission_control::MissionControlHandler::dock_pid::f: can not find dock."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = Harness::try_start({.desktop = c.desktop, .faults = c.faults});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().to_string(), c.error);
  }
  // What the window-server source registered before its refusal stays registered.
  auto started = Harness::try_start(
      {.desktop = desktop, .faults = {sim::Fault::error("SLSRegisterConnectionNotifyProc", 1000).only_nth(3)}});
  // These are the two kinds accepted before the third was refused, in order of registration.
  // Start-up does not roll them back when it fails.
  EXPECT_EQ(sim::connection_notification_kinds(), (std::vector<std::uint32_t>{1327, 1329}));
}

TEST(EventSources, ExitUnregistersEverySourceInFieldOrder) {
  Harness h = settled();
  // stop() runs the exit to its end, so the log and the simulator's registries can be examined
  // afterwards.
  EXPECT_EQ(h.stop(), ecs::AppExit::success());

  // The workspace observer deregisters when its last holder lets go: the process records of
  // the running applications hold it too, and they go with the world, after the handlers.
  const std::vector<std::string> wanted = {
      "Unregistering process_handler: ", "AXExposeShowAllWindows ",      "AXExposeExit ",
      "Unregistering display handler",   "Unregistering notify handler", "deregistering callbacks."};
  // Messages of every level and target go into one list, since the order between different sources
  // is what counts here.
  std::vector<std::string> messages;
  for (const auto& record : h.log().records()) messages.push_back(record.message);
  expect_in_order(messages, wanted);
  // The log shows that the handlers spoke; these checks ask the simulator whether the
  // registrations are really gone.
  EXPECT_TRUE(sim::center_observers().empty());
  EXPECT_EQ(sim::display_reconfiguration_callbacks(), 0u);
  EXPECT_EQ(sim::application_event_handlers(), 0u);
  EXPECT_EQ(sim::connection_notification_kinds().size(), 5u) << "window-server registrations stay";
}

}  // namespace event_sources_test
}  // namespace
