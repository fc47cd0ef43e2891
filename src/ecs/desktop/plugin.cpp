// The native desktops' place in the frame: their resources and systems, with their sets and
// run conditions.
#include "ecs/app.h"
#include "ecs/conditions.h"
#include "src/ecs/desktop/desktop.h"
#include "src/ecs/sets.h"

namespace lumvik {

namespace {

bool display_added_or_changed(
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<manager::Display>, ecs::Changed<manager::Display>>> displays) {
  return !displays.is_empty();
}

bool pending_desktop_ops_exist(std::optional<ecs::Res<PendingDesktopOps>> ops) { return ops && (*ops)->any(); }

}  // namespace

void build_desktop_events(ecs::App& app) {
  app.init_resource<DesktopCensus>();
  app.init_resource<DesktopBridgeState>();
  app.init_resource<PendingDesktopOps>();
  app.add_systems(ecs::PreUpdate,
                  ecs::Configs(ecs::sys<sync_desktop_census>)
                      .run_if(ecs::or_eager(ecs::on_message<Event>(), ecs::sys<display_added_or_changed>))
                      .in_set(DispatchSet::Dispatch));
  // The desktop command system joins PreUpdate after the census system with the desktop
  // commands; auto-join of pinned windows joins the Events group with the pinned windows.
  app.add_systems(ecs::Update,
                  ecs::group(ecs::Configs(ecs::sys<track_pending_desktop_ops>)
                                 .run_if(ecs::sys<pending_desktop_ops_exist>),
                             ecs::sys<mark_sticky_windows>)
                      .in_set(UpdateSet::Events));
  app.add_systems(ecs::PostUpdate, ecs::Configs(ecs::sys<clear_sent_to_inactive_desktop>)
                                       .run_if(ecs::any_with_component<SentToInactiveDesktop>())
                                       .in_set(PresentSet::Bookkeeping));
}

}  // namespace lumvik
