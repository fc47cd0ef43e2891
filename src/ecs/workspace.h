// Components of the virtual workspace rows that other features already insert or read. The
// workspace systems that act on them come with the workspaces.
#pragma once

#include <cstdint>

#include "ecs/entity.h"
#include "src/types/commands.h"

namespace lumvik {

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

}  // namespace lumvik
