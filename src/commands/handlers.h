// The window and mouse command handlers: one system per command kind, each in the Dispatch
// set, each acting on at most one command of its kind per frame (see handler_frame.h). They
// change the active strip's LayoutStrip, insert request markers and write messages; the
// layout, animation, commit and focus systems do the moving and focusing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ecs/task_pool.h"
#include "ecs/world.h"
#include "src/commands/handler_frame.h"
#include "src/config/config.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/overview/phase.h"

namespace ecs {
class App;
}

namespace lumvik::commands {

// Window markers that say a window is at full width.
using FullWidthMarkers = ecs::Query<const FullWidthMarker&>;
// Strips with their optional fullscreen marker.
using FullscreenStripQuery =
    ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Opt<const NativeFullscreenMarker&>, ecs::Without<Window>>;

// What the size and arrangement commands read of windows.
struct WindowCommandParams {
  Inbox inbox;
  FocusedWindowQuery focused;
  WindowGeometryQuery geometry;
  FullWidthMarkers full_width;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("inbox", &WindowCommandParams::inbox),   ecs::field(&WindowCommandParams::focused),
                      ecs::field(&WindowCommandParams::geometry),         ecs::field(&WindowCommandParams::full_width),
                      ecs::field("config", &WindowCommandParams::config), ecs::field(&WindowCommandParams::commands)};
  }
};

// What the strip-shaping commands (stack, consume, expel, tabbed display) read.
struct StripCommandParams {
  Inbox inbox;
  FocusedWindowQuery focused;
  WindowQuery windows;
  FullWidthMarkers full_width;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("inbox", &StripCommandParams::inbox), ecs::field(&StripCommandParams::focused),
                      ecs::field(&StripCommandParams::windows), ecs::field(&StripCommandParams::full_width),
                      ecs::field(&StripCommandParams::commands)};
  }
};

// The paging gesture as the focus command answers it.
struct PagingParams {
  ecs::MessageReader<PageFocusRequest> page_requests;
  ecs::ResMut<PageGestureState> page_state;
  ecs::MessageWriter<PageHapticRequest> haptics;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&PagingParams::page_requests), ecs::field("page_state", &PagingParams::page_state),
                      ecs::field(&PagingParams::haptics)};
  }
};

struct FocusCommandParams {
  Inbox inbox;
  FocusedWindowQuery focused;
  WindowQuery windows;
  FrameQuery frames;
  WindowGeometryQuery geometry;
  FullscreenStripQuery strips;
  StripPositionQuery strip_positions;
  DisplayQuery displays;
  ActiveWorkspace workspace;
  ecs::Res<WindowManagerHandle> manager;
  ecs::Res<config::Config> config;
  PagingParams paging;
  std::optional<ecs::Res<FocusHistory>> history;
  std::optional<ecs::Res<OverviewPhase>> overview;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("inbox", &FocusCommandParams::inbox),
                      ecs::field(&FocusCommandParams::focused),
                      ecs::field(&FocusCommandParams::windows),
                      ecs::field(&FocusCommandParams::frames),
                      ecs::field(&FocusCommandParams::geometry),
                      ecs::field(&FocusCommandParams::strips),
                      ecs::field(&FocusCommandParams::strip_positions),
                      ecs::field(&FocusCommandParams::displays),
                      ecs::field(&FocusCommandParams::workspace),
                      ecs::field("manager", &FocusCommandParams::manager),
                      ecs::field("config", &FocusCommandParams::config),
                      ecs::field(&FocusCommandParams::paging),
                      ecs::field(&FocusCommandParams::history),
                      ecs::field(&FocusCommandParams::overview),
                      ecs::field(&FocusCommandParams::commands)};
  }
};

// What the floating-window commands read.
struct FloatingCommandParams {
  Inbox inbox;
  WindowQuery windows;
  FrameQuery frames;
  ecs::Res<WindowManagerHandle> manager;
  ecs::Res<FocusHistory> history;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("inbox", &FloatingCommandParams::inbox),
                      ecs::field(&FloatingCommandParams::windows),
                      ecs::field(&FloatingCommandParams::frames),
                      ecs::field("manager", &FloatingCommandParams::manager),
                      ecs::field("history", &FloatingCommandParams::history),
                      ecs::field(&FloatingCommandParams::commands)};
  }
};

