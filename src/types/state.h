// The state records that the daemon reports to its clients: windows, native desktops,
// virtual workspaces and what is active.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/geometry.h"
#include "src/types/describe.h"
#include "src/types/frame.h"

namespace lumvik {

struct WindowState {
  WindowId window_id = 0;
  std::string bundle_id;
  std::string app_name;
  std::string title;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  bool focused = false;
  bool floating = false;
  std::optional<std::uint32_t> display_id;
  std::optional<Frame> frame;
  bool visible = false;
  // Column and row within the window's strip, both present or both absent.
  std::optional<std::uint32_t> column;
  std::optional<std::uint32_t> row;
  bool tabbed = false;

  bool operator==(const WindowState&) const = default;
};

constexpr auto describe(desc::type_t<WindowState>) {
  using W = WindowState;
  using desc::field;
  return desc::record<W>("WindowState", field("window_id", &W::window_id), field("bundle_id", &W::bundle_id),
                         field("app_name", &W::app_name), field("title", &W::title), field("role", &W::role),
                         field("subrole", &W::subrole), field("focused", &W::focused), field("floating", &W::floating),
                         field("display_id", &W::display_id), field("frame", &W::frame), field("visible", &W::visible),
                         field("column", &W::column), field("row", &W::row),
                         field("tabbed", &W::tabbed).with_default());
}

// The kind of a native Space; `Other` carries the platform's Space type number.
struct DesktopKindState {
  struct Desktop {
    bool operator==(const Desktop&) const = default;
  };
  struct Fullscreen {
    bool operator==(const Fullscreen&) const = default;
  };
  struct Other {
    std::int32_t type = 0;
    bool operator==(const Other&) const = default;
  };

  std::variant<Desktop, Fullscreen, Other> value;
  bool operator==(const DesktopKindState&) const = default;
};

constexpr auto describe(desc::type_t<DesktopKindState>) {
  using K = DesktopKindState;
  return desc::variants<K>("DesktopKindState", &K::value, desc::unit_variant<K::Desktop>("Desktop", "desktop"),
                           desc::unit_variant<K::Fullscreen>("Fullscreen", "fullscreen"),
                           desc::tuple_variant<K::Other>("Other", "other", &K::Other::type));
}

// One native desktop (a Space).
struct DesktopState {
  std::uint64_t space_id = 0;
  std::string uuid;
  std::uint32_t display_id = 0;
  // Counted from 1 among the ordinary desktops of the display; absent for other kinds.
  std::optional<std::uint32_t> number;
  // Position among all Spaces of the display, from 0.
  std::uint32_t space_index = 0;
  DesktopKindState kind;
  bool active = false;

  bool operator==(const DesktopState&) const = default;
};

LUMVIK_DESCRIBE_RECORD(DesktopState, space_id, uuid, display_id, number, space_index, kind, active)

// One virtual workspace (a row inside a native Space) with its windows.
struct VirtualWorkspaceState {
  std::uint32_t number = 0;
  std::uint64_t native_workspace_id = 0;
  bool active = false;
  bool shown = false;
  std::vector<WindowState> windows;

  bool operator==(const VirtualWorkspaceState&) const = default;
};

constexpr auto describe(desc::type_t<VirtualWorkspaceState>) {
  using V = VirtualWorkspaceState;
  using desc::field;
  return desc::record<V>("VirtualWorkspaceState", field("number", &V::number),
                         field("native_workspace_id", &V::native_workspace_id), field("active", &V::active),
                         field("shown", &V::shown).with_default(), field("windows", &V::windows));
}

// What is active and focused.
struct ActiveState {
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint64_t> native_workspace_id;
  std::optional<std::uint32_t> desktop_number;
  std::optional<std::uint32_t> virtual_workspace_number;
  std::optional<WindowId> focused_window_id;
  std::optional<std::string> focused_bundle_id;
  std::optional<std::string> focused_app_name;
  std::optional<std::string> focused_window_title;

  bool operator==(const ActiveState&) const = default;
};

constexpr auto describe(desc::type_t<ActiveState>) {
  using A = ActiveState;
  using desc::field;
  return desc::record<A>(
      "ActiveState", field("display_id", &A::display_id), field("native_workspace_id", &A::native_workspace_id),
      field("desktop_number", &A::desktop_number).with_default(),
      field("virtual_workspace_number", &A::virtual_workspace_number),
      field("focused_window_id", &A::focused_window_id), field("focused_bundle_id", &A::focused_bundle_id),
      field("focused_app_name", &A::focused_app_name), field("focused_window_title", &A::focused_window_title));
}

// The full state answer.
struct QueryState {
  // The layout version of this record; the daemon writes 1.
  std::uint32_t version = 1;
  // Seconds since the Unix epoch when the state was gathered.
  std::uint64_t timestamp = 0;
  ActiveState active;
  std::vector<VirtualWorkspaceState> virtual_workspaces;
  std::vector<DesktopState> desktops;

  bool operator==(const QueryState&) const = default;
};

constexpr auto describe(desc::type_t<QueryState>) {
  using Q = QueryState;
  using desc::field;
  return desc::record<Q>("QueryState", field("version", &Q::version), field("timestamp", &Q::timestamp),
                         field("active", &Q::active), field("virtual_workspaces", &Q::virtual_workspaces),
                         field("desktops", &Q::desktops).with_default());
}

}  // namespace lumvik
