// Display changes: what the start-up, the display reconciliation and the display re-layout
// share. The systems and observers themselves are declared in src/ecs/display_systems.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ecs/entity.h"
#include "ecs/fwd.h"
#include "ecs/time.h"
#include "src/geometry.h"

namespace lumvik {

struct DockPosition;
namespace manager {
struct Display;
}

// Log target of the display subsystem.
inline constexpr std::string_view kDisplayTarget = "lumvik::ecs::display";

// Entity trigger on a display entity: read the display's notch, menu-bar height, Dock
// position and usable area from the screen.
struct DisplayGeometryRequest {};

// Trigger without data, sent at the end of a confirming reconciliation pass: the set of
// connected displays may have changed.
struct DisplaySetupCheck {};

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

// Window entity → width divided by the usable width of the display the strip had, recorded
// on a strip when it leaves its display and consumed when the strip is fitted to a display
// again. A strip keeps the first one recorded until it is consumed.
using WindowWidthRatios = std::map<ecs::Entity, double>;
struct OrphanedWindowWidths {
  WindowWidthRatios widths;
  bool operator==(const OrphanedWindowWidths&) const = default;
};

// ---- display geometry --------------------------------------------------------------------

// The larger of the notch and the menu bar (the configured height when there is one).
std::int32_t top_inset(const manager::Display& display);
// Where a shown strip of the display starts: the top-left of its bounds below the top inset.
IVec2 layout_origin(const manager::Display& display);
// From the layout origin to the max corner of the bounds.
IRect layout_rect(const manager::Display& display);
// Where a parked strip waits: 10 points inside the bottom-right corner of the bounds.
IVec2 parked_corner(const manager::Display& display);

// The Dock's side and size from the screen's visible rectangle (rounded, min/max corners) and
// the display's bounds: a visible rectangle starting right of the bounds is a left Dock, one
// narrower than the bounds a right Dock, one lower than the bounds less the top inset a bottom
// Dock; otherwise the Dock is hidden.
DockPosition dock_position_of(const IRect& bounds, const IRect& visible, std::int32_t top_inset);

// The delay before retrying an incomplete display scan after `attempts` earlier retries
// (1 s, 1 s, 2 s, 4 s); printed as "1s".
ecs::Duration display_retry_delay(std::uint64_t attempts);
std::string duration_text(ecs::Duration duration);

}  // namespace lumvik
