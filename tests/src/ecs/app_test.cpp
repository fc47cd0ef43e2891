// The app assembly as it stands and the runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "src/config/inner_config.h"
#include "src/ecs/app.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/drag.h"
#include "src/ecs/resources.h"
#include "src/menubar/preference.h"
#include "src/menubar/status_menu.h"
#include "src/overlay/flash.h"
#include "src/overlay/focus.h"
#include "src/overlay/tab_indicators.h"
#include "src/overview/view.h"
#include "src/persist/script_state.h"
#include "src/platform/application.h"
#include "src/platform/pool_threads.h"
#include "src/types/debug_text.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"

namespace {
namespace app_test {

using namespace lumvik;
using lumvik::test::Harness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::HasSubstr;
namespace sim = sys::sim;

// Tests for presence alone; a test that needs the number, order or arguments of the calls reads
// sim::journal itself.
bool journal_has(std::string_view call) { return !sim::journal(call).empty(); }

TEST(BuildApp, WithoutAConfigurationFileItFailsBeforeAnyPluginOrSource) {
  sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
  auto [sender, receiver] = make_event_channel();
  BuildOptions options;
  options.task_pools.hooks = platform_thread_hooks();  // pool threads would show in the journal
  // Declared before the build result, so it is destroyed after it: objects autoreleased while the
  // app is built or torn down still have a pool to land in.
  sys::objc::AutoreleasePool pool;
  // The receiver is moved in, since a built app keeps it as a main resource, while the sender
  // stays with the test.
  auto built = build_app(sender, std::move(receiver), std::move(options));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().to_string(), "Invalid configuration: no configuration file to watch");
  // The connection id was already read when the configuration check failed, so the failure comes
  // from inside the start-up and not from its first step.
  EXPECT_TRUE(journal_has("SLSMainConnectionID"));
  const auto spawned = sim::journal("spawn_thread");
  // With the platform hooks installed, a pool thread would add its own entry here. The single
  // entry is the window resolver, which starts before the configuration is looked at.
  ASSERT_EQ(spawned.size(), 1u) << "no task pool was made";
  EXPECT_EQ(spawned[0].args, "ax-window-resolver");
  // Setting the activation policy stands for the start of the application set-up; its absence
  // places the failure before it.
  EXPECT_FALSE(journal_has("NSApplication_setActivationPolicy"));
}

// When the file could be neither found nor created, start-up ends with the reason.
TEST(BuildApp, AConfigurationFileThatCouldNotBeMadeEndsStartUpWithItsReason) {
  sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
  auto [sender, receiver] = make_event_channel();
  BuildOptions options;
  options.task_pools.hooks = platform_thread_hooks();
  const std::string reason =
      "lumvik::config::CONFIGURATION_FILE::{{closure}}::{{closure}}: Unable to create default configuration: neither "
      "XDG_CONFIG_HOME nor HOME is set";
  // A recorded failure replaces the plain "no configuration file to watch" error of the test
  // above. Both tests leave config_file unset, so this field alone makes the difference, and its
  // text comes back whole behind "Generic error: ".
  options.paths.config_failure = reason;
  sys::objc::AutoreleasePool pool;
  auto built = build_app(sender, std::move(receiver), std::move(options));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().to_string(), "Generic error: " + reason);
}

