// The executable's entry: reads the command line and hands each subcommand to the code that
// carries it out.
//
// Exit statuses:
//   0   success; also a help or version request
//   1   the command ended with an Error, printed as "Error: {}" with its diagnostic text
//   2   the command line was wrong (the parser's message and a usage line on standard error)
//   69  (EX_UNAVAILABLE) the subcommand is not built yet; one line on standard error says so
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "src/cli.h"
#include "src/errors.h"
#include "src/types/argv.h"
#include "src/types/debug_text.h"

namespace {

constexpr int kFailed = 1;
constexpr int kNotBuiltYet = 69;

int fail(const lumvik::Error& error) {
  fmt::print(stderr, "Error: {}\n", lumvik::debug(error));
  return kFailed;
}

int not_built_yet(const lumvik::cli::SubCmd& subcommand) {
  fmt::print(stderr, "lumvik: `{}` is not built yet\n", lumvik::cli::subcommand_word(subcommand));
  return kNotBuiltYet;
}

int run(const lumvik::cli::SubCmd& subcommand) {
  if (const auto* send = std::get_if<lumvik::cli::SubCmd::SendCmd>(&subcommand.value)) {
    // A bad word is reported before any daemon is looked for.
    const auto command = lumvik::parse_command_words(send->cmd);
    if (!command) return fail(lumvik::Error::generic(command.error()));
  }
  return not_built_yet(subcommand);
}

}  // namespace

int main(int argc, char** argv) {
  logging::init_from_env();
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = lumvik::cli::parse_command_line(args);
  if (!parsed) {
    const lumvik::cli::ParseExit& exit = parsed.error();
    std::fputs(exit.text.c_str(), exit.kind == lumvik::cli::ParseExit::Kind::Error ? stderr : stdout);
    return exit.exit_status();
  }
  return run(parsed->subcommand.value_or(lumvik::cli::SubCmd{lumvik::cli::SubCmd::Launch{}}));
}
