// The daemon's app, as run_app prepares it, on the simulated desktop as the benchmark reset it:
// an empty configuration and the state files in a temporary folder, which goes with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "src/ecs/app.h"
#include "sys/objc.h"

namespace lumvik::bench {

class DaemonApp {
 public:
  // With `inline_tasks`, the compute pool's tasks run on the calling thread.
  explicit DaemonApp(bool inline_tasks) {
    std::string dir = (std::filesystem::temp_directory_path() / "lumvik-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = dir;
    std::ofstream(dir_ / "lumvik.toml") << "";
    BuildOptions options;
    options.paths.config_file = dir_ / "lumvik.toml";
    options.paths.state_dir = dir_;
    options.task_pools.inline_tasks = inline_tasks;
    auto [sender, receiver] = make_event_channel();
    sys::objc::AutoreleasePool pool;
    auto built = build_app(sender, std::move(receiver), std::move(options));
    if (!built) {
      error_ = built.error().to_string();
      return;
    }
    app_.emplace(std::move(*built));
    prepare_app(*app_);
  }
  DaemonApp(const DaemonApp&) = delete;
  DaemonApp& operator=(const DaemonApp&) = delete;
  ~DaemonApp() {
    {
      sys::objc::AutoreleasePool pool;
      app_.reset();
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // None when it could not be built (error() says why).
  ecs::App* app() { return app_ ? &*app_ : nullptr; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  std::optional<ecs::App> app_;
  std::string error_;
};

}  // namespace lumvik::bench