TEST(BuildApp, TheWindowLayersStepsFailStartUpBeforeTheApp) {
  struct Row {
    const char* what;
    // A callable, so that the loop can arm the fault after its resets and not while the table is
    // being built.
    std::function<void()> fault;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"no system-wide element", [] { sim::inject(sim::Fault::null("AXUIElementCreateSystemWide")); },
       "Invalid input: lumvik::util::AXUIWrapper::from_ptr: nullptr passed."},
      {"the messaging timeout refused",
       [] { sim::inject(sim::Fault::error("AXUIElementSetMessagingTimeout", sys::kAXErrorFailure)); },
       "Generic error: lumvik::manager::app::bound_ax_messaging_timeout: MacOS Error Code: -25200"},
      {"no resolver thread", [] { sim::fail_thread_creation("ax-window-resolver"); },
       "Generic error: spawning the AX window resolver should succeed"},
  };
  for (const Row& row : rows) {
    // The rows share one process, so both the registered resets and the simulation's own run
    // before each fault is armed. Arming must stay after them, or the row would depend on whether
    // a reset keeps faults.
    sys::run_test_resets();
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    row.fault();
    auto [sender, receiver] = make_event_channel();
    sys::objc::AutoreleasePool pool;
    // The options name no configuration file, yet each row expects its own error. That fixes the
    // order: these steps run before the configuration check, which would otherwise answer "no
    // configuration file to watch".
    auto built = build_app(sender, std::move(receiver), BuildOptions{});
    ASSERT_FALSE(built.has_value()) << row.what;
    EXPECT_EQ(built.error().to_string(), row.error) << row.what;
    EXPECT_FALSE(journal_has("NSApplication_setActivationPolicy")) << row.what;
    EXPECT_TRUE(sim::violations().empty()) << row.what;
  }
}

TEST(BuildApp, TheWindowLayerInPlace) {
  // Dark is set here because the default desktop gives DarkMode false, as the resource order test
  // checks; a true value can then only come from reading the system.
  auto h = Harness::start({.desktop = "interface_style = \"Dark\"\n[[display]]\n"});
  ecs::World& w = h.world();
  EXPECT_EQ(sim::system_messaging_timeout(), 0.25f);
  ASSERT_NE(w.resource<WindowManagerHandle>().api, nullptr);
  EXPECT_TRUE(w.resource<DarkMode>().value) << "read from the system at start-up";
  ASSERT_NE(w.get_main_resource<ConfigWatcher>(), nullptr);
  EXPECT_NE(w.get_main_resource<ConfigWatcher>()->watcher, nullptr);
  // The resolver thread runs, and the facade reaches the main loop through the daemon's sender.
  const auto spawned = sim::journal("spawn_thread");
  ASSERT_FALSE(spawned.empty());
  // The first thread journalled must be the resolver; threads started later are allowed, so the
  // list is only required not to be empty.
  EXPECT_EQ(spawned[0].args, "ax-window-resolver");
  EXPECT_EQ(spawned[0].result, "ok");
  // Success here means only that the event was sent. The exit takes effect when the main loop
  // drains the channel, hence the frames that follow.
  EXPECT_TRUE(w.resource<WindowManagerHandle>()->send_exit().has_value());
  h.frames(3);
  EXPECT_FALSE(h.running()) << "the facade's Exit reached the main loop";
}

// The calls that start the platform's event sources: the input tap, the window-server
// notifications, display reconfiguration, the process events and the Mission Control observer.
const char* const kSourceCalls[] = {"CGEventTapCreate", "SLSRegisterConnectionNotifyProc",
                                    "CGDisplayRegisterReconfigurationCallback", "InstallEventHandler",
                                    "AXObserverCreate"};

