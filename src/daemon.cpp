/*
 * Sets up the process, runs one-shot service commands and takes the daemon through its start-up.
 * set_up_process configures the logging that the other two entry points write to. run_daemon
 * blocks signals, opens the event channel, registers the Mach port, starts the request reader,
 * waits for permission and unlock, and then builds and runs the app. The signal thread, the reader
 * and the app share that one channel, whose receiver serves the waits before it moves into the
 * app. Failures either end the process through stop_start_up or come back as a Result.
 */
#include "src/daemon.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "log/log.h"
#include "src/config/file.h"
#include "src/config/records.h"
#include "src/ecs/app.h"
#include "src/ipc/reader.h"
#include "src/lock_wait.h"
#include "src/menubar/permission_wait.h"
#include "src/platform/app_launcher.h"
#include "src/platform/service.h"
#include "src/platform/service_label.h"
#include "src/types/debug_text.h"
#include "src/types/text_format.h"
#include "src/util/system.h"
#include "sys/accessibility.h"
#include "sys/objc.h"
#include "sys/threads.h"

namespace lumvik::daemon {
namespace {

constexpr std::string_view kTarget = "lumvik";
// The exit status of a start-up step that cannot be set up at all.
constexpr int kSetUpFailed = 70;

[[noreturn]] void stop_start_up(std::string_view message) {
  // The precision argument is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(kSetUpFailed);
}

// Purely advisory: a read or parse failure is logged as a warning and the service command still
// goes ahead. With no configuration file it returns silently.
void warn_deprecated_options() {
  const auto path = config::find_configuration_file(config::ConfigEnvironment::current());
  if (!path) return;
  const auto warn = [&](const Error& error) {
    logging::warn(kTarget, "could not inspect `{}` for deprecated options: {}", path->native(), error.to_string());
  };
  auto text = config::read_configuration_text(*path);
  if (!text) return warn(text.error());
  toml::table document;
  try {
    document = toml::parse(*text);
  } catch (const toml::parse_error& e) {
    return warn(Error::generic(std::string(e.description())));
  }
  const toml::table* options = document["options"].as_table();
  // Null covers both a missing "options" key and one that is not a table.
  if (options == nullptr) return;
  std::vector<std::string_view> found;
  for (std::string_view key : config::kDeprecatedOptionKeys) {
    if (options->contains(key)) found.push_back(key);
  }
  if (found.empty()) return;
  logging::warn(kTarget,
                "detected deprecated [options] keys in `{}` while running a service command: {}. Please migrate to "
                "`[padding]`, `[swipe]`, and `[decorations.*]`.",
                path->native(), fmt::join(found, ", "));
}

Result<void> with_agent(Result<void> (*operation)(const service::LaunchAgentPaths&)) {
  auto paths = service::launch_agent_paths();
  // Without the paths the operation is not run, and the caller gets the path error instead.
  if (!paths) return std::unexpected(paths.error());
  return operation(*paths);
}

// Blocks the signals the signal thread waits for, in this thread and every thread it starts.
sigset_t block_exit_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Must happen before other threads start, since they inherit this mask. A thread with SIGTERM
  // unblocked could take the signal with its default action, ending the process before sigwait
  // sees it.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) stop_start_up("setting Ctrl-C handler should succeed");
  return signals;
}

// One Exit event for each signal, for the life of the process.
void start_signal_thread(sigset_t signals, EventSender events) {
  // The thread is detached and outlives this call, so it holds its own copy of the signal set and
  // its own sender.
  auto thread = sys::spawn_thread("signals", [signals, events = std::move(events)] {
    while (true) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      (void)events.send(Event{Event::Exit{}});
    }
  });
  if (!thread) stop_start_up("setting Ctrl-C handler should succeed");
  thread->detach();
}

}  // namespace

