// The workspace systems: the two observers that keep the active and selected markers single,
// switching and moving between rows, showing the active row and parking the others, following
// native Spaces as they are created, destroyed and made current, orphaned rows, tidying rows,
// windows that moved between Spaces behind the program's back, and windows whose destruction
// was never reported.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/ecs/workspace.h"

namespace ecs {
class App;
}

namespace lumvik::commands {
class CommandInbox;
}

namespace lumvik {

struct DesktopCensus;
struct DesktopBridgeBox;
struct DisplayReconcileState;
struct FocusHistory;
struct SessionRestore;
struct Timeout;
struct WindowDrag;
struct ColumnInTransit;

// ---- queries shared by the workspace systems ----------------------------------------------

// Every row: entity, strip, markers, parent display.
using RowQuery = ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>,
                            ecs::Has<SelectedVirtualMarker>, ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>>;
// Every row, writable.
using RowMutQuery = ecs::Query<ecs::Entity, LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>,
                               ecs::Has<SelectedVirtualMarker>, ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>>;
// Displays with whether they have the menu-bar focus.
using WorkspaceDisplayQuery = ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>>;

// One row in the order of its Space.
struct OrderedRow {
  ecs::Entity entity;
  std::uint32_t virtual_index = 0;
  bool active = false;
};

// The rows of `space`, sorted by number with a stable sort (equal numbers keep query order).
template <class Q>
std::vector<OrderedRow> ordered_rows(const Q& rows, std::uint64_t space);
// The place of the first active row, 0 when none is active.
std::size_t current_place(const std::vector<OrderedRow>& rows);

// Keeps the preferred of the rows offered to it: a selected row before one that is not, then
// the lower number, then the one offered first.
struct PreferredRow {
  std::optional<ecs::Entity> entity;
  bool selected = false;
  std::uint32_t index = 0;

