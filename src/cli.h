// The executable's command line: the subcommands, their arguments, and what a parse yields.
//
//   lumvik [SUBCOMMAND]            no subcommand means `launch`
//   lumvik send-cmd [CMD...]       command words, read later by parse_command_words
//   lumvik query <KIND> [--json]   state | virtual-workspaces | desktops | active | on-screen
//   lumvik state get KEY | set KEY VALUE | remove KEY | cas KEY EXPECTED VALUE
//
// Every type prints its diagnostic text (`fmt::format("{}", lumvik)`), e.g.
// `Lumvik { subcommand: Some(Query(OnScreen { json: true })) }`.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/types/describe.h"
#include "src/types/messages.h"

namespace lumvik::cli {

// The kind of `query`. Its index in `value` is the index of the same kind in QueryTarget.
// `json` is accepted on every kind and changes nothing: the client always prints JSON.
struct QueryCmd {
  struct State {
    bool json = false;
    bool operator==(const State&) const = default;
  };
  struct VirtualWorkspaces {
    bool json = false;
    bool operator==(const VirtualWorkspaces&) const = default;
  };
  struct Desktops {
    bool json = false;
    bool operator==(const Desktops&) const = default;
  };
  struct Active {
    bool json = false;
    bool operator==(const Active&) const = default;
  };
  struct OnScreen {
    bool json = false;
    bool operator==(const OnScreen&) const = default;
  };

  // Initialised explicitly: GCC 12 cannot default-construct a variant whose first alternative,
  // nested in the class that holds the variant, has a default member initializer.
  std::variant<State, VirtualWorkspaces, Desktops, Active, OnScreen> value = State{};
  bool operator==(const QueryCmd&) const = default;
};

QueryTarget query_target(const QueryCmd& query);

// An operation on the script state store. Every field is the argument as typed: reading
// `value` and `expected` as JSON (and "-" in `cas` as no value) is the client's business.
struct StateCmd {
  struct Get {
    std::string key;
    bool operator==(const Get&) const = default;
  };
  struct Set {
    std::string key;
    std::string value;
    bool operator==(const Set&) const = default;
  };
  struct Remove {
    std::string key;
    bool operator==(const Remove&) const = default;
  };
  struct Cas {
    std::string key;
    std::string expected;
    std::string value;
    bool operator==(const Cas&) const = default;
  };

  std::variant<Get, Set, Remove, Cas> value;
  bool operator==(const StateCmd&) const = default;
};

// One variant per subcommand, in the order of the help listing.
struct SubCmd {
  struct Launch {
    bool operator==(const Launch&) const = default;
  };
  struct Install {
    bool operator==(const Install&) const = default;
  };
  struct Uninstall {
    bool operator==(const Uninstall&) const = default;
  };
  struct Reinstall {
    bool operator==(const Reinstall&) const = default;
  };
  struct InstallApp {
    bool operator==(const InstallApp&) const = default;
  };
  struct UninstallApp {
    bool operator==(const UninstallApp&) const = default;
  };
  struct Start {
    bool operator==(const Start&) const = default;
  };
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  struct Restart {
    bool operator==(const Restart&) const = default;
  };
  struct Showmenu {
    bool operator==(const Showmenu&) const = default;
  };
  // The command words in the order given; possibly none.
  struct SendCmd {
    std::vector<std::string> cmd;
    bool operator==(const SendCmd&) const = default;
  };
  struct Query {
    QueryCmd kind;
    bool operator==(const Query&) const = default;
  };
  struct Subscribe {
    bool json = false;
    bool operator==(const Subscribe&) const = default;
  };
  struct State {
    StateCmd operation;
    bool operator==(const State&) const = default;
  };

