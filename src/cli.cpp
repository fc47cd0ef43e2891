#include "src/cli.h"

#include <array>
#include <cstddef>
#include <utility>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "src/version.h"

namespace lumvik::cli {
namespace {

constexpr std::string_view kProgram = "lumvik";
constexpr std::string_view kAbout = "A sliding, tiling window manager for MacOS.";
constexpr std::string_view kSendCmd = "send-cmd";

struct Entry {
  std::string_view word;
  std::string_view help;
};

// In the order of SubCmd's variants.
constexpr std::array<Entry, 14> kSubcommands{{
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
    {kSendCmd, "Sends a command via a Unix socket to the running `lumvik` daemon"},
    {"query", "Queries structured state from the running daemon"},
    {"subscribe", "Subscribes to structured state events from the running daemon"},
    {"state", "Reads and writes the script state store, the same one `lumvik.state` gives a Lua script"},
}};

// In the order of QueryCmd's variants.
constexpr std::array<Entry, 5> kQueryKinds{{
    {"state", "Prints the complete state document"},
    {"virtual-workspaces", "Prints the virtual workspace list"},
    {"desktops", "Prints the native macOS Desktops / Spaces list across displays"},
    {"active", "Prints the active focus/workspace state"},
    {"on-screen", "Prints the windows currently visible on screen, slivers excluded"},
}};

// In the order of StateCmd's variants.
constexpr std::array<Entry, 4> kStateOperations{{
    {"get", "Prints the value stored under a key, or `null`"},
    {"set", "Stores a value, given as JSON"},
    {"remove", "Removes a key"},
    {"cas",
     "Stores a value only if the key still holds what it was read as. Both values are JSON, or `-` for \"no value\": "
     "absent in `expected`, a removal in `value`"},
}};

static_assert(kSubcommands.size() == std::variant_size_v<decltype(SubCmd::value)>);
static_assert(kQueryKinds.size() == std::variant_size_v<decltype(QueryCmd::value)>);
static_assert(kStateOperations.size() == std::variant_size_v<decltype(StateCmd::value)>);
static_assert(static_cast<std::size_t>(QueryTarget::OnScreen) + 1 == kQueryKinds.size());

constexpr std::string_view kJsonFlag = "--json";
constexpr std::string_view kJsonHelp = "Accepted for compatibility: the output is always JSON";

std::string text(std::string_view view) { return std::string(view); }

// The grammar declared to CLI11, with the variables that its options fill.
class Grammar {
 public:
  Grammar() : app_(text(kAbout), text(kProgram)) {
    app_.set_version_flag("-V,--version", fmt::format("{} {}", kProgram, kVersion));
    app_.require_subcommand(0, 1);
    for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
      subcommands_[i] = app_.add_subcommand(text(kSubcommands[i].word), text(kSubcommands[i].help));
    }
    sub(kSendCmd)
        ->add_option("CMD", cmd_,
                     "The command words, e.g. `window focus east`. From the first word on, every argument is a word; "
                     "put `--` before a first word that begins with `-`")
        ->type_name("");
    sub("subscribe")->add_flag(text(kJsonFlag), subscribe_json_, text(kJsonHelp));

    CLI::App* query = sub("query");
    query->require_subcommand(1);
    for (std::size_t i = 0; i < kQueryKinds.size(); ++i) {
      query_kinds_[i] = query->add_subcommand(text(kQueryKinds[i].word), text(kQueryKinds[i].help));
      query_kinds_[i]->add_flag(text(kJsonFlag), query_json_[i], text(kJsonHelp));
    }

    CLI::App* state = sub("state");
    state->require_subcommand(1);
    for (std::size_t i = 0; i < kStateOperations.size(); ++i) {
      state_operations_[i] = state->add_subcommand(text(kStateOperations[i].word), text(kStateOperations[i].help));
    }
    const auto positional = [](CLI::App* op, const char* name, std::string& into, std::string_view help) {
      op->add_option(name, into, text(help))->required()->type_name("");
    };
    const auto& [get, set, remove, cas] = state_operations_;
    for (CLI::App* op : {get, set, remove, cas}) positional(op, "KEY", key_, "The key");
    positional(set, "VALUE", value_, "The value, as JSON");
    positional(cas, "EXPECTED", expected_, "The value the key must hold, as JSON, or `-` for no value");
    positional(cas, "VALUE", value_, "The new value, as JSON, or `-` to remove the key");
  }

  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  // Parses `args` (the program name first) with CLI11.
  std::expected<Lumvik, ParseExit> parse(std::span<const std::string> args) {
    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> reversed;
    for (std::size_t i = args.size(); i > 1; --i) reversed.push_back(args[i - 1]);
    try {
      app_.parse(std::move(reversed));
    } catch (const CLI::CallForHelp&) {
      return std::unexpected(ParseExit{ParseExit::Kind::Help, app_.help()});
    } catch (const CLI::CallForVersion& version) {
      return std::unexpected(ParseExit{ParseExit::Kind::Version, fmt::format("{}\n", version.what())});
    } catch (const CLI::RequiredError& error) {
      // CLI11 checks for missing arguments before words it does not know; the unknown word
      // is what went wrong ("query bogus", "state get -x").
      const std::vector<std::string> extras = app_.remaining(true);
      return std::unexpected(error_exit(extras.empty() ? error.what() : CLI::ExtrasError(extras).what()));
    } catch (const CLI::ParseError& error) {
      return std::unexpected(error_exit(error.what()));
    }
    if (auto valued = valued_flag(args)) {
      return std::unexpected(error_exit(fmt::format(
          "{} ({} takes no value)", CLI::ExtrasError(std::vector<std::string>{*valued}).what(), kJsonFlag)));
    }
    return result();
  }