TEST(BuildApp, FailureRowsThatExistNow) {
  struct Row {
    const char* what;
    std::string desktop;
    std::string error;
    // Also compared below with whether SLSGetSpaceManagementMode was called. The untrusted row has
    // false because start-up ends at the trust check, before the Spaces mode is read; the shared
    // Spaces row passes that check and fails on the mode.
    bool error_line;
  };
  const std::vector<Row> rows = {
      {"not trusted", "trusted = false\n[[display]]\n",
       "Permission denied: Accessibility permissions are required. Please enable them in System Preferences -> "
       "Security & Privacy -> Privacy -> Accessibility.",
       false},
      {"shared Spaces", "space_management_mode = 0\n[[display]]\n",
       "Invalid configuration: Option 'display has separate spaces' disabled.", true},
  };
  for (const Row& row : rows) {
    // try_start hands the build error back as a value, where the other tests use start and go
    // straight on to the running app.
    auto h = Harness::try_start({.desktop = row.desktop});
    ASSERT_FALSE(h.has_value()) << row.what;
    EXPECT_EQ(h.error().to_string(), row.error) << row.what;
    // After the application was set up, before any source or event.
    EXPECT_TRUE(journal_has("NSApplication_finishLaunching")) << row.what;
    EXPECT_TRUE(journal_has("AXIsProcessTrusted")) << row.what;
    EXPECT_FALSE(journal_has("NSEvent_otherEventWithType")) << row.what << ": nothing was sent";
    EXPECT_EQ(journal_has("SLSGetSpaceManagementMode"), row.error_line) << row.what;
    for (const char* call : kSourceCalls) EXPECT_FALSE(journal_has(call)) << row.what << ": " << call;
  }
}

// The default desktop, reset, and build options with an empty configuration file in `dir`
// (every task inline). The folder is private to the test: the program runs several times at
// once, and another run's write of the same file would reach this run's configuration watcher.
BuildOptions fresh_desktop_with_config(const std::filesystem::path& dir) {
  sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
  std::filesystem::create_directories(dir);
  // Writing an empty string is enough to create the file. It has to exist before build_app is
  // called, because the options below point at it.
  std::ofstream(dir / "lumvik.toml") << "";
  BuildOptions options;
  options.paths.config_file = dir / "lumvik.toml";
  options.task_pools.inline_tasks = true;
  return options;
}

TEST(BuildApp, WithoutAStateDirectoryStartUpEndsBeforeTheApplication) {
  // Declared first and so destroyed last: the folder outlives the options and the build result
  // that refer to it.
  const test::TempDir dir;
  // The helper fills in the configuration file but no state_dir. That is the one path missing
  // here, and the channel test below sets it to get a complete build.
  BuildOptions options = fresh_desktop_with_config(dir.path());
  auto [sender, receiver] = make_event_channel();
  sys::objc::AutoreleasePool pool;
  auto built = build_app(sender, std::move(receiver), std::move(options));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().to_string(), "Generic error: XDG state directory should be available");
  EXPECT_FALSE(journal_has("NSApplication_setActivationPolicy"));
  // The state directory is needed before any event source starts, so there is no tap or observer
  // to undo on this path.
  for (const char* call : kSourceCalls) EXPECT_FALSE(journal_has(call)) << call;
}

TEST(BuildApp, WithoutAWindowServerConnectionForTheBridgeStartUpGoesOnWithoutIt) {
  // The connection id is read once more for the bridge, after every source has started: the
  // last read of a normal start-up is that one.
  std::size_t reads = 0;
  {
    // The first harness lives in its own block and is gone before the second one starts, since
    // both use the same simulation.
    auto h = Harness::start();
    reads = sim::journal("SLSMainConnectionID").size();
    // Two reads at least, so that the sequence below holds one or more valid ids before its final
    // zero.
    ASSERT_GE(reads, 2u);
    EXPECT_NE(h.world().get_main_resource<DesktopBridgeBox>(), nullptr);
  }
  // Installed before the start-up, because the warning is logged while the app is being built.
  logging::Capture capture;
  auto h = Harness::start({.before_build = [reads] {
    // With 3 reads counted, the sequence is id, id, 0: the earlier reads succeed and only the
    // bridge's read sees 0. An additional connection read during start-up shifts this, which is
    // why the count is measured and not written down.
    std::vector<std::int32_t> ids(reads - 1, sim::main_connection());
    ids.push_back(0);
    sim::set_main_connection_sequence(ids);
  }});
  ASSERT_TRUE(h.running());
  // The box is left out altogether, not stored empty, so code using the bridge has to cope with a
  // missing resource.
  EXPECT_EQ(h.world().get_main_resource<DesktopBridgeBox>(), nullptr);
  EXPECT_THAT(capture.messages(logging::Level::warn),
              ::testing::Contains("native desktop bridge unavailable: no_gui_session: SLSMainConnectionID returned 0 "
                                  "(may_have_applied=false)"));
  h.settle();
  EXPECT_FALSE(h.world().has_resource<Initializing>()) << "the start-up ends without the bridge";
}

