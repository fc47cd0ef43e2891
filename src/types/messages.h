// The client-daemon messages: the client's requests, the daemon's answers and the state
// events streamed to subscribers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/geometry.h"
#include "src/types/box.h"
#include "src/types/commands.h"
#include "src/types/describe.h"
#include "src/types/script_value.h"
#include "src/types/state.h"
#include "src/types/window_set.h"

namespace lumvik {

// What a state query asks for.
enum class QueryTarget : std::uint8_t { State, VirtualWorkspaces, Desktops, Active, OnScreen };

// Pairs each enumerator with two strings: its C++ name and a lower-case, hyphenated spelling, so
// `OnScreen` goes with "OnScreen" and "on-screen". The parameter is unnamed because it carries no
// data; its type alone picks this overload among the describe functions.
constexpr auto describe(desc::type_t<QueryTarget>) {
  return desc::enumeration<QueryTarget>(
      "QueryTarget", desc::value(QueryTarget::State, "State", "state"),
      desc::value(QueryTarget::VirtualWorkspaces, "VirtualWorkspaces", "virtual-workspaces"),
      desc::value(QueryTarget::Desktops, "Desktops", "desktops"), desc::value(QueryTarget::Active, "Active", "active"),
      desc::value(QueryTarget::OnScreen, "OnScreen", "on-screen"));
}

// The one message type that the client sends to the daemon.
struct Request {
  struct Command {
    // The qualification is needed: inside this struct the plain name `Command` means the wrapper
    // itself, not the command type of the namespace.
    lumvik::Command command;
    bool operator==(const Command&) const = default;
  };
  struct Query {
    // Starts as State, so a Query built without a target asks for the full state.
    QueryTarget target = QueryTarget::State;
    bool operator==(const Query&) const = default;
  };
  // Has no members: holding this alternative is the whole message, and two of them always compare
  // equal.
  struct WindowSet {
    bool operator==(const WindowSet&) const = default;
  };
  // Has the same shape as Apply but is a type of its own, so the held alternative tells the two
  // apart. The same `ops` under WindowSetApply and under Apply make unequal requests.
  struct WindowSetApply {
    std::vector<LayoutOp> ops;
    bool operator==(const WindowSetApply&) const = default;
  };
  struct Apply {
    std::vector<LayoutOp> ops;
    bool operator==(const Apply&) const = default;
  };
  // Wraps either a read or a conditional write of one key. Equality reaches down to the stored
  // doubles, so a write that carries a Float NaN is unequal even to its own copy.
  struct ScriptState {
    ScriptStateRequest request;
    bool operator==(const ScriptState&) const = default;
  };
  struct Subscribe {
    bool operator==(const Subscribe&) const = default;
  };

  // Comparing two requests checks first which alternative each one holds and then its contents, so
  // Subscribe never equals WindowSet although both are empty.
  std::variant<Command, Query, WindowSet, WindowSetApply, Apply, ScriptState, Subscribe> value;
  bool operator==(const Request&) const = default;
};

// Alternatives without members are listed with unit_variant; those with one member use
// tuple_variant and a pointer to that member. The entries stand in the same order as the
// alternatives of `value`.
constexpr auto describe(desc::type_t<Request>) {
  using R = Request;
  using desc::tuple_variant;
  return desc::variants<R>(
      "Request", &R::value, tuple_variant<R::Command>("Command", "Command", &R::Command::command),
      tuple_variant<R::Query>("Query", "Query", &R::Query::target),
      desc::unit_variant<R::WindowSet>("WindowSet", "WindowSet"),
      tuple_variant<R::WindowSetApply>("WindowSetApply", "WindowSetApply", &R::WindowSetApply::ops),
      tuple_variant<R::Apply>("Apply", "Apply", &R::Apply::ops),
      tuple_variant<R::ScriptState>("ScriptState", "ScriptState", &R::ScriptState::request),
      desc::unit_variant<R::Subscribe>("Subscribe", "Subscribe"));
}

// The payload of Response::Query. Its alternatives match the enumerators of QueryTarget in name
// and order, but the types do not tie an answer to the target that was asked for, so a reader has
// to check which alternative is held.
struct QueryAnswer {
  struct State {
    // The box holds the record indirectly, which keeps the variant from having to be as large as a
    // whole QueryState.
    Box<QueryState> state;
    bool operator==(const State&) const = default;
  };
  struct VirtualWorkspaces {
    std::vector<VirtualWorkspaceState> workspaces;
    bool operator==(const VirtualWorkspaces&) const = default;
  };
  struct Desktops {
    std::vector<DesktopState> desktops;
    bool operator==(const Desktops&) const = default;
  };
  struct Active {
    ActiveState active;
    bool operator==(const Active&) const = default;
  };
  struct OnScreen {
    std::vector<WindowState> windows;
    bool operator==(const OnScreen&) const = default;
  };

