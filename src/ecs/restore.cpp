#include "src/ecs/restore.h"

#include <type_traits>

namespace lumvik {

namespace {

void add_key(std::set<SavedWindowKey>& index, const SavedWindow& window) {
  index.insert(SavedWindowKey{window.bundle_id, window.window_id, window.pid});
}

void add_keys(std::set<SavedWindowKey>& index, const std::vector<SavedWindow>& windows) {
  for (const SavedWindow& window : windows) add_key(index, window);
}

void add_column(std::set<SavedWindowKey>& index, const SavedColumn& column) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, SavedColumn::Tabs>) {
          add_keys(index, value.windows);
        } else if constexpr (std::is_same_v<T, SavedColumn::Stack>) {
          for (const SavedStackCell& row : value.rows) {
            if (const auto* single = std::get_if<SavedStackCell::Single>(&row.value)) {
              add_key(index, single->window);
            } else {
              add_keys(index, std::get<SavedStackCell::Tabs>(row.value).windows);
            }
          }
        } else {
          add_key(index, value.window);
        }
      },
      column.value);
}

}  // namespace

std::set<SavedWindowKey> index_saved_windows(const std::vector<SavedWorkspace>& workspaces) {
  std::set<SavedWindowKey> index;
  for (const SavedWorkspace& workspace : workspaces) {
    for (const SavedStrip& strip : workspace.strips) {
      for (const SavedColumn& column : strip.columns) add_column(index, column);
    }
  }
  return index;
}

}  // namespace lumvik