TEST(BuildApp, TheChannelHoldsInitialConfigThenTheRunningProcessesThenProcessesLoaded) {
  const test::TempDir dir;
  BuildOptions options = fresh_desktop_with_config(dir.path());
  // With the state directory set as well, the build runs to its end; the test then looks at the
  // channel before any frame has drained it.
  options.paths.state_dir = dir.path();
  auto [sender, receiver] = make_event_channel();
  std::vector<std::string> kinds;
  {
    sys::objc::AutoreleasePool pool;
    auto built = build_app(sender, std::move(receiver), std::move(options));
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    // The receiver was moved into the app, so the queue is reached through the world. The
    // reference is valid only while the build result lives, so the loop copies what it needs into
    // strings.
    EventReceiver& queued = *built->world().get_main_resource_mut<EventReceiver>();
    while (true) {
      auto got = queued.try_receive();
      // Any alternative other than an Event ends the loop, so it stops as soon as nothing more is
      // waiting.
      if (!std::holds_alternative<Event>(got)) break;
      const std::string text = debug_string(std::get<Event>(got));
      // Keeps the event's name and drops its payload: "Name { x }" and "Name(x)" both give "Name".
      // Text without a separator makes find_first_of return npos, and substr then keeps it whole.
      kinds.push_back(text.substr(0, text.find_first_of(" ({")));
    }
  }
  // Must stop the test when it fails: front, back and the begin + 1 to end - 1 range below are not
  // valid on an empty list. A normal start-up gives 6 entries, the two markers and 4 launches.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "InitialConfig");
  EXPECT_EQ(kinds.back(), "ProcessesLoaded");
  // Between them, one launch for each running process (three applications and the Dock).
  const std::vector<std::string> between(kinds.begin() + 1, kinds.end() - 1);
  EXPECT_THAT(between, ::testing::Each(std::string("ApplicationLaunched"))) << ::testing::PrintToString(kinds);
  EXPECT_EQ(between.size(), 4u);
}

TEST(BuildApp, SharedSpacesLogOneErrorLine) {
  logging::Capture capture;
  auto h = Harness::try_start({.desktop = "space_management_mode = 0\n[[display]]\n"});
  ASSERT_FALSE(h.has_value());
  // ElementsAre demands exactly one message at error level, so a second report of the same
  // failure, from the caller for example, would fail here.
  EXPECT_THAT(capture.messages(logging::Level::error), ElementsAre("Option 'display has separate spaces' disabled."));
}

TEST(BuildApp, ABadConfigurationEndsStartUpWithTheParsersError) {
  auto h = Harness::try_start({.config = "[options\n"});
  ASSERT_FALSE(h.has_value());
  // The expected error is taken from the parser itself, fed the same unclosed table header. The
  // test thus checks that start-up passes the error on unchanged and does not depend on its
  // wording.
  auto parsed = config::InnerConfig::parse_config_with_virtual_keys("[options\n");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(h.error(), parsed.error());
}

TEST(BuildApp, InitialConfigComesBeforeProcessesLoaded) {
  // The start-up takes them all from the channel: the configuration is installed and every
  // running process has its entity because they arrived before the end of the start-up
  // events, and none of them reaches the Event queue; what does is the census's windows.
  auto h = Harness::start();
  h.frame();
  EXPECT_TRUE(h.world().has_resource<config::Config>());
  for (const std::string& event : h.take_events()) EXPECT_TRUE(event.starts_with("WindowSpawned")) << event;
  // Between them, the processes already running: three applications and the Dock.
  EXPECT_EQ((h.world().query<ecs::Entity, ecs::With<BProcess>>().count()), 4u);
}

