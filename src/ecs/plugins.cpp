#include "src/ecs/plugins.h"

#include "src/commands/query.h"
#include "src/ecs/desktop/desktop.h"
#include "src/ecs/display.h"
#include "src/ecs/drag.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/sets.h"
#include "src/ecs/state.h"
#include "src/ecs/systems/window_reports.h"
#include "src/ecs/systems/process_lifecycle.h"
#include "src/ecs/systems/visibility.h"
#include "src/ecs/resize_anchor.h"
#include "src/ecs/scroll.h"
#include "src/ecs/systems/focus_reports.h"
#include "src/ecs/systems/focus_singleton.h"
#include "src/ecs/systems/resize_verify.h"
#include "src/ecs/systems/system_states.h"
#include "src/ecs/systems/window_defaults.h"
#include "src/ecs/systems/window_destroy.h"
#include "src/ecs/systems/window_return.h"
#include "src/ecs/systems/window_spawn.h"
#include "src/ecs/focus.h"
#include "src/ecs/timeout.h"
#include "src/persist/script_state.h"

namespace lumvik {

void MouseEventsPlugin::build(ecs::App& app) { app.insert_resource(WindowDrag{}); }
void ScrollEventsPlugin::build(ecs::App& app) { add_scroll_systems(app); }
void DesktopEventsPlugin::build(ecs::App& app) { build_desktop_events(app); }
void WorkspaceEventsPlugin::build(ecs::App&) {}
void LayoutEventsPlugin::build(ecs::App& app) { add_layout_systems(app); }
// The focus history, the one focused window, focus reports that arrived before their window
// replayed, and the haptic tick that closes each page of a paging swipe.
void FocusEventsPlugin::build(ecs::App& app) {
  app.init_resource<FocusHistory>();
  app.add_observer(ecs::sys<maintain_focus_singleton>);
  app.add_observer(ecs::sys<requeue_stray_focus_trigger>);
  add_page_haptics(app);
  app.add_systems(ecs::PostUpdate, ecs::Configs(ecs::sys<clear_pending_focus_layout>)
                                       .in_set(PresentSet::Bookkeeping)
                                       .run_if(ecs::any_with_component<PendingFocusLayout>()));
}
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
  // Windows leaving and rejoining strips.
  app.add_systems(ecs::Update, ecs::group(ecs::sys<application_visibility_trigger>,
                                          ecs::Configs(ecs::sys<retry_window_returns>)
                                              .run_if(ecs::any_with_component<AwaitingStrip>())
                                              .run_if(ecs::resource_absent<Initializing>()))
                                   .in_set(UpdateSet::Events));
  app.add_observer(ecs::sys<window_minimized_trigger>);
  app.add_observer(ecs::sys<window_unmanaged_trigger>);
  app.add_observer(ecs::sys<window_managed_trigger>);
  // Mission Control, the appearance, resizes that fell short, front switches, paddings after a
  // reload; the focus reports in the Focus set.
  app.add_systems(ecs::Update, ecs::group(ecs::sys<mission_control_trigger>, ecs::sys<theme_change_trigger>,
                                          ecs::sys<verify_window_resize>, ecs::sys<resolve_awaited_resize>,
                                          ecs::sys<front_switch_trigger>,
                                          ecs::Configs(ecs::sys<refresh_window_padding>)
                                              .run_if(ecs::resource_changed<config::Config>())
                                              .run_if(ecs::resource_absent<Initializing>()))
                                   .in_set(UpdateSet::Events));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<window_focused_trigger>).in_set(UpdateSet::Focus));
  app.add_observer(ecs::sys<anchor_resize_trigger>);
  add_timeout_observers(app.world());
}
void register_commands(ecs::App& app) {
  // Layout batches: the LayoutOpsProcessed queue and layout_ops_system.
  add_layout_ops(app);
  register_script_state_requests(app);
  register_state_queries(app);
  register_state_subscriptions(app);
}
void register_overview(ecs::App&) {}

}  // namespace lumvik