  // An empty list still says which question it answers: Desktops without entries and OnScreen
  // without entries are different values.
  std::variant<State, VirtualWorkspaces, Desktops, Active, OnScreen> value;
  bool operator==(const QueryAnswer&) const = default;
};

// Each alternative wraps a single member, so tuple_variant serves for all of them and the member
// names `state`, `workspaces` and so on are not passed along.
constexpr auto describe(desc::type_t<QueryAnswer>) {
  using Q = QueryAnswer;
  using desc::tuple_variant;
  return desc::variants<Q>(
      "QueryAnswer", &Q::value, tuple_variant<Q::State>("State", "State", &Q::State::state),
      tuple_variant<Q::VirtualWorkspaces>("VirtualWorkspaces", "VirtualWorkspaces", &Q::VirtualWorkspaces::workspaces),
      tuple_variant<Q::Desktops>("Desktops", "Desktops", &Q::Desktops::desktops),
      tuple_variant<Q::Active>("Active", "Active", &Q::Active::active),
      tuple_variant<Q::OnScreen>("OnScreen", "OnScreen", &Q::OnScreen::windows));
}

// The outcome of one operation of a layout batch.
struct OpOutcome {
  struct Applied {
    bool operator==(const Applied&) const = default;
  };
  struct Refused {
    std::string reason;
    bool operator==(const Refused&) const = default;
  };

  // A default-constructed outcome holds Applied, the first alternative. Code that fills in
  // outcomes must therefore set Refused explicitly, or a refusal reads as success.
  std::variant<Applied, Refused> value;
  bool operator==(const OpOutcome&) const = default;
};

constexpr auto describe(desc::type_t<OpOutcome>) {
  using O = OpOutcome;
  return desc::variants<O>("OpOutcome", &O::value, desc::unit_variant<O::Applied>("Applied", "Applied"),
                           desc::tuple_variant<O::Refused>("Refused", "Refused", &O::Refused::reason));
}

// The daemon's one answer to a request that expects one.
struct Response {
  struct Query {
    QueryAnswer answer;
    bool operator==(const Query&) const = default;
  };
  struct WindowSet {
    // Qualified because `WindowSet` alone would name the enclosing struct, which cannot contain
    // itself.
    Box<lumvik::WindowSet> set;
    bool operator==(const WindowSet&) const = default;
  };
  // A write whose precondition fails is reported here, as a WriteOutcome::Conflict with the value
  // the key holds, and so has a form separate from Error.
  struct ScriptState {
    ScriptStateReply reply;
    bool operator==(const ScriptState&) const = default;
  };
  // The name does not mean that the whole batch took effect. Refusals sit inside `outcomes`, for
  // instance one Applied followed by one Refused, so a caller has to look at each element.
  struct Applied {
    std::vector<OpOutcome> outcomes;
    bool operator==(const Applied&) const = default;
  };
  // Carries text only; there is no code for a client to branch on.
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<Query, WindowSet, ScriptState, Applied, Error> value;
  bool operator==(const Response&) const = default;
};

// The two strings of each entry are the same here, unlike those of StateEvent, whose second
// strings are in snake case.
constexpr auto describe(desc::type_t<Response>) {
  using R = Response;
  using desc::tuple_variant;
  return desc::variants<R>("Response", &R::value, tuple_variant<R::Query>("Query", "Query", &R::Query::answer),
                           tuple_variant<R::WindowSet>("WindowSet", "WindowSet", &R::WindowSet::set),
                           tuple_variant<R::ScriptState>("ScriptState", "ScriptState", &R::ScriptState::reply),
                           tuple_variant<R::Applied>("Applied", "Applied", &R::Applied::outcomes),
                           tuple_variant<R::Error>("Error", "Error", &R::Error::message));
}

// One state change sent to subscribers.
struct StateEvent {
  // Carries a whole ActiveState, so a subscriber gets the display, desktop and focused window
  // along with the workspace number.
  struct VirtualWorkspaceChanged {
    ActiveState active;
    bool operator==(const VirtualWorkspaceChanged&) const = default;
  };
  struct WindowsChanged {
    // Separate from `active.virtual_workspace_number`, so the event can name a workspace other
    // than the active one, or none.
    std::optional<std::uint32_t> virtual_workspace_number;
    ActiveState active;
    bool operator==(const WindowsChanged&) const = default;
  };
  // Each member is optional, so the event can also be sent with nothing filled in, and an absent
  // title stays distinct from an empty one.
  struct WindowFocused {
    std::optional<WindowId> window_id;
    std::optional<std::string> bundle_id;
    std::optional<std::string> title;
    std::optional<std::uint32_t> virtual_workspace_number;
    bool operator==(const WindowFocused&) const = default;
  };
  struct OnScreenChanged {
    std::vector<WindowState> windows;
    ActiveState active;
    bool operator==(const OnScreenChanged&) const = default;
  };
  // Unlike in WindowFocused, the id and title are plain values and cannot be left absent. The id
  // starts at 0 and has to be filled in by whoever builds the event.
  struct WindowTitleChanged {
    WindowId window_id = 0;
    std::string title;
    bool operator==(const WindowTitleChanged&) const = default;
  };
  struct DisplayChanged {
    // Absent and 0 are different values here, so test for presence before reading the number.
    std::optional<std::uint32_t> display_id;
    bool operator==(const DisplayChanged&) const = default;
  };
  struct DesktopsChanged {
    std::vector<DesktopState> desktops;
    ActiveState active;
    bool operator==(const DesktopsChanged&) const = default;
  };