// The tick at which a resource was last put in place.
template <class T>
ecs::Tick placed(ecs::World& world) {
  // T must already be in the world, since its slot is dereferenced directly.
  return world.resource_slot(ecs::type_index<T>())->ticks.changed;
}
template <class T>
ecs::Tick placed_main(ecs::World& world) {
  // Main resources have slots of their own, but their ticks are compared with those of ordinary
  // resources, which lets the test below interleave the two lists.
  return world.main_resource_slot(ecs::type_index<T>())->ticks.changed;
}

TEST(BuildApp, ResourcesAndPluginsInTheirOrder) {
  auto h = Harness::start();
  ecs::World& w = h.world();
  // Listed in the order start-up is expected to place them; a resource added to start-up belongs
  // at its matching position.
  const std::vector<ecs::Tick> order = {placed<ecs::Messages<Event>>(w),
                                        placed<ecs::VirtualTime>(w),
                                        placed<WindowManagerHandle>(w),
                                        placed<SkipReshuffle>(w),
                                        placed<DarkMode>(w),
                                        placed<MissionControlActive>(w),
                                        placed<FocusFollowsMouse>(w),
                                        placed<Initializing>(w),
                                        placed<WindowDrag>(w),
                                        placed<ecs::Messages<InputEvent>>(w),
                                        placed<ecs::Messages<OverviewEvent>>(w),
                                        placed<MenuBarVisibility>(w),
                                        placed<MenuBarPreferencePath>(w),
                                        placed<SnippetDialect>(w),
                                        placed<ScriptStateStore>(w),
                                        placed<LowPowerMode>(w)};
  // is_sorted accepts equal neighbours, so two resources placed at the same tick pass here. The
  // EXPECT_LT checks that follow are strict.
  EXPECT_TRUE(std::ranges::is_sorted(order)) << ::testing::PrintToString(order);
  // This and the next line tie the two lists together: the watcher, a main resource, goes in
  // between Initializing and WindowDrag.
  EXPECT_LT(placed<Initializing>(w), placed_main<ConfigWatcher>(w));
  EXPECT_LT(placed_main<ConfigWatcher>(w), placed<WindowDrag>(w));
  const std::vector<ecs::Tick> main_order = {
      placed_main<PlatformHandles>(w),   placed_main<FocusOverlayWindows>(w), placed_main<FlashWindow>(w),
      placed_main<TabIndicatorWindows>(w), placed_main<OverviewViewState>(w), placed_main<EventReceiver>(w),
      placed_main<DesktopBridgeBox>(w),  placed_main<StatusMenu>(w)};
  EXPECT_TRUE(std::ranges::is_sorted(main_order)) << ::testing::PrintToString(main_order);
  // The main list starts after the menu bar preference path, and the next line puts the event
  // receiver before the snippet dialect, so the window resources fall between those two ordinary
  // ones.
  EXPECT_LT(placed<MenuBarPreferencePath>(w), placed_main<PlatformHandles>(w));
  EXPECT_LT(placed_main<EventReceiver>(w), placed<SnippetDialect>(w));
  EXPECT_FALSE(w.resource<DarkMode>().value);
  EXPECT_EQ(w.resource<ecs::VirtualTime>().max_delta(), ecs::Duration::seconds(10));
  EXPECT_EQ(w.resource<SnippetDialect>(), SnippetDialect::Toml);
  EXPECT_FALSE(w.resource<LowPowerMode>().value);

  std::vector<std::string> names = h.app().plugin_names();
  // rfind from position 0 can match only at the start, so this drops the names that begin with
  // "ecs::" and keeps one that merely contains it. What remains is the program's own list,
  // unaffected by changes to the framework's plugins.
  std::erase_if(names, [](const std::string& n) { return n.rfind("ecs::", 0) == 0; });
  EXPECT_THAT(names,
              ElementsAre("MouseEventsPlugin", "ScrollEventsPlugin", "DesktopEventsPlugin", "WorkspaceEventsPlugin",
                          "LayoutEventsPlugin", "FocusEventsPlugin", "DisplayEventsPlugin", "DisplaySetupsPlugin",
                          "register_triggers", "register_systems", "register_commands", "register_overview"));
  EXPECT_EQ(sim::application_record().activation_policy, 1) << "an accessory application";
}