  void offer(ecs::Entity row, bool row_selected, std::uint32_t row_index) {
    if (!entity || (row_selected && !selected) || (row_selected == selected && row_index < index)) {
      entity = row;
      selected = row_selected;
      index = row_index;
    }
  }
};

// The preferred row of a Space: a selected row before one that is not, then the lower number,
// then the earlier in query order.
std::optional<ecs::Entity> preferred_row(const RowMutQuery& rows, std::uint64_t space);

// The Space a display shows: the census's record of it, else the window manager's answer.
std::optional<std::uint64_t> display_current_space(const manager::Display& display, const DesktopCensus* census,
                                                   const manager::WindowManagerApi& manager);

// ---- markers ----------------------------------------------------------------------------

// Observer of ActiveWorkspaceMarker added: every other strip loses it, the target is selected.
void cleanup_active_workspace_marker(ecs::Trigger<ecs::Add<ActiveWorkspaceMarker>> trigger,
                                     ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::With<LayoutStrip>> active,
                                     ecs::Commands commands);
// Observer of SelectedVirtualMarker added: the other rows of the same Space lose it.
void cleanup_selected_space_marker(ecs::Trigger<ecs::Add<SelectedVirtualMarker>> trigger,
                                   ecs::Query<ecs::Entity, const LayoutStrip&, ecs::With<SelectedVirtualMarker>> selected,
                                   ecs::Commands commands);

// ---- switching and moving ---------------------------------------------------------------

using FocusedWindows = ecs::Query<ecs::Entity, ecs::With<FocusedMarker>, ecs::With<Window>>;
// Windows outside the strips (floating, minimized, hidden).
using UnmanagedWindows = ecs::Query<ecs::Entity, ecs::With<Unmanaged>, ecs::With<Window>>;

// The window commands `virtual`, `focus_or_virtual`, `virtual_number` and `virtual_add`, one
// per run, taken from the command inbox (a command waits there while the bind is skipped).
void switch_virtual_workspace_bind(ecs::ResMut<commands::CommandInbox> inbox, ActiveWorkspace active,
                                   FocusedWindows focused, RowQuery rows, ecs::Res<config::Config> config,
                                   ecs::Commands commands);
// The window commands `virtual_move` and `virtual_move_number`, one per run: the focused
// window gets VirtualMoveMarker (not a window outside the strips).
void move_virtual_workspace_bind(ecs::ResMut<commands::CommandInbox> inbox, ActiveWorkspace active,
                                 FocusedWindows focused, UnmanagedWindows unmanaged, RowQuery rows,
                                 ecs::Res<config::Config> config, ecs::Commands commands);

// Carries out every VirtualMoveMarker: the window's column unit leaves the rows that hold it
// and joins the target row (created when missing).
void apply_virtual_moves(ecs::Query<ecs::Entity, const VirtualMoveMarker&> marked, RemovableStripQuery strips,
                         ecs::Query<PreviousStripPosition&> parked, ecs::Query<Scrolling&> scrolling,
                         ecs::Single<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>,
                                     ecs::With<ActiveDisplayMarker>>
                             display,
                         LayoutDisplayQuery displays, WindowGeometryQuery geometry, FocusedWindows focused,
                         ecs::Res<config::Config> config, ecs::Commands commands);

// ---- showing ------------------------------------------------------------------------------

using ShowStripQuery = ecs::Query<ecs::Entity, Position&, const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>,
                                  ecs::Opt<const PreviousStripPosition&>, ecs::Opt<const RepositionMarker&>,
                                  ecs::Without<Window>>;
// Parks the other rows of the newly active row's Space and shows that row where it stood,
// restoring its focus.
void show_active_workspace(ShowStripQuery strips, ecs::Query<ecs::Entity, ecs::With<LayoutStrip>,
                                                             ecs::Added<ActiveWorkspaceMarker>>
                                                      activated,
                           FocusedWindows focused,
                           ecs::Query<ecs::Entity, ecs::With<Window>, ecs::Added<FocusedMarker>> newly_focused,
                           WindowGeometryQuery geometry,
                           ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays,
                           ecs::Res<config::Config> config, ecs::Commands commands);

// The label of a row: see the table of the virtual workspace label.
std::string workspace_label(std::uint32_t virtual_index, std::size_t rows, std::size_t spaces, bool numbered,
                            std::uint32_t number, bool fullscreen);

// What the label remembers: the row last seen active (or shown) per display.
struct WorkspaceLabelMemory {
  std::unordered_map<ecs::Entity, ecs::Entity> by_display;
};
using LabelRowQuery = ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>,
                                 ecs::Has<ActiveWorkspaceMarker>, ecs::Has<SelectedVirtualMarker>,
                                 ecs::Has<RestoredActivation>, ecs::Without<Window>>;
// Flashes the label of a row newly active on the display with the menu-bar focus.
void flash_virtual_workspace_label(
    ecs::Single<ecs::Entity, const manager::Display&, ecs::With<ActiveDisplayMarker>> active_display,
    ecs::Query<ecs::Entity, const manager::Display&> displays, LabelRowQuery rows,
    ecs::Res<WindowManagerHandle> manager, ecs::Res<config::Config> config,
    std::optional<ecs::Res<DesktopCensus>> census, ecs::Local<WorkspaceLabelMemory> memory,
    ecs::Commands commands);
// Condition: since it last ran, some entity gained ActiveWorkspaceMarker or ActiveDisplayMarker.
bool workspace_marker_activated(ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> rows,
                                ecs::Query<ecs::Entity, ecs::Added<ActiveDisplayMarker>> displays);

// ---- native Spaces ------------------------------------------------------------------------

// The window of a native fullscreen Space among the windows of `row`: the first window the
// window server lists on the Space that the row holds, else the first managed window of the
// row that reports itself fullscreen, else the one focused window when the row holds it.
std::optional<ecs::Entity> find_fullscreen_window(std::uint64_t space, const LayoutStrip& row,
                                                  const WindowQuery& windows, const FocusedWindows& focused,
                                                  const manager::WindowManagerApi& manager);
// Takes `window` out of `source` and queues a fullscreen row for it on `display`, remembering
// where it came from; selected when `select`. Nothing when the source does not hold it.
std::optional<ecs::Entity> spawn_fullscreen_strip(ecs::Entity source_entity, LayoutStrip& source,
                                                  ecs::Entity window, std::uint64_t space,
                                                  ecs::Entity display_entity, const manager::Display& display,
                                                  bool select, ecs::Commands& commands);

// The queries and resources the Space handlers share.
struct SpaceParams {
  RowMutQuery rows;
  WorkspaceDisplayQuery displays;
  WindowQuery windows;
  FocusedWindows focused;
  std::optional<ecs::Res<DesktopCensus>> census;
  ecs::Res<WindowManagerHandle> manager;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&SpaceParams::rows),     ecs::field(&SpaceParams::displays),
                      ecs::field(&SpaceParams::windows),  ecs::field(&SpaceParams::focused),
                      ecs::field(&SpaceParams::census),   ecs::field("manager", &SpaceParams::manager)};
  }
};

