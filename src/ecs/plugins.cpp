#include "src/ecs/plugins.h"

#include "src/ecs/display.h"
#include "src/ecs/drag.h"

namespace lumvik {

void MouseEventsPlugin::build(ecs::App& app) { app.insert_resource(WindowDrag{}); }
void ScrollEventsPlugin::build(ecs::App&) {}
void DesktopEventsPlugin::build(ecs::App&) {}
void WorkspaceEventsPlugin::build(ecs::App&) {}
void LayoutEventsPlugin::build(ecs::App&) {}
void FocusEventsPlugin::build(ecs::App&) {}
// The reconciliation state starts idle, so what waits for display retries runs until the
// display changes are handled.
void DisplayEventsPlugin::build(ecs::App& app) { app.init_resource<DisplayReconcileState>(); }
void DisplaySetupsPlugin::build(ecs::App&) {}

void register_triggers(ecs::App&) {}
void register_commands(ecs::App&) {}
void register_overview(ecs::App&) {}

}  // namespace lumvik