void set_up_process() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE instead of killing
  // the process.
  sigaction(SIGPIPE, &ignore, nullptr);
  // getenv needs a null-terminated name, hence the temporary string; the returned pointer belongs
  // to the environment and does not depend on it.
  const char* filter = std::getenv(std::string(kLogFilterVariable).c_str());
  // A filter that is not valid UTF-8 is treated as if the variable were unset.
  if (filter != nullptr && !valid_utf8(filter)) filter = nullptr;
  logging::ConsoleSettings settings = logging::console_settings(filter, std::getenv("NO_COLOR"));
  // Colour escapes are for a terminal: a log file or a pipe gets plain text.
  settings.colour = settings.colour && ::isatty(STDERR_FILENO) == 1;
  logging::init(settings);
}

// An empty optional means the subcommand is not handled here and is left to the caller; a failed
// command is a present Result that holds an error.
std::optional<Result<void>> run_tool_command(const cli::SubCmd& subcommand) {
  using S = cli::SubCmd;
  const auto& v = subcommand.value;
  const bool warns = std::holds_alternative<S::Install>(v) || std::holds_alternative<S::Uninstall>(v) ||
                     std::holds_alternative<S::Start>(v) || std::holds_alternative<S::Stop>(v) ||
                     std::holds_alternative<S::Restart>(v);
  if (warns) warn_deprecated_options();
  if (std::holds_alternative<S::Install>(v)) return with_agent(service::install_service);
  if (std::holds_alternative<S::Uninstall>(v)) return with_agent(service::uninstall_service);
  if (std::holds_alternative<S::Start>(v)) return with_agent(service::start_service);
  if (std::holds_alternative<S::Stop>(v)) return with_agent(service::stop_service);
  if (std::holds_alternative<S::Reinstall>(v)) {
    return with_agent([](const service::LaunchAgentPaths& paths) -> Result<void> {
      // A failed removal is returned at once, and no installation is attempted over what remains.
      if (auto removed = service::uninstall_service(paths); !removed) return removed;
      return service::install_service(paths);
    });
  }
  if (std::holds_alternative<S::Restart>(v)) {
    return with_agent([](const service::LaunchAgentPaths& paths) -> Result<void> {
      // The start is attempted only after a successful stop.
      if (auto stopped = service::stop_service(paths); !stopped) return stopped;
      return service::start_service(paths);
    });
  }
  if (std::holds_alternative<S::InstallApp>(v)) return service::install_app_launcher();
  if (std::holds_alternative<S::UninstallApp>(v)) return service::uninstall_app_launcher();
  return std::nullopt;
}

Result<void> run_daemon() {
  // Comes first because the signal thread and the request reader inherit the blocked signals from
  // this thread.
  const sigset_t signals = block_exit_signals();
  auto [events, receiver] = make_event_channel();
  start_signal_thread(signals, events);

  // Registering the port comes before the reader and the app, so a launch that cannot get the name
  // ends here without starting either.
  auto service = register_service_port(mach_service_name());
  if (!service) {
    logging::error(kTarget, "can not register a Mach port - maybe another Lumvik instance is already running?");
    return std::unexpected(Error::generic(service.error().text()));
  }
  // The reader is already running while the two waits below block this thread.
  auto reader = RequestReader::start(std::move(*service), events);
  if (!reader) stop_start_up("failed to spawn thread");

  // 5. Without the Accessibility permission, wait for it in the menu bar.
  if (!sys::AXIsProcessTrusted() && !wait_for_permission(events, receiver)) return {};

  // The wait is entered only when the screen is locked. If it reports that it ended, the daemon
  // returns success without building the app.
  if (util::is_screen_locked() && wait_for_unlock(receiver, util::is_screen_locked) == LockWait::ended) return {};

  // Declared before the app is built so that it covers both building and running; Cocoa objects
  // autoreleased on this thread without a pool would leak.
  const sys::objc::AutoreleasePool pool;
  // Hands the receiver over for good, so anything that waits on it has to come earlier.
  auto app = build_app(events, std::move(receiver), BuildOptions::from_environment());
  if (!app) {
    logging::error(kTarget,
                   "Error launching Lumvik: {}.\nStopping the service for now. You can restart it again with "
                   "'lumvik restart'.",
                   app.error().to_string());
    // The returned result is that of stopping the service; the build error itself goes only to the
    // log.
    return with_agent(service::stop_service);
  }
  (void)run_app(std::move(*app));
  return {};
}

}  // namespace lumvik::daemon