// The strips shown on the displays other than the active one.
using ShownStripQuery = ecs::Query<LayoutStrip&, ecs::Entity, const ecs::ChildOf&, ecs::With<SelectedVirtualMarker>,
                                   ecs::Without<ActiveWorkspaceMarker>, ecs::Without<Window>>;

// What moving a window to another display reads.
struct MoveToDisplayParams {
  Inbox inbox;
  FocusedWindowQuery focused;
  WindowQuery windows;
  WindowGeometryQuery geometry;
  ShownStripQuery shown_strips;
  ecs::Res<WindowManagerHandle> manager;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{
        ecs::field("inbox", &MoveToDisplayParams::inbox),   ecs::field(&MoveToDisplayParams::focused),
        ecs::field(&MoveToDisplayParams::windows),          ecs::field(&MoveToDisplayParams::geometry),
        ecs::field(&MoveToDisplayParams::shown_strips),     ecs::field("manager", &MoveToDisplayParams::manager),
        ecs::field("config", &MoveToDisplayParams::config), ecs::field(&MoveToDisplayParams::commands)};
  }
};

// What the state report reads.
struct PrintStateParams {
  Inbox inbox;
  FocusedWindowQuery focused;
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>> displays;
  ecs::Query<ecs::Entity, const ecs::ChildOf&, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>,
             ecs::Has<SelectedVirtualMarker>, ecs::Without<Window>>
      strips;
  WindowQuery windows;
  ApplicationQuery applications;
  std::optional<ecs::Res<ecs::ComputeTaskPool>> pool;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("inbox", &PrintStateParams::inbox),
                      ecs::field(&PrintStateParams::focused),
                      ecs::field(&PrintStateParams::displays),
                      ecs::field(&PrintStateParams::strips),
                      ecs::field(&PrintStateParams::windows),
                      ecs::field(&PrintStateParams::applications),
                      ecs::field(&PrintStateParams::pool)};
  }
};

// Windows that carry a resize anchor or await a resize.
using AnchoredQuery = ecs::Query<ecs::Entity, ecs::Or<ecs::With<ResizeAnchor>, ecs::With<AwaitResize>>>;

// ---- pointer and focus --------------------------------------------------------------------

// `mouse nextdisplay` / `mouse display <id>`: the pointer goes to the other display, onto the
// window of its shown strip that covers most of its width, and that window gets the focus.
void mouse_to_next_display(Inbox inbox, DisplayQuery displays,
                           ecs::Query<const LayoutStrip&, ecs::Has<SelectedVirtualMarker>, ecs::Without<Window>> strips,
                           FrameQuery frames, ecs::Res<WindowManagerHandle> manager, ecs::Commands commands);

// `window focus <direction>` and the paging gesture's page requests.
void focus_window_handler(FocusCommandParams params);

// `window swap <direction>`.
void command_swap_focus(Inbox inbox, FocusedWindowQuery focused, ActiveWorkspaceMut workspace, ecs::Commands commands);

// ---- widths and heights -------------------------------------------------------------------

// `window resize`, `resize_step` and `set_width`.
void resize_window_handler(WindowCommandParams params, ActiveWorkspace workspace,
                           ecs::MessageWriter<LayoutOpsProcessed> processed);
// `window fullwidth`.
void full_width_handler(WindowCommandParams params, ActiveWorkspaceMut workspace);
// `window resize_vertical` and `resize_vertical_step`.
void resize_window_vertical_handler(WindowCommandParams params, ActiveWorkspace workspace);
// `window equalize`: skipped unless exactly one window is focused.
void equalize_handler(ecs::Single<ecs::Entity, ecs::With<FocusedMarker>, ecs::With<Window>> focused,
                      WindowCommandParams params, ActiveWorkspace workspace);

// ---- arrangement --------------------------------------------------------------------------

// `window balance`.
void balance_handler(WindowCommandParams params, ActiveWorkspace workspace);
// `window center`.
void center_window_handler(WindowCommandParams params, StripPositionQuery strip_positions, ActiveWorkspace workspace,
                           ecs::Res<WindowManagerHandle> manager);
// `window snap`.
void snap_window_handler(WindowCommandParams params, StripPositionQuery strip_positions, ActiveWorkspace workspace);

