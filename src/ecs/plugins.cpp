#include "src/ecs/plugins.h"

#include "src/commands/handlers.h"
#include "src/commands/query.h"
#include "src/ecs/desktop/desktop.h"
#include "src/ecs/display.h"
#include "src/ecs/display_systems.h"
#include "src/ecs/drag.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/sets.h"
#include "src/ecs/setups.h"
#include "src/ecs/state.h"
#include "src/ecs/systems/window_reports.h"
#include "src/ecs/systems/config_reload.h"
#include "src/ecs/systems/process_lifecycle.h"
#include "src/ecs/systems/visibility.h"
#include "src/ecs/resize_anchor.h"
#include "src/ecs/restore_systems.h"
#include "src/ecs/scroll.h"
#include "src/ecs/systems/focus_reports.h"
#include "src/ecs/systems/focus_follow.h"
#include "src/ecs/systems/focus_singleton.h"
#include "src/ecs/systems/focus_verify.h"
#include "src/ecs/systems/mouse.h"
#include "src/ecs/systems/mouse_warp.h"
#include "src/ecs/systems/titlebar_drag.h"
#include "src/ecs/systems/resize_verify.h"
#include "src/ecs/systems/system_states.h"
#include "src/ecs/systems/window_defaults.h"
#include "src/ecs/systems/window_destroy.h"
#include "src/ecs/systems/window_return.h"
#include "src/ecs/systems/window_spawn.h"
#include "src/ecs/focus.h"
#include "src/ecs/timeout.h"
#include "src/ecs/workspace_systems.h"
#include "src/menubar/preference.h"
#include "src/persist/script_state.h"
#include "src/overview/schedule.h"

