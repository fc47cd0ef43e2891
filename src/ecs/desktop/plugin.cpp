// The native desktops' place in the frame: their resources and systems, with their sets and
// run conditions.
#include "ecs/app.h"
#include "ecs/conditions.h"
#include "src/ecs/desktop/commands.h"
#include "src/ecs/sets.h"
#include "src/ecs/systems/native_tabs.h"
#include "src/ecs/systems/window_spawn.h"
#include "src/ecs/workspace_systems.h"

namespace lumvik {

namespace {

// True in a frame where some display entity gained its Display component or had it altered. This
// lets the census follow a display change that arrives without an Event message.
bool display_added_or_changed(
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<manager::Display>, ecs::Changed<manager::Display>>> displays) {
  return !displays.is_empty();
}

// The resource is optional, so before it exists the condition is false and the tracking system is
// skipped.
bool pending_desktop_ops_exist(std::optional<ecs::Res<PendingDesktopOps>> ops) { return ops && (*ops)->any(); }

// Only Disabled closes this gate. Unprobed passes too, because apply_desktop_rules does the
// probing itself when it first needs the bridge.
bool native_desktops_enabled(std::optional<ecs::Res<DesktopBridgeState>> state) {
  return state && (*state)->status != BridgeStatus::Disabled;
}

}  // namespace

void build_desktop_events(ecs::App& app) {
  app.init_resource<DesktopCensus>();
  app.init_resource<DesktopBridgeState>();
  app.init_resource<PendingDesktopOps>();
  app.add_systems(ecs::PreUpdate,
                  ecs::Configs(ecs::sys<sync_desktop_census>)
                      .run_if(ecs::or_eager(ecs::on_message<Event>(), ecs::sys<display_added_or_changed>))
                      .in_set(DispatchSet::Dispatch));
  // Ordered after the census sync, so a command that arrives in the same frame resolves its target
  // against the updated census.
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<desktop_command_system>)
                                      .after(ecs::sys<sync_desktop_census>)
                                      .run_if(ecs::on_message<Event>())
                                      .in_set(DispatchSet::Dispatch));
  // Tracking comes before the auto-join, so an operation that the auto-join registers is first
  // checked on a later pass. The auto-join needs both of its conditions: a changed census and a
  // bridge that is not disabled.
  app.add_systems(ecs::Update,
                  ecs::group(ecs::Configs(ecs::sys<track_pending_desktop_ops>)
                                 .run_if(ecs::sys<pending_desktop_ops_exist>),
                             ecs::Configs(ecs::sys<auto_join_pinned_windows>)
                                 .after(ecs::sys<track_pending_desktop_ops>)
                                 .run_if(ecs::resource_changed<DesktopCensus>())
                                 .run_if(ecs::sys<native_desktops_enabled>),
                             ecs::sys<mark_sticky_windows>)
                      .before(ecs::sys<workspace_change_handler>)
                      .in_set(UpdateSet::Events));
  // The rules see each new window once, before the new-window placement reads what they did.
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<apply_desktop_rules>)
                                   .after(ecs::sys<detect_tabbed_windows>)
                                   .before(ecs::sys<apply_window_positions>)
                                   .run_if(ecs::resource_absent<Initializing>())
                                   .run_if(ecs::sys<native_desktops_enabled>)
                                   .in_set(UpdateSet::Spawn));
  // The marker is removed only in PostUpdate, so it outlives the whole Update schedule in which
  // apply_desktop_rules inserts it and the placement reads it.
  app.add_systems(ecs::PostUpdate, ecs::Configs(ecs::sys<clear_sent_to_inactive_desktop>)
                                       .run_if(ecs::any_with_component<SentToInactiveDesktop>())
                                       .in_set(PresentSet::Bookkeeping));
}

}  // namespace lumvik