TEST(RunFrame, AKeyPressIsCommittedToTheWindowsInTheFrameThatDrainsIt) {
  // Both directions are bound because the test decides at run time which swap is possible.
  auto h = Harness::start({.config = "[bindings]\nwindow_swap_east = \"alt-l\"\nwindow_swap_west = \"alt-h\"\n"});
  h.settle();
  // Throws away what start-up left in the queue, so the one event counted below can only come from
  // the key.
  h.take_events();
  // The text chooses the key. In "a b*" the mark is at 3 and 3 + 1 equals the size 4, so nothing
  // lies to the east and alt-h swaps west; in "a* b" it is at 1, and alt-l swaps east. Swapping
  // towards an edge could leave the strip unchanged and fail the last check.
  const std::string before = h.strip();
  // Start-up writes window positions too; clearing the journal leaves just those made from the key
  // press on.
  sim::clear_journal();
  // The key reaches the tap, the pump drains its command, the handlers, the layout and the
  // commit follow in the same frame.
  h.key(before.rfind('*') + 1 == before.size() ? "alt-h" : "alt-l");
  const auto events = h.take_events();
  ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
  EXPECT_THAT(events[0], HasSubstr("Swap"));
  std::size_t positions = 0;
  // The same call writes other attributes as well, so only calls naming AXPosition count; each
  // comparison adds 0 or 1.
  for (const auto& call : sim::journal("AXUIElementSetAttributeValue")) positions += call.args.find("AXPosition") != std::string::npos;
  EXPECT_GT(positions, 0u) << "the windows' frames were written in that frame";
  h.settle();
  // Compared after settling, while the position writes above had to happen before it, in the key's
  // own frame.
  EXPECT_NE(h.strip(), before);
}

// ---- the runner ----------------------------------------------------------------------------

// An app with systems noting each frame's Update and Last and writing exits on given frames.
struct RunnerApp {
  // Takes pairs of frame number and exit. Construction resets the simulation, so a test must take
  // its baselines, such as the live object count, afterwards.
  explicit RunnerApp(std::vector<std::pair<std::uint64_t, ecs::AppExit>> exits) {
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    app.add_plugins(ecs::TaskPoolPlugin{}, ecs::FrameCountPlugin{});
    // The systems hold their own copy of the shared pointer to the lines, so the notes stay
    // readable after the app has been moved into the runner and destroyed.
    app.add_systems(ecs::Update, ecs::named("exits", [exits, lines = lines](ecs::Res<ecs::FrameCount> frame,
                                                                            ecs::MessageWriter<ecs::AppExit> writer) {
                      lines->push_back(fmt::format("update {}", frame->value));
                      // No early stop: two pairs for one frame write two messages in it, which is
                      // how the tests give the runner competing exits.
                      for (const auto& [at, exit] : exits) {
                        if (at == frame->value) writer.write(exit);
                      }
                      // Autoreleased each frame: gone when the frame's pool pops.
                      sys::CFAutorelease(sys::CFStringCreateWithCString(nullptr, "frame", sys::kCFStringEncodingUTF8));
                    }));
    // FrameCount advances in Last too; this one runs after it or before it, so it notes the
    // Update count it saw.
    app.add_systems(ecs::Last, ecs::named("last", [lines = lines] {
                      // The depth is taken in Last, so a value of 1 shows that the frame's pool
                      // stays open through the end of its schedules.
                      lines->push_back(fmt::format("last, pools {}", sim::autorelease_pool_depth()));
                    }));
  }
  // Declared before the app and given its value here, so it exists when the constructor body hands
  // copies to the systems.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  ecs::App app;
};