  // Alternatives are told apart by type, not by shape: OnScreenChanged and DesktopsChanged each
  // pair a list with an ActiveState, yet never compare equal.
  std::variant<VirtualWorkspaceChanged, WindowsChanged, WindowFocused, OnScreenChanged, WindowTitleChanged,
               DisplayChanged, DesktopsChanged>
      value;
  bool operator==(const StateEvent&) const = default;
};

// Uses struct_variant throughout, so every member is listed under its own name, even the single
// `display_id` of DisplayChanged. A member added to an event needs its own field entry here to be
// part of the description.
constexpr auto describe(desc::type_t<StateEvent>) {
  using E = StateEvent;
  using desc::field;
  using desc::struct_variant;
  return desc::variants<E>(
      "StateEvent", &E::value,
      struct_variant<E::VirtualWorkspaceChanged>("VirtualWorkspaceChanged", "virtual_workspace_changed",
                                                 field("active", &E::VirtualWorkspaceChanged::active)),
      struct_variant<E::WindowsChanged>("WindowsChanged", "windows_changed",
                                        field("virtual_workspace_number", &E::WindowsChanged::virtual_workspace_number),
                                        field("active", &E::WindowsChanged::active)),
      struct_variant<E::WindowFocused>(
          "WindowFocused", "window_focused", field("window_id", &E::WindowFocused::window_id),
          field("bundle_id", &E::WindowFocused::bundle_id), field("title", &E::WindowFocused::title),
          field("virtual_workspace_number", &E::WindowFocused::virtual_workspace_number)),
      struct_variant<E::OnScreenChanged>("OnScreenChanged", "on_screen_changed",
                                         field("windows", &E::OnScreenChanged::windows),
                                         field("active", &E::OnScreenChanged::active)),
      struct_variant<E::WindowTitleChanged>("WindowTitleChanged", "window_title_changed",
                                            field("window_id", &E::WindowTitleChanged::window_id),
                                            field("title", &E::WindowTitleChanged::title)),
      struct_variant<E::DisplayChanged>("DisplayChanged", "display_changed",
                                        field("display_id", &E::DisplayChanged::display_id)),
      struct_variant<E::DesktopsChanged>("DesktopsChanged", "desktops_changed",
                                         field("desktops", &E::DesktopsChanged::desktops),
                                         field("active", &E::DesktopsChanged::active)));
}

}  // namespace lumvik
