#include "src/ecs/plugins.h"

#include "src/ecs/drag.h"
#include "src/persist/script_state.h"

namespace lumvik {

void MouseEventsPlugin::build(ecs::App& app) { app.insert_resource(WindowDrag{}); }
void ScrollEventsPlugin::build(ecs::App&) {}
void DesktopEventsPlugin::build(ecs::App&) {}
void WorkspaceEventsPlugin::build(ecs::App&) {}
void LayoutEventsPlugin::build(ecs::App&) {}
void FocusEventsPlugin::build(ecs::App&) {}
void DisplayEventsPlugin::build(ecs::App&) {}
void DisplaySetupsPlugin::build(ecs::App&) {}

void register_triggers(ecs::App&) {}
void register_commands(ecs::App& app) { register_script_state_requests(app); }
void register_overview(ecs::App&) {}

}  // namespace lumvik