  // The help of `send-cmd`.
  std::string send_cmd_help() const { return sub(kSendCmd)->help(text(kProgram)); }

  // An error: the message, then the usage line of the deepest subcommand that was reached.
  ParseExit error_exit(std::string_view message) const {
    const CLI::App* at = &app_;
    std::string name = at->get_name();
    while (!at->get_subcommands().empty()) {
      at = at->get_subcommands().front();
      name += " " + at->get_name();
    }
    return ParseExit{ParseExit::Kind::Error,
                     fmt::format("error: {}\n{}", message, CLI::Formatter().make_usage(at, name))};
  }

 private:
  // An argument "--json=<value>" before the end of the options: CLI11 takes a value for a flag,
  // but the flag has none (every other option is unknown to CLI11 and refused by it).
  static std::optional<std::string> valued_flag(std::span<const std::string> args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--") break;
      if (args[i].starts_with(kJsonFlag) && args[i].size() > kJsonFlag.size() && args[i][kJsonFlag.size()] == '=') {
        return args[i];
      }
    }
    return std::nullopt;
  }

  CLI::App* sub(std::string_view word) const {
    for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
      if (kSubcommands[i].word == word) return subcommands_[i];
    }
    return nullptr;
  }

  // The index of the one parsed subcommand among `subs`, or `subs.size()` when none was.
  template <std::size_t N>
  static std::size_t chosen(const std::array<CLI::App*, N>& subs) {
    for (std::size_t i = 0; i < N; ++i) {
      if (subs[i]->parsed()) return i;
    }
    return N;
  }

  // A variant holding its value-initialized alternative number `index` (< the variant's size).
  template <class V>
  static V alternative(std::size_t index) {
    std::optional<V> v;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (v.emplace(std::in_place_index<I>, std::variant_alternative_t<I, V>{}), true) : false) ||
             ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return *std::move(v);
  }

  Lumvik result() const {
    const std::size_t index = chosen(subcommands_);
    if (index == subcommands_.size()) return Lumvik{};
    SubCmd subcommand{alternative<decltype(SubCmd::value)>(index)};
    if (auto* send = std::get_if<SubCmd::SendCmd>(&subcommand.value)) send->cmd = cmd_;
    if (auto* subscribe = std::get_if<SubCmd::Subscribe>(&subcommand.value)) subscribe->json = subscribe_json_;
    if (auto* query = std::get_if<SubCmd::Query>(&subcommand.value)) {
      const std::size_t kind = chosen(query_kinds_);
      query->kind.value = alternative<decltype(QueryCmd::value)>(kind);
      std::visit([&](auto& k) { k.json = query_json_[kind]; }, query->kind.value);
    }
    if (auto* state = std::get_if<SubCmd::State>(&subcommand.value)) {
      state->operation.value = alternative<decltype(StateCmd::value)>(chosen(state_operations_));
      std::visit(
          [&](auto& op) {
            op.key = key_;
            if constexpr (requires { op.value; }) op.value = value_;
            if constexpr (requires { op.expected; }) op.expected = expected_;
          },
          state->operation.value);
    }
    return Lumvik{std::move(subcommand)};
  }

  CLI::App app_;
  std::array<CLI::App*, kSubcommands.size()> subcommands_{};
  std::array<CLI::App*, kQueryKinds.size()> query_kinds_{};
  std::array<CLI::App*, kStateOperations.size()> state_operations_{};

  std::vector<std::string> cmd_;
  bool subscribe_json_ = false;
  std::array<bool, kQueryKinds.size()> query_json_{};
  std::string key_;
  std::string value_;
  std::string expected_;
};

// The position of `send-cmd` when it is the subcommand word: the first argument that does not
// begin with "-" (the program's own options take no values, and CLI11 still reads a subcommand
// after "--").
std::optional<std::size_t> send_cmd_position(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.starts_with('-')) continue;
    if (arg == kSendCmd) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

// The arguments after `send-cmd`. Before the first word an argument beginning with "-" is an
// option: help, the end of the options ("--"), or an error. From the first word on, every
// argument is a word.
std::expected<std::vector<std::string>, ParseExit> read_command_words(std::span<const std::string> tail,
                                                                      const Grammar& grammar) {
  std::vector<std::string> words;
  bool options_ended = false;
  for (const std::string& arg : tail) {
    if (words.empty() && !options_ended && arg.starts_with('-')) {
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      if (arg == "-h" || arg == "--help")
        return std::unexpected(ParseExit{ParseExit::Kind::Help, grammar.send_cmd_help()});
      return std::unexpected(grammar.error_exit(CLI::ExtrasError(std::vector<std::string>{arg}).what()));
    }
    words.push_back(arg);
  }
  return words;
}

}  // namespace

QueryTarget query_target(const QueryCmd& query) { return static_cast<QueryTarget>(query.value.index()); }

std::string_view subcommand_word(const SubCmd& subcommand) { return kSubcommands.at(subcommand.value.index()).word; }

std::expected<Lumvik, ParseExit> parse_command_line(std::span<const std::string> args) {
  Grammar grammar;
  const auto split = send_cmd_position(args);
  if (!split) return grammar.parse(args);
  // CLI11 reads the program's options and the word itself; the words are ours to read.
  auto parsed = grammar.parse(args.first(*split + 1));
  if (!parsed) return parsed;
  auto words = read_command_words(args.subspan(*split + 1), grammar);
  if (!words) return std::unexpected(std::move(words).error());
  return Lumvik{SubCmd{SubCmd::SendCmd{*std::move(words)}}};
}

}  // namespace lumvik::cli
