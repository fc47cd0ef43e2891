// Display changes: what the start-up and the display reconciliation share.
#pragma once

#include <cstdint>
#include <optional>

#include "ecs/fwd.h"
#include "ecs/time.h"

namespace lumvik {

// Entity trigger on a display entity: read the display's notch, menu-bar height, Dock
// position and usable area from the screen.
struct DisplayGeometryRequest {};

// The state of the display reconciliation: a pass pending (`timer`), the retries armed since
// the last trigger or applied first pass (0 to 4), and whether a first pass is still to apply
// a scan. Idle (no timer) at start.
struct DisplayReconcileState {
  std::optional<ecs::Timer> timer;
  std::uint64_t attempts = 0;
  bool first_pass = false;
};

// Condition: no display pass is settling or waiting for a retry. False without the state.
bool display_retry_idle(std::optional<ecs::Res<DisplayReconcileState>> state);

}  // namespace lumvik
