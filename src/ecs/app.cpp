#include "src/ecs/app.h"

#include <thread>

#include "log/log.h"
#include "src/config/file.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/drag.h"
#include "src/ecs/plugins.h"
#include "src/ecs/resources.h"
#include "src/ecs/setups.h"
#include "src/ecs/systems.h"
#include "src/manager/app.h"
#include "src/manager/resolver.h"
#include "src/manager/window_manager.h"
#include "src/menubar/preference.h"
#include "src/menubar/status_menu.h"
#include "src/overlay/flash.h"
#include "src/overlay/focus.h"
#include "src/overlay/tab_indicators.h"
#include "src/persist/script_state.h"
#include "src/persist/state_file.h"
#include "src/platform/application.h"
#include "src/platform/display.h"
#include "src/platform/input.h"
#include "src/platform/mission_control.h"
#include "src/platform/notify.h"
#include "src/platform/pool_threads.h"
#include "src/platform/process.h"
#include "src/platform/workspace.h"
#include "src/util/system.h"
#include "sys/accessibility.h"
#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/skylight.h"

namespace lumvik {

namespace {

constexpr std::string_view kAppTarget = "lumvik::ecs";
constexpr std::string_view kSeparateSpaces = "Option 'display has separate spaces' disabled.";
constexpr std::string_view kNotTrusted =
    "Accessibility permissions are required. Please enable them in System Preferences -> Security & Privacy -> "
    "Privacy -> Accessibility.";
constexpr std::string_view kNoStateDirectory = "XDG state directory should be available";

// The frame clocks read the platform's uptime clock: on the simulated desktop every timer and
// animation runs on its (possibly virtual) clock.
ecs::TimeSource uptime_source() {
  return ecs::TimeSource::from_function(
      [] { return ecs::Duration::nanos(static_cast<std::int64_t>(sys::uptime_nanoseconds())); });
}

}  // namespace

AppPaths AppPaths::from_environment() {
  AppPaths paths;
  auto located = config::locate_configuration_file(config::ConfigEnvironment::current());
  if (located) {
    paths.config_file = *located;
  } else {
    paths.config_failure = located.error();
  }
  paths.state_dir = persist::state_directory(persist::StateHomeEnvironment::current());
  return paths;
}

BuildOptions BuildOptions::from_environment() {
  BuildOptions options;
  options.paths = AppPaths::from_environment();
  options.task_pools.hooks = platform_thread_hooks();
  return options;
}

Result<ecs::App> build_app(EventSender events, EventReceiver receiver, BuildOptions options) {
  // 1. The Accessibility messaging timeout.
  if (auto bounded = manager::bound_ax_messaging_timeout(); !bounded) return std::unexpected(bounded.error());

  // 2. The window-server connection.
  const sys::CGSConnectionID connection = sys::SLSMainConnectionID();
  logging::debug(kAppTarget, "My connection id: {}", connection);

  // 3. The "ax-window-resolver" thread and the WindowManagerOS facade. The thread ends once the
  //    facade and every application's observer are gone.
  auto [resolver_sender, resolver_receiver] = manager::resolver_channel();
  if (auto started = manager::start_ax_window_resolver(std::move(resolver_receiver), events); !started) {
    return std::unexpected(started.error());
  }
  auto window_manager = std::make_unique<manager::WindowManagerOS>(events, std::move(resolver_sender), connection);

  // 4. The configuration file and its watcher.
  if (!options.paths.config_file) {
    if (options.paths.config_failure) return std::unexpected(Error::generic(*options.paths.config_failure));
    return std::unexpected(Error::invalid_config("no configuration file to watch"));
  }
  auto watcher = window_manager->watch_config_file(*options.paths.config_file);
  if (!watcher) return std::unexpected(std::move(watcher.error()));

  // 5. The app with the runtime's minimal plugins; the frame clocks read the uptime clock.
  ecs::App app;
  app.insert_resource(uptime_source());
  ecs::MinimalPlugins minimal;
  minimal.task_pools = options.task_pools;
  app.add_plugins(std::move(minimal));

  // 6. The Event queue.
  app.add_message<Event>();

  // 7. The virtual clock: one frame advances it, and every timer driven by it, by at most 10 s.
  ecs::VirtualTime virtual_time;
  virtual_time.set_max_delta(ecs::Duration::seconds(10));
  app.insert_resource(virtual_time);

  // 8. The window-manager handle, the flags and Initializing.
  app.insert_resource(WindowManagerHandle{std::move(window_manager)});
  app.insert_resource(SkipReshuffle{false});
  app.insert_resource(DarkMode{util::is_dark_mode()});
  app.insert_resource(MissionControlActive{false});
  app.insert_resource(FocusFollowsMouse{});
  app.insert_resource(Initializing{});

  // 9. The configuration watcher, kept for the life of the app.
  app.insert_main_resource(ConfigWatcher{std::move(*watcher), *options.paths.config_file});

  // 10. The plugins, each built as it is added.
  app.add_plugins(MouseEventsPlugin{});
  app.add_plugins(ScrollEventsPlugin{});
  app.add_plugins(DesktopEventsPlugin{});
  app.add_plugins(WorkspaceEventsPlugin{});
  app.add_plugins(LayoutEventsPlugin{});
  app.add_plugins(FocusEventsPlugin{});
  app.add_plugins(DisplayEventsPlugin{});
  app.add_plugins(DisplaySetupsPlugin{});
  app.add_plugins(
      FunctionPlugin("register_triggers", register_triggers), FunctionPlugin("register_systems", register_systems),
      FunctionPlugin("register_commands", register_commands), FunctionPlugin("register_overview", register_overview));

  // 11. The frame: the runtime's main order already runs First, PreUpdate, Update,
  //     PostUpdate and Last (after Startup on the first frame), rotates the message queues
  //     every frame and runs each stage's systems one at a time on the calling thread.

  // 12. The runner.
  app.set_runner(run_app);

  // 13. The menu-bar preference, from the state directory. Every saved file lives there: without
  //     it the daemon could keep nothing, so start-up ends here.
  if (!options.paths.state_dir) return std::unexpected(Error::generic(std::string(kNoStateDirectory)));
  {
    auto [visibility, path] = load_menu_bar_preference(*options.paths.state_dir);
    app.insert_resource(std::move(visibility));
    app.insert_resource(std::move(path));
  }
  // 14. The drag flag that the input tap reads, shared with the mouse plugin's WindowDrag.
  InputHandler::DragFlag drag_flag;
  if (const auto* drag = app.world().get_resource<WindowDrag>()) drag_flag = drag->shared;

  // 15. The platform application.
  auto started = start_application(events);
  if (!started) return std::unexpected(std::move(started.error()));
  PlatformHandles handles = std::move(*started);

  // 16. Accessibility trust.
  if (!sys::AXIsProcessTrusted()) return std::unexpected(Error::permission_denied(std::string(kNotTrusted)));

  // 17. Separate Spaces per display.
  if (sys::SLSGetSpaceManagementMode(sys::SLSMainConnectionID()) != 1) {
    logging::error(kAppTarget, "{}", kSeparateSpaces);
    return std::unexpected(Error::invalid_config(std::string(kSeparateSpaces)));
  }

  // 18. The configuration, sent as InitialConfig.
  auto config = config::load_configuration(*options.paths.config_file);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto sent = events.send(Event{Event::InitialConfig{*config}}); !sent) return std::unexpected(sent.error());

