// The window set: the daemon's nested picture of the layout (displays, virtual workspaces,
// columns and windows), answered to a window-set request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/geometry.h"
#include "src/types/box.h"
#include "src/types/commands.h"
#include "src/types/describe.h"
#include "src/types/frame.h"

namespace lumvik {

enum class ColumnKind : std::uint8_t { Single, Stack, Tabs, Fullscreen };

constexpr auto describe(desc::type_t<ColumnKind>) {
  return desc::enumeration<ColumnKind>("ColumnKind", desc::value(ColumnKind::Single, "Single", "single"),
                                       desc::value(ColumnKind::Stack, "Stack", "stack"),
                                       desc::value(ColumnKind::Tabs, "Tabs", "tabs"),
                                       desc::value(ColumnKind::Fullscreen, "Fullscreen", "fullscreen"));
}

// One window of a window set.
struct WindowRec {
  WindowId id = 0;
  std::string app_name;
  std::string bundle_id;
  std::string title;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<Frame> frame;
  bool floating = false;
  bool managed = false;
  bool visible = false;
  bool focused = false;

  bool operator==(const WindowRec&) const = default;
};

LUMVIK_DESCRIBE_RECORD(WindowRec, id, app_name, bundle_id, title, role, subrole, frame, floating, managed, visible,
                       focused)

// One column of a strip; `selected` is the position of its selected window in `windows`.
struct ColumnSet {
  ColumnKind kind = ColumnKind::Single;
  double width_ratio = 0.0;
  std::uint64_t selected = 0;
  SharedList<WindowRec> windows;

  bool operator==(const ColumnSet&) const = default;
};

constexpr auto describe(desc::type_t<ColumnSet>) {
  using C = ColumnSet;
  using desc::field;
  return desc::record<C>("ColumnSet", field("kind", &C::kind), field("width_ratio", &C::width_ratio),
                         field("selected", &C::selected).expecting_as("usize"), field("windows", &C::windows));
}

// One virtual workspace of a display.
struct WorkspaceSet {
  std::uint32_t number = 0;
  std::uint64_t native_id = 0;
  bool active = false;
  SharedList<ColumnSet> columns;
  SharedList<WindowRec> floating;

  bool operator==(const WorkspaceSet&) const = default;
};

LUMVIK_DESCRIBE_RECORD(WorkspaceSet, number, native_id, active, columns, floating)

struct DisplaySet {
  std::uint32_t id = 0;
  Frame frame;
  bool active = false;
  SharedList<WorkspaceSet> workspaces;

  bool operator==(const DisplaySet&) const = default;
};

LUMVIK_DESCRIBE_RECORD(DisplaySet, id, frame, active, workspaces)

// One link of a chain of layout operations: the operation and the node before it.
struct OpNode {
  LayoutOp op;
  std::optional<Box<OpNode>> prev;

  bool operator==(const OpNode&) const = default;
};

LUMVIK_DESCRIBE_RECORD(OpNode, op, prev)

struct WindowSet {
  SharedList<DisplaySet> displays;
  std::optional<WindowId> focused;
  // Layout operations recorded with the set; kept in memory only, never sent.
  std::optional<Box<OpNode>> ops;

  bool operator==(const WindowSet&) const = default;
};

constexpr auto describe(desc::type_t<WindowSet>) {
  using W = WindowSet;
  using desc::field;
  return desc::record<W>("WindowSet", field("displays", &W::displays), field("focused", &W::focused),
                         field("ops", &W::ops).memory_only());
}

}  // namespace lumvik
