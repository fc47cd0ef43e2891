// The daemon's app: its assembly at start-up (`build_app`) and its runner (`run_app`).
//
// build_app runs the start-up steps in a fixed order; later steps rely on earlier ones (the
// plugins find the resources inserted before them, the platform sources send events that the
// first frames drain). A failing step ends start-up with an Error and drops what was built:
// the platform record first, then the partly built app, then the event receiver.
//
// run_app completes the plugins' set-up (prepare_app) and then runs one frame after another
// (run_frame), each inside its own autorelease pool, until an exit is requested; it returns
// the app's exit value (an error exit wins over success).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ecs/app.h"
#include "src/errors.h"
#include "src/platform/event_sender.h"

namespace lumvik {

// Where the daemon's files are.
struct AppPaths {
  // The configuration file; none: start-up fails with `config_failure`, or with "no
  // configuration file to watch" when nothing says why.
  std::optional<std::filesystem::path> config_file;
  // Why the configuration file could not be found or created.
  std::optional<std::string> config_failure;
  // The daemon's state directory ("lumvik" under XDG_STATE_HOME, by default under
  // ~/.local/state), holding state.json, script-state.json, setups.json and menu-bar.json;
  // none when no home directory is known.
  std::optional<std::filesystem::path> state_dir;

  // The configuration file found or created as the environment says, and the state directory.
  static AppPaths from_environment();
};

struct BuildOptions {
  AppPaths paths;
  // The task pools: the default thread policy, threads started through the platform layer.
  ecs::TaskPoolOptions task_pools;

  static BuildOptions from_environment();
};

// Assembles the daemon's app around the main event channel. Main thread, inside an
// autorelease pool, once per process.
Result<ecs::App> build_app(EventSender events, EventReceiver receiver, BuildOptions options);

// Step 1 of the runner: finishes and cleans the plugins up once (running pending pool work
// while a plugin is not ready), inside one autorelease pool.
void prepare_app(ecs::App& app);
// One frame inside its own autorelease pool; the exit requested after it, if any.
std::optional<ecs::AppExit> run_frame(ecs::App& app);
// The runner build_app installs: prepare_app, then frames until an exit is requested.
ecs::AppExit run_app(ecs::App app);

}  // namespace lumvik
