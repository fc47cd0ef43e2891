// The window and mouse command handlers: one system per command kind, each in the Dispatch
// set, each acting on at most one command of its kind per frame (see handler_frame.h). They
// change the active strip's LayoutStrip, insert request markers and write messages; the
// layout, animation, commit and focus systems do the moving and focusing.
#pragma once

#include <optional>
#include <tuple>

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
  ecs::MessageReader<Event> events;
  FocusedWindowQuery focused;
  WindowGeometryQuery geometry;
  FullWidthMarkers full_width;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&WindowCommandParams::events), ecs::field(&WindowCommandParams::focused),
                      ecs::field(&WindowCommandParams::geometry), ecs::field(&WindowCommandParams::full_width),
                      ecs::field("config", &WindowCommandParams::config),
                      ecs::field(&WindowCommandParams::commands)};
  }
};

// What the strip-shaping commands (stack, consume, expel, tabbed display) read.
struct StripCommandParams {
  ecs::MessageReader<Event> events;
  FocusedWindowQuery focused;
  WindowQuery windows;
  FullWidthMarkers full_width;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&StripCommandParams::events), ecs::field(&StripCommandParams::focused),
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
  ecs::MessageReader<Event> events;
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
    return std::tuple{ecs::field(&FocusCommandParams::events),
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

// ---- pointer and focus --------------------------------------------------------------------

// `mouse nextdisplay` / `mouse display <id>`: the pointer goes to the other display, onto the
// window of its shown strip that covers most of its width, and that window gets the focus.
void mouse_to_next_display(ecs::MessageReader<Event> events, DisplayQuery displays,
                           ecs::Query<const LayoutStrip&, ecs::Has<SelectedVirtualMarker>, ecs::Without<Window>> strips,
                           FrameQuery frames, ecs::Res<WindowManagerHandle> manager, ecs::Commands commands);

// `window focus <direction>` and the paging gesture's page requests.
void focus_window_handler(FocusCommandParams params);

// `window swap <direction>`.
void command_swap_focus(ecs::MessageReader<Event> events, FocusedWindowQuery focused, ActiveWorkspaceMut workspace,
                        ecs::Commands commands);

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

// Adds the handlers above to the PreUpdate stage's Dispatch set, as one unordered group
// without run conditions.
void add_command_handlers(ecs::App& app);

}  // namespace lumvik::commands
