// Components of the virtual workspace rows: a row is a strip entity whose LayoutStrip `id` is
// its native Space and whose `virtual_index` is its 0-based number there (users see
// `virtual_index` + 1). The systems are declared in src/ecs/workspace_systems.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "ecs/entity.h"
#include "src/types/commands.h"

namespace lumvik {

// Log target of the workspace systems.
inline constexpr std::string_view kWorkspaceTarget = "lumvik::ecs::workspace";

// On a window: move it to the row with index `row` (0-based) of its native Space, going along
// to that row or staying on the current one.
struct VirtualMoveMarker {
  std::uint32_t row = 0;
  MoveFocus move_focus = MoveFocus::Follow;
  bool operator==(const VirtualMoveMarker&) const = default;
};

// On an entity of its own, with a Timeout: the windows of `strip` are placed at once instead
// of animated while it lives.
struct SnapStripMarker {
  ecs::Entity strip;
  bool operator==(const SnapStripMarker&) const = default;
};

// On an entity of its own, with a Timeout: `window` is about to be focused by a row switch.
struct RestoreFocusMarker {
  ecs::Entity window;
  bool operator==(const RestoreFocusMarker&) const = default;
};

// On a row the session restore made active: its activation flashes no label.
struct RestoredActivation {};

}  // namespace lumvik