  std::variant<Launch, Install, Uninstall, Reinstall, InstallApp, UninstallApp, Start, Stop, Restart, Showmenu, SendCmd,
               Query, Subscribe, State>
      value;
  bool operator==(const SubCmd&) const = default;
};

// The subcommand's word on the command line ("send-cmd", "install-app", ...).
std::string_view subcommand_word(const SubCmd& subcommand);

// A parsed command line. No subcommand means `launch`.
struct Lumvik {
  std::optional<SubCmd> subcommand;
  bool operator==(const Lumvik&) const = default;
};

// A command line that asks for something other than a run: help or the version (print `text`
// on standard output, exit status 0), or an error (print `text`, the parser's message and the
// usage line of the subcommand at fault, on standard error, exit status 2).
struct ParseExit {
  enum class Kind { Help, Version, Error };

  Kind kind = Kind::Error;
  std::string text;

  int exit_status() const { return kind == Kind::Error ? 2 : 0; }
  bool operator==(const ParseExit&) const = default;
};

// Parses the process's arguments, program name first. After `send-cmd`, the first argument
// that does not begin with "-" and every argument after it are command words, whatever they
// look like; before it, "-h"/"--help" asks for help, "--" ends the options (and is no word),
// and any other argument beginning with "-" is an error.
std::expected<Lumvik, ParseExit> parse_command_line(std::span<const std::string> args);

constexpr auto describe(desc::type_t<QueryCmd>) {
  using Q = QueryCmd;
  using desc::field;
  using desc::struct_variant;
  return desc::variants<Q>("QueryCmd", &Q::value,
                           struct_variant<Q::State>("State", "state", field("json", &Q::State::json)),
                           struct_variant<Q::VirtualWorkspaces>("VirtualWorkspaces", "virtual-workspaces",
                                                                field("json", &Q::VirtualWorkspaces::json)),
                           struct_variant<Q::Desktops>("Desktops", "desktops", field("json", &Q::Desktops::json)),
                           struct_variant<Q::Active>("Active", "active", field("json", &Q::Active::json)),
                           struct_variant<Q::OnScreen>("OnScreen", "on-screen", field("json", &Q::OnScreen::json)));
}

constexpr auto describe(desc::type_t<StateCmd>) {
  using S = StateCmd;
  using desc::field;
  using desc::struct_variant;
  return desc::variants<S>(
      "StateCmd", &S::value, struct_variant<S::Get>("Get", "get", field("key", &S::Get::key)),
      struct_variant<S::Set>("Set", "set", field("key", &S::Set::key), field("value", &S::Set::value)),
      struct_variant<S::Remove>("Remove", "remove", field("key", &S::Remove::key)),
      struct_variant<S::Cas>("Cas", "cas", field("key", &S::Cas::key), field("expected", &S::Cas::expected),
                             field("value", &S::Cas::value)));
}

constexpr auto describe(desc::type_t<SubCmd>) {
  using S = SubCmd;
  using desc::unit_variant;
  return desc::variants<S>(
      "SubCmd", &S::value, unit_variant<S::Launch>("Launch", "launch"), unit_variant<S::Install>("Install", "install"),
      unit_variant<S::Uninstall>("Uninstall", "uninstall"), unit_variant<S::Reinstall>("Reinstall", "reinstall"),
      unit_variant<S::InstallApp>("InstallApp", "install-app"),
      unit_variant<S::UninstallApp>("UninstallApp", "uninstall-app"), unit_variant<S::Start>("Start", "start"),
      unit_variant<S::Stop>("Stop", "stop"), unit_variant<S::Restart>("Restart", "restart"),
      unit_variant<S::Showmenu>("Showmenu", "showmenu"),
      desc::struct_variant<S::SendCmd>("SendCmd", "send-cmd", desc::field("cmd", &S::SendCmd::cmd)),
      desc::tuple_variant<S::Query>("Query", "query", &S::Query::kind),
      desc::struct_variant<S::Subscribe>("Subscribe", "subscribe", desc::field("json", &S::Subscribe::json)),
      desc::tuple_variant<S::State>("State", "state", &S::State::operation));
}

LUMVIK_DESCRIBE_RECORD(Lumvik, subcommand)

}  // namespace lumvik::cli