  // 19. The input tap; its handler stays at one address until the handles are dropped.
  auto input = InputHandler::create(events, *config, std::move(drag_flag));
  if (!input) return std::unexpected(std::move(input.error()));
  handles.input_handler = SourceSlot<InputHandler>(std::move(*input));

  // 20. The window-server notifications.
  auto notify = NotifyHandler::start(events, sys::SLSMainConnectionID());
  if (!notify) return std::unexpected(std::move(notify.error()));
  handles.window_server_handler = SourceSlot<NotifyHandler>(std::move(*notify));

  // 21. Display reconfiguration.
  auto display = register_display_handler(events);
  if (!display) return std::unexpected(std::move(display.error()));
  handles.display_handler = SourceSlot<DisplayHandler>(std::move(*display));

  // 22. The processes: those running now are sent as launched, then the handler is installed.
  auto process = ProcessHandler::start(events, handles.observer);
  if (!process) return std::unexpected(std::move(process.error()));
  handles.process_handler = SourceSlot<ProcessHandler>(std::move(*process));

  // 23. Mission Control, then the workspace observer's notifications.
  if (auto observed = handles.mission_control->observe(); !observed) return std::unexpected(std::move(observed.error()));
  register_workspace_observer(handles.observer);

  // 24. The end of the events of the processes already running.
  if (auto sent = events.send(Event{Event::ProcessesLoaded{}}); !sent) return std::unexpected(sent.error());

