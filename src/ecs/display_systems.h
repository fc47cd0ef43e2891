// The systems and observers that keep the display entities in step with the connected
// displays: the geometry measured from each display's screen, the one active display, and the
// debounced, retried reconciliation of the display entities with the system's list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/display.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/platform/application.h"

namespace lumvik {

// Observer of DisplayGeometryRequest: measures the display's notch, menu bar, usable area
// and Dock from its screen and copies the configured menu-bar height. Main thread only:
// nothing without the platform handles.
void update_display_geometry(ecs::Trigger<DisplayGeometryRequest> trigger,
                             ecs::Query<ecs::Entity, manager::Display&> displays,
                             std::optional<ecs::MainRes<PlatformHandles>> platform,
                             std::optional<ecs::Res<config::Config>> config, ecs::Commands commands);

// Observer of ActiveDisplayMarker added: the other displays lose it.
void cleanup_active_display_marker(ecs::Trigger<ecs::Add<ActiveDisplayMarker>> trigger,
                                   ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>> displays,
                                   ecs::Commands commands);

// On the first unread DisplayChanged (one per run): every window's size is verified again, the
// display the system names active gets ActiveDisplayMarker, and a SpaceChanged follows.
void display_change_handler(ecs::MessageReader<Event> events, ecs::Query<ecs::Entity, ecs::With<Window>> windows,
                            ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>> displays,
                            ecs::Res<WindowManagerHandle> window_manager, ecs::Commands commands);

// The strips as the reconciliation reads them.
using DisplayStripQuery = ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>>;

// On display, Dock, menu-bar and wake events: once they have settled for 0.35 s, compares the
// system's displays with the display entities (retrying an incomplete list after 1, 1, 2 and
// 4 s), orphans the strips of displays that went, spawns and refreshes display entities, takes
// in the strips of their Spaces, queues the re-layout and re-sends DisplayChanged; a second
// pass 1 s later confirms and sends DisplaySetupCheck.
void reconcile_displays(ecs::MessageReader<Event> events, DisplayStripQuery strips,
                        ecs::Query<ecs::Entity, manager::Display&> displays,
                        ecs::Res<WindowManagerHandle> window_manager, ecs::Res<ecs::Time> time,
                        ecs::ResMut<DisplayReconcileState> state, ecs::Commands commands);

// Takes the strips of the display's Spaces under `display` (recording the widths of strips
// that leave another display, dropping orphan timeouts) and spawns an empty row 0 at
// `origin` for a Space without any strip.
void reparent_workspace(std::span<const std::uint64_t> space_ids, ecs::Entity display, IVec2 origin,
                        const DisplayStripQuery& strips, ecs::Commands& commands);

// Whether the event starts a display reconciliation.
bool starts_display_reconciliation(const Event& event);

}  // namespace lumvik
