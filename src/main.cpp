// The executable's entry: sets up logging, reads the command line and hands each subcommand to
// the code that carries it out.
//
// Exit statuses:
//   0   success; also a help or version request, and a daemon that ended because the user quit
//       or because its app could not be built and its launch agent was stopped
//   1   the command ended with an Error, printed as "Error: {}" with its diagnostic text
//   2   the command line was wrong (the parser's message and a usage line on standard error)
//   70  a start-up step that cannot be set up at all (its message on standard error)
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "src/cli.h"
#include "src/client.h"
#include "src/daemon.h"
#include "src/errors.h"
#include "src/types/debug_text.h"

namespace {

constexpr int kFailed = 1;

int finish(const lumvik::Result<void>& outcome) {
  if (outcome) return 0;
  fmt::print(stderr, "Error: {}\n", lumvik::debug(outcome.error()));
  return kFailed;
}

int run(const lumvik::cli::SubCmd& subcommand) {
  if (auto request = lumvik::client::client_request(subcommand)) {
    if (!*request) return finish(std::unexpected(request->error()));
    return finish(lumvik::client::run_client_command(**request));
  }
  if (auto done = lumvik::daemon::run_tool_command(subcommand)) return finish(*done);
  return finish(lumvik::daemon::run_daemon());
}

}  // namespace

int main(int argc, char** argv) {
  lumvik::daemon::set_up_process();
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = lumvik::cli::parse_command_line(args);
  if (!parsed) {
    const lumvik::cli::ParseExit& exit = parsed.error();
    std::fputs(exit.text.c_str(), exit.kind == lumvik::cli::ParseExit::Kind::Error ? stderr : stdout);
    return exit.exit_status();
  }
  return run(parsed->subcommand.value_or(lumvik::cli::SubCmd{lumvik::cli::SubCmd::Launch{}}));
}