// On SpaceCurrentChanged or SpaceChanged: the rows of the Spaces now shown are selected (and the
// one of the active display made active); a fullscreen Space without a row gets one.
void workspace_change_handler(ecs::MessageReader<Event> events, SpaceParams spaces, ecs::Commands commands);
// On SpaceCreated: the new Space gets its first row on the display that owns it.
void workspace_created_handler(ecs::MessageReader<Event> events, SpaceParams spaces, ecs::Commands commands);

using DestroyedRowQuery = ecs::Query<ecs::Entity, LayoutStrip&, ecs::Opt<const ecs::ChildOf&>,
                                     ecs::Opt<const NativeFullscreenMarker&>, ecs::Has<SelectedVirtualMarker>,
                                     ecs::Without<Window>>;
// On SpaceDestroyed: a fullscreen row hands its window back, the rows of a connected display
// are despawned (their windows handed to the row the display shows, the focused one brought
// into view there), and rows whose display went away are orphaned.
void workspace_destroyed_handler(ecs::MessageReader<Event> events, DestroyedRowQuery rows,
                                 ecs::Query<ecs::Entity, const manager::Display&> displays,
                                 std::optional<ecs::Res<DesktopCensus>> census, ecs::Res<WindowManagerHandle> manager,
                                 std::optional<ecs::ResMut<FocusHistory>> history,
                                 ecs::Query<ecs::Entity, ecs::With<FocusedMarker, Window>> focused,
                                 ecs::Commands commands);

// Once a second: orphaned rows are given back to a display that lists their Space, freed of a
// timeout they no longer need, despawned when empty, or have their windows made floating when
// their timeout ran out.
void find_orphaned_workspaces(ecs::Query<ecs::Entity, const LayoutStrip&, const Timeout&,
                                         ecs::Opt<const ecs::ChildOf&>>
                                  candidates,
                              ecs::Query<ecs::Entity, const manager::Display&> displays,
                              ecs::Res<WindowManagerHandle> manager, ecs::Commands commands);

// ---- tidying rows -------------------------------------------------------------------------

// The column count each row had when reap_empty_virtual_workspaces last saw it change.
struct ReapMemory {
  std::unordered_map<ecs::Entity, std::size_t> columns;
};
void reap_empty_virtual_workspaces(
    ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Has<SelectedVirtualMarker>,
               ecs::Without<Window>>
        rows,
    ecs::Query<ecs::Entity, ecs::Changed<LayoutStrip>, ecs::Without<Window>> changed,
    std::optional<ecs::Res<WindowDrag>> drag, ecs::Local<ReapMemory> memory, ecs::Commands commands);
void cleanup_space_virtual_workspaces(ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> activated,
                                      ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Without<Window>> rows,
                                      std::optional<ecs::Res<WindowDrag>> drag, ecs::Commands commands);
void deduplicate_virtual_indices(ecs::Query<const LayoutStrip&, ecs::Added<LayoutStrip>> added,
                                 ecs::Query<ecs::Entity, LayoutStrip&, ecs::Without<Window>> rows);
// Condition: the option reap_empty_workspaces is on.
bool reap_empty_workspaces_enabled(std::optional<ecs::Res<config::Config>> config);
// Condition: no session restore started for a display setup is pending.
bool no_display_setup_restore_pending(std::optional<ecs::Res<SessionRestore>> restore);

