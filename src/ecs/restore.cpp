/*
 * Flattens saved workspaces into an ordered set of window keys; windows with the same key collapse
 * into one entry.
 */
#include "src/ecs/restore.h"

namespace lumvik {

std::set<SavedWindowKey> index_saved_windows(const std::vector<SavedWorkspace>& workspaces) {
  std::set<SavedWindowKey> index;
  for_each_saved_window(workspaces, false, [&](const SavedWindow& window) {
    index.insert(SavedWindowKey{window.bundle_id, window.window_id, window.pid});
  });
  return index;
}

}  // namespace lumvik
