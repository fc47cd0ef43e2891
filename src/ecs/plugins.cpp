#include "src/ecs/plugins.h"

#include "src/ecs/desktop/desktop.h"
#include "src/ecs/display.h"
#include "src/ecs/drag.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/sets.h"
#include "src/ecs/state.h"
#include "src/ecs/systems/window_reports.h"
#include "src/ecs/systems/process_lifecycle.h"
#include "src/ecs/systems/window_destroy.h"
#include "src/ecs/systems/window_spawn.h"
#include "src/ecs/focus.h"
#include "src/ecs/timeout.h"
#include "src/persist/script_state.h"

namespace lumvik {

void MouseEventsPlugin::build(ecs::App& app) { app.insert_resource(WindowDrag{}); }
void ScrollEventsPlugin::build(ecs::App&) {}
void DesktopEventsPlugin::build(ecs::App& app) { build_desktop_events(app); }
void WorkspaceEventsPlugin::build(ecs::App&) {}
void LayoutEventsPlugin::build(ecs::App& app) { add_layout_systems(app); }
void FocusEventsPlugin::build(ecs::App&) {}
// The reconciliation state starts idle, so what waits for display retries runs until the
// display changes are handled.
void DisplayEventsPlugin::build(ecs::App& app) { app.init_resource<DisplayReconcileState>(); }
void DisplaySetupsPlugin::build(ecs::App&) {}

void register_triggers(ecs::App& app) {
  // The Events group (its other members come with the event observers) and the observers of
  // new, removed and timed-out entities.
  app.init_resource<ConfirmedAppFocus>();
  app.add_systems(ecs::Update, ecs::group(ecs::sys<process_lifecycle_trigger>, ecs::sys<window_destroyed_trigger>,
                                              ecs::sys<update_window_title>)
                                   .in_set(UpdateSet::Events));
  app.add_observer(ecs::sys<spawn_window_trigger>);
  app.add_observer(ecs::sys<synthesized_event_trigger>);
  app.add_observer(ecs::sys<window_removed_trigger>);
  add_timeout_observers(app.world());
}
void register_commands(ecs::App& app) {
  // Layout batches: the LayoutOpsProcessed queue and layout_ops_system.
  add_layout_ops(app);
  register_script_state_requests(app);
  register_state_queries(app);
}
void register_overview(ecs::App&) {}

}  // namespace lumvik
