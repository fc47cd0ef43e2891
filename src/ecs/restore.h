// Session restore: the saved session's records, the trigger that starts the restore, and the
// resource present while it runs. The records are plain values: a snapshot shares nothing
// with the world.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "ecs/time.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"

namespace lumvik {

// Entity-less trigger: restore the saved session (sent once, at the end of start-up).
struct RestoreRequest {};

// A rectangle by its smaller and larger corners, in global points.
struct SavedRect {
  std::int32_t min_x = 0;
  std::int32_t min_y = 0;
  std::int32_t max_x = 0;
  std::int32_t max_y = 0;
  bool operator==(const SavedRect&) const = default;
};

// One window as it was saved.
struct SavedWindow {
  WindowId window_id = 0;
  std::int32_t pid = 0;
  ProcessSerialNumber psn;
  std::string bundle_id;
  std::string title;
  std::string identifier;
  std::string role;
  std::string subrole;
  std::optional<double> width_ratio;
  bool operator==(const SavedWindow&) const = default;
};

// One row of a saved stack: a window, or a tab group occupying the row.
struct SavedStackCell {
  struct Single {
    SavedWindow window;
    bool operator==(const Single&) const = default;
  };
  struct Tabs {
    std::vector<SavedWindow> windows;
    bool operator==(const Tabs&) const = default;
  };
  std::variant<Single, Tabs> value;
  bool operator==(const SavedStackCell&) const = default;
};

// One saved column.
struct SavedColumn {
  struct Single {
    SavedWindow window;
    bool operator==(const Single&) const = default;
  };
  // The rows, and the window shown while the stack was in tabbed display.
  struct Stack {
    std::vector<SavedStackCell> rows;
    std::optional<SavedWindow> shown;
    bool operator==(const Stack&) const = default;
  };
  struct Tabs {
    std::vector<SavedWindow> windows;
    bool operator==(const Tabs&) const = default;
  };
  struct Fullscreen {
    SavedWindow window;
    bool operator==(const Fullscreen&) const = default;
  };
  std::variant<Single, Stack, Tabs, Fullscreen> value;
  bool operator==(const SavedColumn&) const = default;
};

// One virtual row of a saved workspace.
struct SavedStrip {
  std::uint32_t virtual_index = 0;
  std::vector<SavedColumn> columns;
  bool operator==(const SavedStrip&) const = default;
};

// A saved workspace (a native Space) with its rows.
struct SavedWorkspace {
  std::uint64_t workspace_id = 0;
  std::optional<DisplayId> display_id;
  std::optional<std::uint32_t> active_virtual_index;
  std::vector<SavedStrip> strips;
  bool operator==(const SavedWorkspace&) const = default;
};

// Calls `fn` with every window a saved column lists: a stack's rows (a tab-group row with all
// its members), then, when `with_shown`, the window a tabbed stack showed. `Column` is
// `SavedColumn` or `const SavedColumn`.
template <class Column, class Fn>
void for_each_column_window(Column& column, bool with_shown, Fn&& fn) {
  std::visit(
      [&](auto& value) {
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, SavedColumn::Tabs>) {
          for (auto& window : value.windows) fn(window);
        } else if constexpr (std::is_same_v<T, SavedColumn::Stack>) {
          for (auto& row : value.rows) {
            std::visit(
                [&](auto& cell) {
                  using C = std::remove_cvref_t<decltype(cell)>;
                  if constexpr (std::is_same_v<C, SavedStackCell::Single>) {
                    fn(cell.window);
                  } else {
                    for (auto& window : cell.windows) fn(window);
                  }
                },
                row.value);
          }
          if (with_shown && value.shown) fn(*value.shown);
        } else {
          fn(value.window);
        }
      },
      column.value);
}

// The same for every column of every row of `workspaces` (a range of `SavedWorkspace`).
template <class Workspaces, class Fn>
void for_each_saved_window(Workspaces& workspaces, bool with_shown, Fn&& fn) {
  for (auto& workspace : workspaces) {
    for (auto& strip : workspace.strips) {
      for (auto& column : strip.columns) for_each_column_window(column, with_shown, fn);
    }
  }
}

// A display as it was connected.
struct SavedDisplay {
  DisplayId display_id = 0;
  SavedRect bounds;
  bool active = false;
  std::vector<std::uint64_t> workspace_ids;
  std::optional<std::string> uuid;
  bool operator==(const SavedDisplay&) const = default;
};

// The saved session (a resource when a snapshot was read at start-up).
struct LumvikState {
  std::uint32_t version = 3;
  std::uint64_t timestamp = 0;
  std::optional<DisplayId> active_display_id;
  std::vector<SavedDisplay> displays;
  std::vector<SavedWorkspace> workspaces;
  bool operator==(const LumvikState&) const = default;
};

// What identifies a saved window: its application's bundle id, its id and its process id.
struct SavedWindowKey {
  std::string bundle_id;
  WindowId window_id = 0;
  std::int32_t pid = 0;
  auto operator<=>(const SavedWindowKey&) const = default;
};

// The keys of every window of every column of every workspace (the shown window of a stack
// is one of its rows and adds nothing).
std::set<SavedWindowKey> index_saved_windows(const std::vector<SavedWorkspace>& workspaces);

// Present while a saved session is being restored: the state applied, the grace period, the
// keys of its windows and whether a display setup made it.
struct SessionRestore {
  LumvikState state;
  ecs::Timer timer;
  std::set<SavedWindowKey> index;
  bool from_display_setup = false;
};

}  // namespace lumvik
