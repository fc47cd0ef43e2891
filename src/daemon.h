// What a process becomes: the logger every process installs first, the service and launcher
// subcommands, and the daemon's start-up path (service registration, request reader, signal
// thread, the wait for an unlocked screen, then the app).
#pragma once

#include <optional>

#include "src/cli.h"
#include "src/errors.h"

namespace lumvik::daemon {

// The console logger from LUMVIK_LOG, NO_COLOR and whether standard error is a terminal, and
// SIGPIPE ignored. First, in every process.
void set_up_process();

// The subcommands that install, remove, start and stop the launch agent and the launcher
// bundle; nothing for the others. The service commands but `reinstall` first warn about
// deprecated configuration keys.
std::optional<Result<void>> run_tool_command(const cli::SubCmd& subcommand);

// `launch`: runs the daemon until it ends. Success (exit status 0) also when the user quit
// before the app was built, and when the app could not be built and the agent was stopped.
Result<void> run_daemon();

}  // namespace lumvik::daemon
