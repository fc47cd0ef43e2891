// Layout batches: lists of LayoutOp that a client sends (an Apply request, answered with one
// outcome per operation) or that a window-set apply carries (a layout command, unanswered).
// `layout_ops_system` applies every batch queued since its last run, operation by operation
// through `apply_layout_ops`, which refuses what does not fit with a short text and changes
// nothing then; afterwards it completes what the operations deferred: the focus, keeping a
// moved focused column in view, the size refresh of columns that went to another display,
// the answers and LayoutOpsProcessed.
//
// Strip edits (swap, place, stack, unstack, appending a window that stops floating) are seen
// by the next operation at once; markers, focus, resizes and moves apply when the frame's
// commands are applied, after the whole run.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/types/commands.h"

namespace ecs {
class App;
}

namespace lumvik {

// Target of the log lines of layout batches.
inline constexpr std::string_view kLayoutOpsTarget = "lumvik::lua";

// Message: a layout batch changed the layout (at most one per run).
struct LayoutOpsProcessed {};

// A window of a column that a batch placed on another display.
struct MovedWindow {
  // The width as a fraction of the usable width: the column's width on the display it left,
  // or the ratio a later set_width asked for.
  std::optional<double> ratio;
  ecs::Entity source_display;
  bool operator==(const MovedWindow&) const = default;
};

// The focus a run asks for once its batches are applied; no target when the focused column
// left its strip without a neighbour.
struct DeferredFocus {
  std::optional<ecs::Entity> target;
  bool raise = false;
  bool operator==(const DeferredFocus&) const = default;
};

// What the operations of one run share.
struct LayoutOpsBatchState {
  // Windows an operation of the current batch made floating (emptied for every batch).
  std::vector<ecs::Entity> floated;
  // Hidden destination rows a place has parked in this run.
  std::vector<ecs::Entity> parked;
  // Windows of columns placed on another display; the first entry of a window stands.
  std::map<ecs::Entity, MovedWindow> moved;
  std::optional<DeferredFocus> focus_request;
  // The window the run considers focused (only while focus is deferred).
  std::optional<ecs::Entity> tracked_focus;
  // A focused window whose column a place moved within its strip.
  std::optional<ecs::Entity> kept_visible;
  // Set when any batch of the run holds a place: focus changes wait for the end of the run.
  bool defer_focus = false;
  // Some operation changed the layout.
  bool changed = false;

  bool is_floated(ecs::Entity window) const;
};

// What the operations read and write.
struct LayoutOpsParams {
  WindowQuery windows;
  LayoutDisplayQuery displays;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;
  RemovableStripQuery strips;
  ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused;
  ecs::Query<ecs::Entity, ecs::With<FullWidthMarker>> full_width;
  WindowGeometryQuery geometry;
  ecs::Query<ecs::Entity, ecs::With<SelectedVirtualMarker>, ecs::With<LayoutStrip>> selected;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&LayoutOpsParams::windows),
                      ecs::field(&LayoutOpsParams::displays),
                      ecs::field("window_manager", &LayoutOpsParams::window_manager),
                      ecs::field("config", &LayoutOpsParams::config),
                      ecs::field(&LayoutOpsParams::strips),
                      ecs::field(&LayoutOpsParams::focused),
                      ecs::field(&LayoutOpsParams::full_width),
                      ecs::field(&LayoutOpsParams::geometry),
                      ecs::field(&LayoutOpsParams::selected)};
  }
};

// Success, or the refusal text.
using OpResult = std::expected<void, std::string>;
inline std::unexpected<std::string> op_refused(std::string_view text) { return std::unexpected(std::string(text)); }

// Applies one operation of a batch. A refusal changes neither the layout nor the batch state.
OpResult apply_layout_ops(const LayoutOp& op, const LayoutOpsParams& params, LayoutOpsBatchState& state,
                          ecs::Commands& commands);

// The place operation (called by apply_layout_ops once the window number resolved).
OpResult apply_place(const LayoutOp::Place& op, ecs::Entity window, const LayoutOpsParams& params,
                     LayoutOpsBatchState& state, ecs::Commands& commands);

// Applies the batches queued since the last run; see the top of this file.
void layout_ops_system(ecs::MessageReader<Event> events, LayoutOpsParams params, ecs::Commands commands,
                       ecs::MessageWriter<LayoutOpsProcessed> processed);

// Registers LayoutOpsProcessed and adds layout_ops_system to PreUpdate, set Dispatch, run in
// frames with new events.
void add_layout_ops(ecs::App& app);

}  // namespace lumvik