  // 25. The main-thread resources: the platform handles, the overlays (empty), and the
  //     overview's state (empty), and the receiver.
  app.insert_main_resource(std::move(handles));
  app.insert_main_resource(FocusOverlayWindows{});
  app.insert_main_resource(FlashWindow{});
  app.insert_main_resource(TabIndicatorWindows{events, {}});
  app.insert_main_resource(OverviewViewState{events});
  app.insert_main_resource(std::move(receiver));

  // 26. The native desktop bridge; without it the native desktops stand aside.
  if (auto bridge = manager::spaces::SkyLightDesktopBridge::create()) {
    app.insert_main_resource(DesktopBridgeBox{std::move(*bridge)});
  } else {
    logging::warn(kAppTarget, "native desktop bridge unavailable: {}", bridge.error());
  }

  // 27. The dialect of copied window rules: TOML for the configuration file, a Lua table
  //     when there is no file.
  app.insert_resource(options.paths.config_file ? SnippetDialect::Toml : SnippetDialect::Lua);

  // 28. The saved session from state.json, for the session restore, and the path the state
  //     saves write to. A file that does not load is reported and set aside, never replaced.
  if (options.paths.state_dir) {
    auto opened = persist::open_state_file(*options.paths.state_dir / persist::kStateFileName);
    if (opened.saved) app.insert_resource(std::move(*opened.saved));
    app.insert_resource(std::move(opened.file));
  }
  // 29. The script store, from script-state.json.
  if (options.paths.state_dir) app.insert_resource(load_script_state(*options.paths.state_dir));
  // 30. The remembered display setups, from setups.json beside state.json.
  if (options.paths.state_dir) {
    app.insert_resource(load_display_setups(*options.paths.state_dir / persist::kStateFileName));
  }

  // 31. Low Power Mode, first polled a minute after start.
  app.insert_resource(LowPowerMode{false});

  // 32. The status item, shown as the stored preference or the configuration says.
  const bool visible = menu_bar_visible(app.world().get_resource<MenuBarVisibility>(), *config);
  app.insert_main_resource(create_status_item(events, visible));
  return app;
}

void prepare_app(ecs::App& app) {
  if (app.plugins_state() == ecs::PluginsState::Cleaned) return;
  while (app.plugins_state() == ecs::PluginsState::Adding) {
    if (ecs::run_pending_pool_work(app.world()) == 0) std::this_thread::yield();
  }
  sys::objc::AutoreleasePool pool;
  app.finish();
  app.cleanup();
}

std::optional<ecs::AppExit> run_frame(ecs::App& app) {
  {
    sys::objc::AutoreleasePool pool;
    app.update();
  }
  return app.should_exit();
}

ecs::AppExit run_app(ecs::App app) {
  prepare_app(app);
  while (true) {
    if (auto exit = run_frame(app)) return *exit;
  }
}

}  // namespace lumvik
