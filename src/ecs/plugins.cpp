#include "src/ecs/plugins.h"

#include "src/ecs/drag.h"
#include "src/ecs/sets.h"
#include "src/ecs/systems/window_reports.h"

namespace lumvik {

void MouseEventsPlugin::build(ecs::App& app) { app.insert_resource(WindowDrag{}); }
void ScrollEventsPlugin::build(ecs::App&) {}
void DesktopEventsPlugin::build(ecs::App&) {}
void WorkspaceEventsPlugin::build(ecs::App&) {}
void LayoutEventsPlugin::build(ecs::App&) {}
void FocusEventsPlugin::build(ecs::App&) {}
void DisplayEventsPlugin::build(ecs::App&) {}
void DisplaySetupsPlugin::build(ecs::App&) {}

void register_triggers(ecs::App& app) {
  // The Events group; the other members and the observers come with the event observers.
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<update_window_title>).in_set(UpdateSet::Events));
}
void register_commands(ecs::App&) {}
void register_overview(ecs::App&) {}

}  // namespace lumvik
