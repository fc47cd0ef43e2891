// Windows that the window server shows on every Space, and the one-frame marker of the desktop
// rules.
#include <vector>

#include "log/log.h"
#include "src/ecs/desktop/desktop.h"

namespace lumvik {

// Gathers all windows added since the last run and asks the bridge about them in one call, then
// takes the sticky ones out of the layout.
void mark_sticky_windows(ecs::Query<ecs::Entity, const Window&, ecs::Has<Unmanaged>, ecs::Added<Window>> windows,
                         ecs::Query<LayoutStrip&> strips, DesktopBridgeParam bridge, ecs::Commands commands) {
  if (!bridge || windows.is_empty()) return;
  struct Found {
    ecs::Entity entity;
    WindowId id;
    bool unmanaged;
  };
  std::vector<Found> found;
  std::vector<WindowId> ids;
  for (auto [entity, window, unmanaged] : windows) {
    found.push_back({entity, window->id(), unmanaged});
    ids.push_back(found.back().id);
  }
  const auto sticky = (***bridge).window_stickiness(ids);
  for (const Found& f : found) {
    auto it = sticky.find(f.id);
    // An id that the bridge gave no answer for is treated as not sticky and keeps its place.
    if (it == sticky.end() || !it->second) continue;
    logging::debug(kDesktopTarget, "window {} carries SkyLight sticky tag (0x800); marking floating", f.id);
    // The loop does not stop at the first hit, so the window leaves each strip that holds it.
    for (auto strip : strips) {
      if (!strip.get().contains(f.entity)) continue;
      strip->remove(f.entity);
    }
    if (!commands.contains(f.entity)) continue;
    // A window that already has an Unmanaged value keeps it; only a managed one is set to
    // Floating.
    if (f.unmanaged) {
      commands.entity(f.entity).insert(StickyWindowMarker{});
    } else {
      commands.entity(f.entity).insert(StickyWindowMarker{}, Unmanaged::Floating);
    }
  }
}

void clear_sent_to_inactive_desktop(ecs::Query<ecs::Entity, ecs::With<SentToInactiveDesktop>> marked,
                                    ecs::Commands commands) {
  for (ecs::Entity entity : marked) commands.entity(entity).remove<SentToInactiveDesktop>();
}

}  // namespace lumvik