// Notes the pool state in finish and in cleanup. The depth tells whether a pool is open, and an
// equal push count in both notes tells that none was opened in between, so both ran inside the
// same pool.
struct LifecyclePlugin : ecs::Plugin {
  // Must be set before the app finishes its plugins, since both hooks write through it unchecked.
  // Shared, so that the test can read it once the app is gone.
  std::shared_ptr<std::vector<std::string>> seen;
  void build(ecs::App&) override {}
  void finish(ecs::App&) override {
    seen->push_back(
        fmt::format("finish depth={} pushes={}", sim::autorelease_pool_depth(), sim::autorelease_pool_pushes()));
  }
  void cleanup(ecs::App&) override {
    seen->push_back(
        fmt::format("cleanup depth={} pushes={}", sim::autorelease_pool_depth(), sim::autorelease_pool_pushes()));
  }
  std::string name() const override { return "lifecycle"; }
};

TEST(RunApp, AnExitWrittenMidFrameEndsTheLoopAfterThatFrameLastIncluded) {
  RunnerApp t({{2, ecs::AppExit::success()}, {2, ecs::AppExit::success()}});
  // Taken after the constructor's reset and before the run. Each frame autoreleases one string, so
  // a pool that was not popped would leave the total higher.
  const auto live = sim::live_object_total();
  auto seen = std::make_shared<std::vector<std::string>>();
  LifecyclePlugin lifecycle;
  lifecycle.seen = seen;
  t.app.add_plugins(lifecycle);
  const ecs::AppExit exit = run_app(std::move(t.app));
  EXPECT_EQ(exit, ecs::AppExit::success());
  // Frames count from 0, so an exit written in frame 2 gives three full frames. Its Last still
  // runs after the exit was written in Update.
  EXPECT_THAT(*t.lines,
              ElementsAre("update 0", "last, pools 1", "update 1", "last, pools 1", "update 2", "last, pools 1"))
      << "a second exit in the same frame adds no frame";
  ASSERT_EQ(seen->size(), 2u);
  // Finished and cleaned once, inside one pool.
  EXPECT_THAT((*seen)[0], HasSubstr("depth=1"));
  // Compares the text from "pushes" on, leaving out the words finish and cleanup, which differ.
  EXPECT_EQ((*seen)[0].substr((*seen)[0].find("pushes")), (*seen)[1].substr((*seen)[1].find("pushes")));
  EXPECT_EQ(sim::autorelease_pool_depth(), 0u) << "no pool is open once the runner returns";
  EXPECT_EQ(sim::live_object_total(), live) << "every frame's objects were released with its pool";
}

TEST(RunApp, AnErrorExitWinsOverSuccess) {
  // Success is written first, so a runner that simply took the first message would return it and
  // hide the error code 3.
  RunnerApp t({{1, ecs::AppExit::success()}, {1, ecs::AppExit::error(3)}});
  EXPECT_EQ(run_app(std::move(t.app)), ecs::AppExit::error(3));
}

TEST(RunApp, NoPoolIsOpenWhenTheExitIsAsked) {
  RunnerApp t({{0, ecs::AppExit::success()}});
  // Does by hand what run_app does in one call: the plugins have to be finished and cleaned before
  // the first frame runs.
  prepare_app(t.app);
  EXPECT_EQ(t.app.plugins_state(), ecs::PluginsState::Cleaned);
  // The exit written in frame 0 comes back from that same call, with no further frame needed to
  // notice it.
  const auto exit = run_frame(t.app);
  EXPECT_EQ(exit, ecs::AppExit::success());
  EXPECT_EQ(sim::autorelease_pool_depth(), 0u);
}

}  // namespace app_test
}  // namespace
