/*
 * Decides in which frames the overview's three systems run. Events are handled in PreUpdate and
 * upkeep follows in Update; the layout refresh comes in Last, so its condition sees the phase
 * those two have left behind.
 */
#include "src/overview/schedule.h"

#include "ecs/conditions.h"
#include "src/ecs/sets.h"
#include "src/overview/refresh.h"
#include "src/overview/system.h"

namespace lumvik {

bool overview_needs_upkeep(ecs::Res<OverviewPhase> phase, std::optional<ecs::MainRes<OverviewViewState>> view) {
  if (*phase == OverviewPhase::Tracking) return true;
  if (!view) return false;
  const OverviewViewState& state = **view;
  return !state.retired_panels.empty() || state.built_at.has_value() || state.live_request_at.has_value() ||
         !state.live.stopped_streams.empty();
}

bool overview_layout_changed(ecs::Res<OverviewPhase> phase, ecs::RemovedComponents<Window> removed,
                             OverviewStripChanges strips, OverviewWindowChanges windows, ecs::Local<bool> remembered) {
  // Removals are noted and drained before the phase is looked at, so those seen while closed do
  // not surface after the next opening.
  bool found = !removed.is_empty();
  removed.clear();
  if (!found) found = !strips.is_empty() || !windows.is_empty();
  switch (*phase) {
    case OverviewPhase::Closed:
    case OverviewPhase::Closing:
      *remembered = false;
      return false;
    case OverviewPhase::Opening:
    case OverviewPhase::Tracking:
      if (found) *remembered = true;
      return false;
    case OverviewPhase::Open:
      if (found) return true;
      // Reports a held-back change once: a window resized during Opening gives true in the first
      // Open frame and false in the next, unless something new has changed.
      return std::exchange(*remembered, false);
  }
  return false;
}

void add_overview_systems(ecs::App& app) {
  app.add_message<OverviewEvent>();
  // A phase or session that the world already holds is kept.
  if (!app.world().has_resource<OverviewPhase>()) app.world().insert_resource(OverviewPhase::Closed);
  if (!app.world().has_resource<OverviewSession>()) app.world().insert_resource(OverviewSession{});
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<overview_system>)
                                      .run_if(ecs::on_message<OverviewEvent>())
                                      .in_set(DispatchSet::Dispatch));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<release_quiet_scrub>).run_if(ecs::sys<overview_needs_upkeep>));
  app.add_systems(ecs::Last,
                  ecs::Configs(ecs::sys<update_overview_captures>).run_if(ecs::sys<overview_layout_changed>));
}

}  // namespace lumvik