// ---- windows that moved between Spaces ------------------------------------------------------

// Window ids that neither the model nor any application could resolve.
struct UnresolvableWindows {
  std::set<WindowId> ids;
};
using MovedStripQuery = ecs::Query<ecs::Entity, LayoutStrip&, ecs::Has<NativeFullscreenMarker>,
                                   ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>>;
struct MovedWindowParams {
  MovedStripQuery strips;
  ecs::Query<ecs::Entity, ecs::With<LayoutStrip>, ecs::Added<ActiveWorkspaceMarker>> activated;
  WindowQuery windows;
  ApplicationQuery applications;
  ecs::Query<const ColumnInTransit&> in_transit;
  ecs::Query<ecs::Entity, ecs::With<StickyWindowMarker>> sticky;
  std::optional<ecs::Res<WindowDrag>> drag;
  std::optional<ecs::Res<DisplayReconcileState>> reconcile;
  ecs::Res<WindowManagerHandle> manager;
  ecs::Res<config::Config> config;
  std::optional<ecs::MainRes<DesktopBridgeBox>> bridge;
  WindowGeometryQuery geometry;
  DisplayQuery displays;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&MovedWindowParams::strips),
                      ecs::field(&MovedWindowParams::activated),
                      ecs::field(&MovedWindowParams::windows),
                      ecs::field(&MovedWindowParams::applications),
                      ecs::field(&MovedWindowParams::in_transit),
                      ecs::field(&MovedWindowParams::sticky),
                      ecs::field(&MovedWindowParams::drag),
                      ecs::field(&MovedWindowParams::reconcile),
                      ecs::field("manager", &MovedWindowParams::manager),
                      ecs::field("config", &MovedWindowParams::config),
                      ecs::field(&MovedWindowParams::bridge),
                      ecs::field(&MovedWindowParams::geometry),
                      ecs::field(&MovedWindowParams::displays)};
  }
};
// When exactly one strip became active: windows the window server lists on its Space that the
// model keeps elsewhere join it, sticky ones float, unknown ids are handed to window spawning.
// A window that a strip of another display keeps where it parked it beyond that display's
// edge stays there and goes back to its strip's Space.
void detect_moved_windows(MovedWindowParams params, ecs::Local<UnresolvableWindows> unresolvable,
                          ecs::Commands commands);

// ---- windows whose end was not reported -------------------------------------------------------

void resolve_deferred_destroys(ecs::Query<ecs::Entity, const Window&, PendingDestroyCheck&> pending,
                               ecs::Res<WindowManagerHandle> manager, ecs::Commands commands);
void drop_unordered_windows(WindowQuery windows, ecs::Query<const LayoutStrip&, ecs::Without<Window>> strips,
                            std::optional<ecs::Res<DesktopCensus>> census,
                            std::optional<ecs::MainRes<DesktopBridgeBox>> bridge,
                            ecs::Res<WindowManagerHandle> manager, ecs::Commands commands);

// ---- registration ---------------------------------------------------------------------------

// The workspace systems and the two marker observers.
void add_workspace_systems(ecs::App& app);
// The periodic checks of deferred destroys (every 1 s) and unordered windows (every 5 s).
void add_destroy_checks(ecs::App& app);

// Whether some item of the query satisfies `pred`.
template <class Q, class F>
bool any_item(const Q& query, F&& pred) {
  for (auto item : query) {
    if (pred(item)) return true;
  }
  return false;
}

template <class Q>
std::vector<OrderedRow> ordered_rows(const Q& rows, std::uint64_t space) {
  std::vector<OrderedRow> ordered;
  for (auto item : rows) {
    const LayoutStrip& strip = std::get<1>(item);
    if (strip.id != space) continue;
    ordered.push_back({std::get<0>(item), strip.virtual_index, static_cast<bool>(std::get<2>(item))});
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const OrderedRow& a, const OrderedRow& b) { return a.virtual_index < b.virtual_index; });
  return ordered;
}

}  // namespace lumvik
