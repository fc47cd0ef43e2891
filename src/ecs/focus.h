// Focus bookkeeping shared by the focus reactions.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "ecs/entity.h"
#include "src/geometry.h"

namespace lumvik {

// The window confirmed as each application's focused window, by application entity.
struct ConfirmedAppFocus {
  std::unordered_map<ecs::Entity, WindowId> by_application;
};

// Trigger: raise `window` without focusing it; with `restack`, first the tiled windows of the
// active strip that are on screen and the floating windows of its Space, so that it ends on
// top of them.
struct RaiseFloatingRequest {
  ecs::Entity window;
  bool restack = false;
  bool operator==(const RaiseFloatingRequest&) const = default;
};

// On a window that gained the focus other than by focus-follows-mouse, until the end of the
// frame.
struct PendingFocusLayout {};

// The last focused managed and floating window of each native Space, and how recently each
// managed window was focused. Written by the focus report observer; read where a window must be
// chosen to take the focus.
struct FocusHistory {
  struct SpaceEntry {
    std::optional<ecs::Entity> managed;
    std::optional<ecs::Entity> floating;
  };
  std::unordered_map<std::uint64_t, SpaceEntry> spaces;
  std::uint64_t counter = 0;
  std::unordered_map<ecs::Entity, std::uint64_t> managed_focus_order;

  // The Space's last focused managed window, with the next recency stamp.
  void record_managed(std::uint64_t space, ecs::Entity window) {
    spaces[space].managed = window;
    managed_focus_order[window] = ++counter;
  }
  // The Space's last focused floating window.
  void record_floating(std::uint64_t space, ecs::Entity window) { spaces[space].floating = window; }

  // A despawned window leaves the order and every Space's slots; the Space entries stay.
  void forget(ecs::Entity window) {
    managed_focus_order.erase(window);
    for (auto& [space, entry] : spaces) {
      if (entry.managed == window) entry.managed.reset();
      if (entry.floating == window) entry.floating.reset();
    }
  }
};

}  // namespace lumvik