namespace lumvik {

// The pointer systems on new input: focus follows mouse, the modifier resize and the buttons
// (not while Mission Control or the overview shows), then the relayout on release, then the
// horizontal warp (not while the overview shows); the drag state, idle; while a press is
// followed, the edge scroll and the title-bar drag.
void MouseEventsPlugin::build(ecs::App& app) {
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::group(ecs::sys<focus_window_under_mouse>, ecs::sys<mouse_modifier_resize>,
                                        ecs::sys<mouse_button_handler>)
                                 .run_if(ecs::sys<mission_control_inactive>)
                                 .run_if(ecs::sys<overview_closed>),
                             ecs::sys<mouse_up_reshuffle>,
                             ecs::Configs(ecs::sys<warp_mouse_horizontally>).run_if(ecs::sys<overview_closed>))
                      .run_if(ecs::on_message<InputEvent>())
                      .in_set(UpdateSet::Input));
  if (!app.world().has_resource<WindowDrag>()) app.insert_resource(WindowDrag{});
  app.add_systems(ecs::Update, ecs::chain(ecs::sys<edge_scroll>, ecs::sys<tiled_titlebar_drag>)
                                   .run_if(ecs::sys<window_drag_active>)
                                   .in_set(UpdateSet::Workspace));
}
void ScrollEventsPlugin::build(ecs::App& app) { add_scroll_systems(app); }
void DesktopEventsPlugin::build(ecs::App& app) { build_desktop_events(app); }
void WorkspaceEventsPlugin::build(ecs::App& app) { add_workspace_systems(app); }
void LayoutEventsPlugin::build(ecs::App& app) { add_layout_systems(app); }
// The focus history; the one focused window and what follows a change of focus: the system
// asked, dimming, the active strip, the shown tab, the checks of what the system did, the
// strip re-laid out and the pointer moved; focus reports that arrived before their window
// replayed; the haptic tick that closes each page of a paging swipe.
void FocusEventsPlugin::build(ecs::App& app) {
  app.init_resource<FocusHistory>();
  app.add_systems(
      ecs::Update,
      ecs::group(ecs::Configs(ecs::sys<detect_focus_rejection>)
                     .in_set(UpdateSet::Events)
                     .run_if(ecs::any_with_component<VerifyFocus>()),
                 ecs::Configs(ecs::sys<tab_indicator_click_handler>)
                     .in_set(UpdateSet::Events)
                     .run_if(ecs::on_message<Event>()),
                 ecs::Configs(ecs::sys<fix_window_size_on_focus>).in_set(UpdateSet::Focus),
                 ecs::Configs(ecs::sys<autocenter_window_on_focus>)
                     .in_set(UpdateSet::Layout)
                     .after(ecs::sys<layout_strip_changed>)
                     .before(ecs::sys<reshuffle_layout_strip>)));
  app.add_systems(ecs::PostUpdate,
                  ecs::group(ecs::Configs(ecs::sys<clear_pending_focus_layout>)
                                 .in_set(PresentSet::Bookkeeping)
                                 .run_if(ecs::any_with_component<PendingFocusLayout>()),
                             ecs::Configs(ecs::sys<mouse_follows_focus>).in_set(PresentSet::Ui),
                             ecs::Configs(ecs::sys<recover_lost_focus>)
                                 .in_set(PresentSet::Bookkeeping)
                                 .run_if(ecs::on_timer(ecs::Duration::seconds(1)))));
  app.add_observer(ecs::sys<focus_lost_trigger>);
  app.add_observer(ecs::sys<focus_gained_trigger>);
  app.add_observer(ecs::sys<maintain_focus_singleton>);
  app.add_observer(ecs::sys<clear_opened_from_trigger>);
  app.add_observer(ecs::sys<maintain_verify_focus_singleton>);
  app.add_observer(ecs::sys<virtual_strip_activated>);
  app.add_observer(ecs::sys<show_focused_tab_trigger>);
  app.add_observer(ecs::sys<requeue_stray_focus_trigger>);
  app.add_observer(ecs::sys<focus_window_trigger>);
  app.add_observer(ecs::sys<raise_floating_trigger>);
  add_page_haptics(app);
}
// The reconciliation state (idle at start); in Dispatch, the active display followed, then the
// display entities reconciled with the system's list; the geometry measured on request and
// the one active display kept.
void DisplayEventsPlugin::build(ecs::App& app) {
  app.init_resource<DisplayReconcileState>();
  app.add_systems(ecs::PreUpdate, ecs::chain(ecs::sys<display_change_handler>, ecs::sys<reconcile_displays>)
                                      .in_set(DispatchSet::Dispatch));
  app.add_observer(ecs::sys<update_display_geometry>);
  app.add_observer(ecs::sys<cleanup_active_display_marker>);
}
// The remembered layouts per set of displays: changes noted and captured in Housekeeping, a
// remembered layout restored after a confirming display pass.
void DisplaySetupsPlugin::build(ecs::App& app) { add_display_setups(app); }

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
                                          ecs::sys<verify_window_resize>,
                                          ecs::Configs(ecs::sys<resolve_awaited_resize>).after(ecs::sys<verify_window_resize>),
                                          ecs::sys<front_switch_trigger>,
                                          ecs::Configs(ecs::sys<refresh_window_padding>)
                                              .run_if(ecs::resource_changed<config::Config>())
                                              .run_if(ecs::resource_absent<Initializing>()))
                                   .in_set(UpdateSet::Events));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<window_focused_trigger>)
                                   .in_set(UpdateSet::Focus)
                                   .before(ecs::sys<fix_window_size_on_focus>));
  app.add_observer(ecs::sys<anchor_resize_trigger>);
  add_timeout_observers(app.world());
  // The configuration reload, before the paddings follow it.
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<config_reload_system>)
                                   .in_set(UpdateSet::Events)
                                   .before(ecs::sys<refresh_window_padding>));
  // The saved session, applied after the census and to each later batch of new windows.
  app.add_observer(ecs::sys<restore_window_state>);
}
void register_commands(ecs::App& app) {
  // Values the assembly may replace later: no stored menu-bar choice, an empty script store,
  // the TOML snippet.
  app.init_resource<MenuBarVisibility>();
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<menu_bar_visibility_handler>)
                                      .in_set(DispatchSet::Dispatch)
                                      .run_if(ecs::on_message<Event>()));
  // Layout batches: the LayoutOpsProcessed queue and layout_ops_system.
  add_layout_ops(app);
  register_state_subscriptions(app);
  register_state_queries(app);
  app.init_resource<ScriptStateStore>();
  register_script_state_requests(app);
  app.init_resource<SnippetDialect>();
  // The window, mouse and daemon command handlers, then the end of stale resize anchors.
  commands::add_command_handlers(app);
  commands::add_resize_anchor_reset(app);
}
void register_overview(ecs::App& app) { add_overview_systems(app); }

}  // namespace lumvik
