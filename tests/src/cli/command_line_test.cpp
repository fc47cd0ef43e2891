/*
 * Feeds command lines, written as plain text, to the command line parser and checks what comes
 * back: the parsed value through its debug text, or the kind, text and exit status of the
 * ParseExit that stands in its place. A small chain of helpers splits the text, parses it and
 * flattens either result to one string, so that a single table can hold successes and failures
 * side by side. Tests that need the error's text or status read the parse result directly. The
 * tests share no state and can run in any order.
 */
#include "src/cli.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/types/debug_text.h"

namespace {
namespace command_line_test {

using namespace lumvik;
using cli::ParseExit;

// "lumvik" followed by the blank-separated words of `line`.
std::vector<std::string> arguments(std::string_view line) {
  // The program name takes the first place, so even an empty line yields one argument. A list with
  // no arguments at all can't be made here, which is why the last test builds its own.
  std::vector<std::string> args{"lumvik"};
  // Extraction splits on whitespace and knows no quotes, so a row can't express an empty argument
  // or one with a blank inside.
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) args.push_back(word);
  return args;
}

auto parse(std::string_view line) { return cli::parse_command_line(arguments(line)); }

// The parse result's diagnostic text, or "help", "version" or "error".
std::string outcome(std::string_view line) {
  // On success the whole debug text is compared, so a row fixes the field values as well as the
  // subcommand: `state set k 1.5` must give the quoted text "1.5", not a number.
  const auto parsed = parse(line);
  if (parsed) return debug_string(*parsed);
  switch (parsed.error().kind) {
    case ParseExit::Kind::Help:
      return "help";
    case ParseExit::Kind::Version:
      return "version";
    case ParseExit::Kind::Error:
      return "error";
  }
  // Equals no expected text in the tables, so a kind outside the three cases fails its row.
  return "?";
}

// The doubled braces are fmt's escape for single ones: some("Stop") gives `Lumvik { subcommand:
// Some(Stop) }`.
std::string some(std::string_view subcommand) { return fmt::format("Lumvik {{ subcommand: Some({}) }}", subcommand); }

// `expected` owns its text because some() returns a temporary string, while `line` can point at a
// literal.
struct Case {
  const char* line;
  std::string expected;
};

TEST(CommandLine, SubcommandsAndTheirArguments) {
  // The rows with dashes fix what counts as a value: `-5` and a lone `-` are taken as they stand,
  // while `--x` needs a `--` before it, which is itself dropped from the result.
  const Case cases[] = {
      {"", "Lumvik { subcommand: None }"},
      {"launch", some("Launch")},
      {"install", some("Install")},
      {"uninstall", some("Uninstall")},
      {"reinstall", some("Reinstall")},
      {"install-app", some("InstallApp")},
      {"uninstall-app", some("UninstallApp")},
      {"start", some("Start")},
      {"stop", some("Stop")},
      {"restart", some("Restart")},
      {"showmenu", some("Showmenu")},
      {"send-cmd window focus east", some(R"(SendCmd { cmd: ["window", "focus", "east"] })")},
      {"send-cmd", some("SendCmd { cmd: [] }")},
      {"query state", some("Query(State { json: false })")},
      {"query virtual-workspaces --json", some("Query(VirtualWorkspaces { json: true })")},
      {"query desktops", some("Query(Desktops { json: false })")},
      {"query active --json", some("Query(Active { json: true })")},
      {"query on-screen", some("Query(OnScreen { json: false })")},
      {"query on-screen --json", some("Query(OnScreen { json: true })")},
      {"subscribe", some("Subscribe { json: false }")},
      {"subscribe --json", some("Subscribe { json: true }")},
      {"state get k", some(R"(State(Get { key: "k" }))")},
      {"state set k 1.5", some(R"(State(Set { key: "k", value: "1.5" }))")},
      {"state set k -5", some(R"(State(Set { key: "k", value: "-5" }))")},
      {"state set k -- --x", some(R"(State(Set { key: "k", value: "--x" }))")},
      {"state set k -- --json=false", some(R"(State(Set { key: "k", value: "--json=false" }))")},
      {"state remove k", some(R"(State(Remove { key: "k" }))")},
      {"state cas k - 5", some(R"(State(Cas { key: "k", expected: "-", value: "5" }))")},
      {"state cas k 5 -", some(R"(State(Cas { key: "k", expected: "5", value: "-" }))")},
      // "send-cmd" is a subcommand only where a subcommand stands.
      {"state get send-cmd", some(R"(State(Get { key: "send-cmd" }))")},
  };
  for (const Case& c : cases) {
    // The rows share one EXPECT line, so the trace is what names the failing command line.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(outcome(c.line), c.expected);
  }
}

TEST(CommandLine, WrongCommandLinesAreErrors) {
  // Among the rules held here: subcommand words are case-sensitive, `-x` is no value although `-5`
  // is one elsewhere, and `--json` refuses an attached value, even an empty one.
  for (const char* line : {"bogus",
                           "Install",
                           "install now",
                           "launch --json",
                           "-x",
                           "--json",
                           "query",
                           "query bogus",
                           "query --json",
                           "query state json",
                           "subscribe json",
                           "state",
                           "state get",
                           "state get k v",
                           "state set k",
                           "state cas k 1",
                           "state drop k",
                           "help",
                           "query state --json=false",
                           "query on-screen --json=true",
                           "subscribe --json=false",
                           "subscribe --json=",
                           "state get -x",
                           "state set k --json=false"}) {
    SCOPED_TRACE(line);
    const auto parsed = parse(line);
    // Must stop the test, because error() may only be read when there is no value. The debug text
    // is built only on failure, which is when a value exists to print.
    ASSERT_FALSE(parsed.has_value()) << debug_string(*parsed);
    EXPECT_EQ(parsed.error().kind, ParseExit::Kind::Error);
    EXPECT_EQ(parsed.error().exit_status(), 2);
  }
}

TEST(CommandLine, HelpAndVersion) {
  // Help is honoured before a subcommand, after one, and directly after `send-cmd`. Once
  // `send-cmd` has its first word, `--help` belongs to the command instead, as the SendCmd test
  // below shows.
  for (const char* line : {"--help", "-h", "install --help", "query --help", "query on-screen --help", "state cas -h",
                           "--help send-cmd", "send-cmd --help", "send-cmd -h"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(outcome(line), "help");
    EXPECT_EQ(parse(line).error().exit_status(), 0);
  }
  // In the last row `-x` right after `send-cmd` would be an error by itself, yet the version is
  // still the answer.
  for (const char* line : {"--version", "-V", "--version send-cmd -x"}) {
    SCOPED_TRACE(line);
    const auto parsed = parse(line);
    ASSERT_FALSE(parsed.has_value());
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(parsed.error(), (ParseExit{ParseExit::Kind::Version, "lumvik 0.6.1\n"}));
    EXPECT_EQ(parsed.error().exit_status(), 0);
  }
}

TEST(CommandLine, SendCmdTakesEveryArgumentAfterTheFirstWord) {
  // The first word is the turning point. Before it a dash word is an error and one `--` is
  // swallowed; after it everything is kept, `--` included. So `send-cmd -- -- --help` drops the
  // first `--` and takes the second as the first word, giving ["--", "--help"].
  const Case cases[] = {
      {"send-cmd desktop focus -1", some(R"(SendCmd { cmd: ["desktop", "focus", "-1"] })")},
      {"send-cmd window -x --help -- -h", some(R"(SendCmd { cmd: ["window", "-x", "--help", "--", "-h"] })")},
      {"send-cmd -- -1", some(R"(SendCmd { cmd: ["-1"] })")},
      {"send-cmd -- --help", some(R"(SendCmd { cmd: ["--help"] })")},
      {"send-cmd --", some("SendCmd { cmd: [] }")},
      {"-- send-cmd desktop focus -1", some(R"(SendCmd { cmd: ["desktop", "focus", "-1"] })")},
      {"send-cmd -- -- --help", some(R"(SendCmd { cmd: ["--", "--help"] })")},
      {"send-cmd -1", "error"},
      {"send-cmd -x window", "error"},
      {"send-cmd --json", "error"},
      {"send-cmd - window", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(outcome(c.line), c.expected);
  }
}

TEST(CommandLine, HelpListsTheSubcommandsInOrder) {
  const auto parsed = parse("--help");
  ASSERT_FALSE(parsed.has_value());
  const std::string& help = parsed.error().text;
  EXPECT_TRUE(help.starts_with("A sliding, tiling window manager for MacOS.\nUsage: lumvik")) << help;
  const std::pair<const char*, const char*> listing[] = {
      {"launch", "Launches the `lumvik` daemon directly in the console (default behavior)"},
      {"install", "Installs the `lumvik` daemon as a background service"},
      {"uninstall", "Uninstalls the `lumvik` background service"},
      {"reinstall", "Reinstalls the `lumvik` background service"},
      {"install-app", "Installs a Lumvik app launcher to `~/Applications`"},
      {"uninstall-app", "Uninstalls the Lumvik app launcher from `~/Applications`"},
      {"start", "Starts the `lumvik` background service"},
      {"stop", "Stops the `lumvik` background service"},
      {"restart", "Restarts the `lumvik` background service"},
      {"showmenu", "Shows the Lumvik menu bar item and remembers the choice"},
      {"send-cmd", "Sends a command via a Unix socket to the running `lumvik` daemon"},
      {"query", "Queries structured state from the running daemon"},
      {"subscribe", "Subscribes to structured state events from the running daemon"},
      {"state", "Reads and writes the script state store, the same one `lumvik.state` gives a Lua script"},
  };
  // Each search starts where the previous entry ended, so an entry listed too early is not found
  // and the order is tested along with the presence.
  std::size_t from = 0;
  for (const auto& [word, text] : listing) {
    SCOPED_TRACE(word);
    // The line break and indent keep `install` from matching inside `uninstall`, and the blank
    // after the word keeps it from matching `install-app`.
    const std::size_t at = help.find(fmt::format("\n  {} ", word), from);
    ASSERT_NE(at, std::string::npos) << help;
    // `at` is itself a line break, so the search for the end of the entry has to begin one
    // character later.
    const std::size_t end = help.find('\n', at + 1);
    // Only the start and end of the entry are compared, which leaves the width of the padding
    // between word and text open.
    EXPECT_TRUE(std::string_view(help).substr(at, end - at).ends_with(text)) << help;
    // Stays on the line break rather than passing it, because the next entry's pattern begins with
    // that same character.
    from = end;
  }
}

TEST(CommandLine, SubcommandHelpShowsItsTextAndUsage) {
  const struct {
    const char* line;
    const char* text;
    const char* usage;
  } cases[] = {
      {"send-cmd --help", "Sends a command via a Unix socket to the running `lumvik` daemon",
       "Usage: lumvik send-cmd [OPTIONS] [CMD...]"},
      {"query desktops --help", "Prints the native macOS Desktops / Spaces list across displays",
       "Usage: lumvik query desktops [OPTIONS]"},
      {"state cas --help",
       "Stores a value only if the key still holds what it was read as. Both values are JSON, or `-` for \"no "
       "value\": absent in `expected`, a removal in `value`",
       "Usage: lumvik state cas [OPTIONS] KEY EXPECTED VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse(c.line);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, ParseExit::Kind::Help);
    // Only the beginning is fixed, and what follows the usage line may change. The closing line
    // break makes the usage line match to its end, so an extra argument in it would fail.
    EXPECT_TRUE(parsed.error().text.starts_with(fmt::format("{}\n{}\n", c.text, c.usage))) << parsed.error().text;
  }
}

TEST(CommandLine, AnErrorIsItsMessageAndTheUsageOfTheSubcommandAtFault) {
  const struct {
    const char* line;
    const char* text;
  } cases[] = {
      {"bogus", "error: The following argument was not expected: bogus\nUsage: lumvik [OPTIONS] [SUBCOMMAND]\n"},
      {"query", "error: A subcommand is required\nUsage: lumvik query [OPTIONS] SUBCOMMAND\n"},
      {"state cas k 1", "error: VALUE is required\nUsage: lumvik state cas [OPTIONS] KEY EXPECTED VALUE\n"},
      {"subscribe json", "error: The following argument was not expected: json\nUsage: lumvik subscribe [OPTIONS]\n"},
      {"send-cmd -1",
       "error: The following argument was not expected: -1\nUsage: lumvik send-cmd [OPTIONS] [CMD...]\n"},
      // A word the grammar does not hold is named, also where an argument is missing as well.
      {"query bogus",
       "error: The following argument was not expected: bogus\nUsage: lumvik query [OPTIONS] SUBCOMMAND\n"},
      {"state get -x", "error: The following argument was not expected: -x\nUsage: lumvik state get [OPTIONS] KEY\n"},
      {"query --json",
       "error: The following argument was not expected: --json\nUsage: lumvik query [OPTIONS] SUBCOMMAND\n"},
      // The flag takes no value, whatever the value.
      {"query state --json=false",
       "error: The following argument was not expected: --json=false (--json takes no value)\n"
       "Usage: lumvik query state [OPTIONS]\n"},
      {"subscribe --json=true",
       "error: The following argument was not expected: --json=true (--json takes no value)\n"
       "Usage: lumvik subscribe [OPTIONS]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse(c.line);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, ParseExit::Kind::Error);
    // Unlike help, an error is compared in full, so any text added after the usage line fails
    // here.
    EXPECT_EQ(parsed.error().text, c.text);
  }
}

TEST(CommandLine, SubcommandWordsAndQueryTargets) {
  for (const char* line : {"launch", "install", "uninstall", "reinstall", "install-app", "uninstall-app", "start",
                           "stop", "restart", "showmenu", "send-cmd", "query active", "subscribe", "state get k"}) {
    SCOPED_TRACE(line);
    const auto parsed = parse(line);
    // The order matters: the optional inside the result may be looked at only once the result is
    // known to hold a value.
    ASSERT_TRUE(parsed.has_value() && parsed->subcommand.has_value());
    EXPECT_TRUE(std::string_view(line).starts_with(cli::subcommand_word(*parsed->subcommand)));
  }
  const std::pair<const char*, QueryTarget> targets[] = {
      {"query state", QueryTarget::State},
      {"query virtual-workspaces", QueryTarget::VirtualWorkspaces},
      {"query desktops", QueryTarget::Desktops},
      {"query active", QueryTarget::Active},
      {"query on-screen --json", QueryTarget::OnScreen},
  };
  for (const auto& [line, target] : targets) {
    SCOPED_TRACE(line);
    const auto parsed = parse(line);
    ASSERT_TRUE(parsed.has_value());
    // std::get throws if the line parsed to another subcommand, which fails the test.
    const auto& query = std::get<cli::SubCmd::Query>(parsed->subcommand->value);
    EXPECT_EQ(cli::query_target(query.kind), target);
  }
}

TEST(CommandLine, NoProgramNameParsesAsLaunch) {
  // An empty list must be accepted although it has no program name to skip. The comparison holds
  // only if the result is a value, equal to a default Lumvik.
  EXPECT_EQ(cli::parse_command_line(std::vector<std::string>{}), cli::Lumvik{});
}

}  // namespace command_line_test
}  // namespace
