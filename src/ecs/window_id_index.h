// Window entities by the id their window reports.
#pragma once

#include <optional>
#include <unordered_map>

#include "src/ecs/params.h"

namespace lumvik {

// Built in one pass over the window query: for each id the first entity in query order, the one
// find_window_entity gives. For answers that look up many windows of one frame.
class WindowIdIndex {
 public:
  explicit WindowIdIndex(const WindowQuery& windows);
  std::optional<ecs::Entity> find(WindowId id) const;

 private:
  std::unordered_map<WindowId, ecs::Entity> entities_;
};

}  // namespace lumvik