// ---- stacks and tabs ------------------------------------------------------------------------

// `window stack` and `window unstack`.
void stack_windows_handler(StripCommandParams params, ActiveWorkspaceMut workspace);
// `window consume`.
void consume_windows_handler(StripCommandParams params, ActiveWorkspaceMut workspace);
// `window expel`.
void expel_windows_handler(StripCommandParams params, ActiveWorkspaceMut workspace);
// `window tabbeddisplay`.
void toggle_tabbed_display_handler(StripCommandParams params, ActiveWorkspaceMut workspace);

// ---- floating windows ----------------------------------------------------------------------

// `window focus managed`: the last focused tiled window of the active strip, else its first column.
void focus_managed_handler(Inbox inbox, ActiveWorkspace workspace, ecs::Res<FocusHistory> history,
                           ecs::Commands commands);
// `window focus unmanaged`: the last focused floating window of the active Space, else the first.
void focus_unmanaged_handler(FloatingCommandParams params, ActiveWorkspace workspace);
// `window raise floating`: the floating windows of the active Space come up, the chosen one focused.
void raise_floating_handler(FloatingCommandParams params, ActiveWorkspace workspace);
// `window togglefloatlayer`: the active Space's floating layer to the front or to the back.
void toggle_floating_layer_handler(FloatingCommandParams params, ActiveWorkspace workspace,
                                   ecs::Query<FloatingLayer&> layers);

// ---- membership and order -----------------------------------------------------------------

// `window manage`: the focused window between tiled and floating, when macOS agrees it is focused.
void toggle_managed_handler(Inbox inbox, FocusedWindowQuery focused, WindowQuery windows, ApplicationQuery applications,
                            ecs::Query<LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Without<Window>> strips,
                            ecs::Commands commands);
// `window arrange`: the active strip's columns in the order of their window rules' ranks.
void arrange_strip_handler(Inbox inbox, FocusedWindowQuery focused, WindowQuery windows, ApplicationQuery applications,
                           ecs::Res<config::Config> config, ActiveWorkspaceMut workspace, ecs::Commands commands);
// `window nextdisplay` and `window display <id>`.
void move_window_to_display_handler(MoveToDisplayParams params, ActiveWorkspaceMut workspace);

// ---- the daemon ---------------------------------------------------------------------------

// `quit`: Exit through the facade; the app ends in the next frame.
void command_quit_handler(Inbox inbox, ecs::Res<WindowManagerHandle> manager);
// `restart`: the program's own executable started detached with "restart".
void command_restart_handler(Inbox inbox);
// `printstate`: the model in the log at INFO.
void print_internal_state_handler(PrintStateParams params);
// The first `count` characters (Unicode scalars) of a text, never splitting one.
std::string first_characters(std::string_view text, std::size_t count);
// `window copyrule`: a rule for the focused window on the general pasteboard.
void copy_window_rule(Inbox inbox, FocusedWindowQuery focused, WindowQuery windows, ApplicationQuery applications,
                      ecs::Res<SnippetDialect> dialect, ecs::Commands commands);

// ---- resize anchors -------------------------------------------------------------------------

// After the Dispatch set: drops every resize anchor and awaited resize when the frame brought a
// command other than a width or height command, a layout batch other than the focused window's
// width, or dragging, swiping, scrolling or a modifier-resize pointer move.
void reset_resize_anchor(ecs::MessageReader<Event> events, ecs::MessageReader<InputEvent> inputs,
                         AnchoredQuery anchored, ecs::Query<const Window&, ecs::With<FocusedMarker>> focused,
                         ecs::Res<config::Config> config, ecs::Commands commands);
// Observer: a window gaining the focus drops every resize anchor and awaited resize.
void clear_resize_anchor(ecs::Trigger<ecs::Add<FocusedMarker>> trigger, AnchoredQuery anchored,
                         ecs::Commands commands);

// Adds the CommandInbox with collect_commands in the PreUpdate stage's Demux set, and the
// handlers above to its Dispatch set, as two unordered groups without run conditions.
void add_command_handlers(ecs::App& app);
// Adds reset_resize_anchor after the Dispatch set, run on new Event or InputEvent messages,
// and the observer clear_resize_anchor.
void add_resize_anchor_reset(ecs::App& app);

}  // namespace lumvik::commands
