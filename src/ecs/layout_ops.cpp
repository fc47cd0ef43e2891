// Layout batches: one operation at a time (apply_layout_ops) and one run over the queued
// batches (layout_ops_system). The place operation is in layout_ops_place.cpp.
#include "src/ecs/layout_ops.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ecs/ecs.h"
#include "log/log.h"
#include "src/commands/size_refresh.h"
#include "src/ecs/commands.h"
#include "src/ecs/drag.h"
#include "src/ecs/resize_anchor.h"
#include "src/ecs/sets.h"
#include "src/ecs/timeout.h"
#include "src/types/message_text.h"

namespace lumvik {

namespace {

// Runs queued layout batches against the window strips. layout_ops_system collects the batches in
// queue order, and apply_layout_ops resolves each operation's window number to an entity and hands
// it to a handler, which either refuses with a text or does the work. One LayoutOpsBatchState
// passes through the whole run: its floated list is cleared for every batch, while the moved
// windows and the focus data build up across batches until the closing steps use them. Strip edits
// steer later operations directly; markers wait in the commands, so handlers consult the batch
// state for what is still queued.
std::unexpected<std::string> gone(WindowId id) { return std::unexpected(fmt::format("window {} is gone", id)); }

constexpr std::string_view kFloatedInBatch = "window was floated in this batch";
constexpr std::string_view kShareNoStrip = "the two windows share no strip";
constexpr std::string_view kMissingFromStrip = "one of the windows is missing from its strip";
constexpr std::string_view kInNoStrip = "the window is in no strip";
constexpr std::string_view kRefusedStack = "the layout refused the stack";
constexpr std::string_view kNotInStack = "the window is not in a stack";
constexpr std::string_view kNumberedFromOne = "workspaces are numbered from 1";
constexpr std::string_view kWidthOutOfRange = "width out of range";
constexpr std::string_view kFrameOutOfRange = "frame out of range";

// A batch never makes a window wider than this many usable widths of its display (a width
// ratio above it is refused), nor gives a frame more than this many times the largest usable
// width or height of the displays.
constexpr std::int64_t kDisplaySpans = 4;

// The first strip, in query order, that satisfies `accept`.
template <class F>
std::optional<StripParts> first_strip(const LayoutOpsParams& params, F accept) {
  for (auto item : params.strips) {
    StripParts strip(item);
    // The search ends at the first acceptance, so a value that `accept` stores on success belongs
    // to the strip returned.
    if (accept(strip.layout.get())) return strip;
  }
  return std::nullopt;
}

std::optional<StripParts> strip_containing(const LayoutOpsParams& params, ecs::Entity window) {
  return first_strip(params, [&](const LayoutStrip& strip) { return strip.contains(window); });
}

// The first strip that finds both windows, with their column indexes.
struct SharedStrip {
  StripParts strip;
  // Column indexes, not window positions: they are equal when both windows sit in one column, and
  // an edit of the strip can make them stale.
  std::size_t first = 0;
  std::size_t second = 0;
};
std::optional<SharedStrip> strip_sharing(const LayoutOpsParams& params, ecs::Entity a, ecs::Entity b) {
  for (auto item : params.strips) {
    StripParts strip(item);
    auto i = strip.layout.get().index_of(a);
    auto j = strip.layout.get().index_of(b);
    // Both windows must be in this same strip; finding only one of them here lets the search go
    // on.
    if (i && j) return SharedStrip{strip, *i, *j};
  }
  return std::nullopt;
}

// The windows of the window's column; the window alone when the column cannot be read.
std::vector<ecs::Entity> column_windows(const LayoutStrip& strip, ecs::Entity window) {
  if (auto index = strip.index_of(window)) {
    if (auto column = strip.get(*index)) return column->windows();
  }
  return {window};
}

std::optional<ecs::Entity> focused_window(const LayoutOpsParams& params) {
  // Returns in the first pass: an empty query falls through to nullopt, and of several focused
  // windows the first in query order is taken.
  for (ecs::Entity window : params.focused) return window;
  return std::nullopt;
}

// Hands the work over as a window command through a trigger. The callers here return right after
// it without setting state.changed, since they have edited no strip themselves.
void synthesize_window_command(ecs::Commands& commands, Operation operation) {
  commands.trigger(SynthesizedEvent{Event{Event::Command{Command{Command::Window{std::move(operation)}}}}});
}

// ---- the operations ---------------------------------------------------------------------

OpResult apply_focus(ecs::Entity window, LayoutOpsBatchState& state, ecs::Commands& commands) {
  // Deferred requests overwrite one another, so the last one stands at the end of the run.
  // tracked_focus is set as well, so that a later set_width in the run already treats this window
  // as focused although its marker has not changed yet.
  if (state.defer_focus) {
    state.focus_request = DeferredFocus{window, true};
    state.tracked_focus = window;
  } else {
    focus_entity(commands, window, true);
  }
  return {};
}

OpResult apply_swap(const LayoutOp::Swap& op, ecs::Entity window, const LayoutOpsParams& params,
              LayoutOpsBatchState& state, ecs::Commands& commands) {
  auto other = find_window_entity(params.windows, op.other);
  if (!other) return gone(op.other);
  // Floating a window queues a marker and leaves its strip entry alone, so the strip may still
  // list it. The batch state is what tells that it was floated.
  if (state.is_floated(window) || state.is_floated(*other)) return op_refused(kFloatedInBatch);
  auto shared = strip_sharing(params, window, *other);
  if (!shared) return op_refused(kShareNoStrip);
  // Windows of one stack have the same column index. There is nothing to exchange, so this
  // succeeds without a reshuffle and without setting changed.
  if (shared->first == shared->second) return {};
  shared->strip.layout->swap(shared->first, shared->second);
  reshuffle_around(commands, window);
  state.changed = true;
  return {};
}

OpResult apply_move_to_workspace(const LayoutOp::MoveToWorkspace& op, ecs::Entity window, LayoutOpsBatchState& state,
                           ecs::Commands& commands) {
  // Requests count from 1 and the marker from 0: workspace 3 is passed on as 2, and 0 would have
  // no counterpart.
  if (op.workspace == 0) return op_refused(kNumberedFromOne);
  if (commands.contains(window)) {
    commands.entity(window).insert(
        VirtualMoveMarker{op.workspace - 1, op.follow ? MoveFocus::Follow : MoveFocus::Stay});
  }
  state.changed = true;
  return {};
}

OpResult apply_view(const LayoutOp::View& op, ecs::Commands& commands) {
  if (op.workspace == 0) return op_refused(kNumberedFromOne);
  synthesize_window_command(commands, Operation{Operation::VirtualNumber{op.workspace - 1}});
  return {};
}

OpResult apply_set_floating(ecs::Entity window, bool floating, const LayoutOpsParams& params, LayoutOpsBatchState& state,
                      ecs::Commands& commands) {
  // Erasing first keeps the list free of duplicates when a batch floats a window twice. When the
  // window stops floating, it also lets later swap, stack, unstack and width operations of the
  // batch accept it again.
  std::erase(state.floated, window);
  if (floating) state.floated.push_back(window);
  if (commands.contains(window)) {
    if (floating) {
      commands.entity(window).insert(Unmanaged::Floating);
    } else {
      commands.entity(window).remove<Unmanaged>();
    }
  }
  // A window that some strip still lists keeps its old place there; appending it again would list
  // it twice.
  if (!floating && !strip_containing(params, window)) {
    // Appended to the first active strip.
    for (auto item : params.strips) {
      StripParts strip(item);
      if (!strip.active) continue;
      strip.layout->append(window);
      reshuffle_around(commands, window);
      // One strip is enough: without the break the window would be appended to each active strip.
      break;
    }
  }
  state.changed = true;
  return {};
}

OpResult apply_set_width(const LayoutOp::SetWidth& op, ecs::Entity window, const LayoutOpsParams& params,
                   LayoutOpsBatchState& state, ecs::Commands& commands) {
  // NaN and infinity are turned away here, before the ratio is compared with the upper limit or
  // multiplied into a pixel width. A ratio of exactly 4.0 passes the next check, 4.1 does not.
  if (!std::isfinite(op.ratio) || !(op.ratio > 0.0)) return op_refused("a width ratio must be positive");
  if (op.ratio > static_cast<double>(kDisplaySpans)) return op_refused(kWidthOutOfRange);
  if (state.is_floated(window)) return op_refused(kFloatedInBatch);
  auto strip = strip_containing(params, window);
  if (!strip) return op_refused(kInNoStrip);
  // The width goes to the whole column, so the stacked partners of the window are resized with it.
  const std::vector<ecs::Entity> column = column_windows(strip->layout.get(), window);

  // While focus is deferred, an earlier focus operation of the run has not moved the marker, so
  // tracked_focus decides instead of the query.
  const bool focused = state.defer_focus ? state.tracked_focus == window : params.focused.contains(window);
  std::optional<IRect> usable;
  if (auto display = strip->display()) usable = usable_bounds(params.displays, *display, *params.config);
  // Refused before anything is recorded, so that a refusal leaves the batch state alone.
  if (!focused && !usable) return op_refused("the strip is on no display");
  // Stays empty only without usable bounds, which the check above lets pass for a focused window
  // alone. The unfocused path below can therefore dereference it.
  std::optional<std::int32_t> width;
  // With usable x from 100 to 1700 a ratio of 0.5 gives 800. A ratio of 0.0001 gives 0.16, which
  // becomes 0 and is refused by the next line.
  if (usable) width = round_i32(op.ratio * (static_cast<double>(usable->max.x) - usable->min.x));
  if (width && *width < 1) return op_refused(kWidthOutOfRange);

  // A width asked for after a cross-display place replaces the width carried over.
  for (ecs::Entity member : column) {
    // Each member's entry is overwritten because follow_up_moved_columns takes the largest ratio
    // of the column: with 0.5 asked for and 0.8 left on a partner, 0.8 would win.
    if (auto moved = state.moved.find(member); moved != state.moved.end()) moved->second.ratio = op.ratio;
  }
  // The focused window's width is left to the window command, which carries the ratio and needs no
  // pixel width. That is why this path works without a display.
  if (focused) {
    synthesize_window_command(commands, Operation{Operation::SetWidth{op.ratio}});
    return {};
  }

  for (ecs::Entity member : column) {
    auto geometry = params.geometry.get(member);
    if (!geometry) continue;
    // Only the width is shared; each member keeps the height its own geometry reports.
    resize_entity(commands, member, {*width, std::get<2>(*geometry).height});
  }
  // An explicit width contradicts the full-width marker, so the marker is dropped.
  if (params.full_width.contains(window)) commands.entity(window).remove<FullWidthMarker>();
  reshuffle_around(commands, window);
  state.changed = true;
  return {};
}

// A frame a batch may give: a positive size of at most kDisplaySpans times the largest display
// width and height, overlapping some display. A floating window may stand anywhere on a display:
// under the menu bar, over the Dock, inside the padding or the user's bands.
bool frame_in_range(const Frame& frame, const LayoutOpsParams& params) {
  if (frame.width < 1 || frame.height < 1) return false;
  // The edges are summed in 64 bits, so an x near the 32-bit limit cannot overflow when the width
  // is added.
  const std::int64_t left = frame.x;
  const std::int64_t top = frame.y;
  const std::int64_t right = left + frame.width;
  const std::int64_t bottom = top + frame.height;
  std::int64_t widest = 0;
  std::int64_t tallest = 0;
  // Stays false when there are no displays, so every frame is then refused.
  bool overlaps = false;
  for (auto [display, dock] : params.displays) {
    const IRect bounds = display.bounds;
    // Width and height maxima may come from different displays: 3000 by 1000 and 1200 by 1920
    // together allow frames up to 12000 by 7680.
    widest = std::max<std::int64_t>(widest, bounds.width());
    tallest = std::max<std::int64_t>(tallest, bounds.height());
    // The comparisons are strict, so touching an edge is no overlap. On a display spanning x 0 to
    // 1600, a frame starting at 1600 is refused and one starting at 1599 is accepted if it also
    // overlaps vertically.
    overlaps = overlaps || (left < bounds.max.x && right > bounds.min.x && top < bounds.max.y && bottom > bounds.min.y);
  }
  return overlaps && frame.width <= kDisplaySpans * widest && frame.height <= kDisplaySpans * tallest;
}

OpResult apply_set_frame(const LayoutOp::SetFrame& op, ecs::Entity window, const LayoutOpsParams& params,
                   LayoutOpsBatchState& state, ecs::Commands& commands) {
  if (!frame_in_range(op.frame, params)) return op_refused(kFrameOutOfRange);
  // This block only logs; the frame is applied to a tiled window too. A window floated earlier in
  // the batch is exempt because its marker is still queued and the query would show it as tiled.
  if (!state.is_floated(window)) {
    auto item = get_window(params.windows, window);
    if (item && std::get<3>(*item) == nullptr) {
      logging::debug(kLayoutOpsTarget, "{} targets a tiled window; float it first or the layout will move it back",
                     debug_string(LayoutOp{op}));
    }
  }
  reposition_entity(commands, window, {op.frame.x, op.frame.y});
  resize_entity(commands, window, {op.frame.width, op.frame.height});
  state.changed = true;
  return {};
}

OpResult apply_stack(const LayoutOp::Stack& op, ecs::Entity window, const LayoutOpsParams& params,
               LayoutOpsBatchState& state, ecs::Commands& commands) {
  auto onto = find_window_entity(params.windows, op.onto);
  if (!onto) return gone(op.onto);
  // Without this check the window would count as sharing a column with itself, and the branch for
  // that case could toggle the tabs of its stack.
  if (*onto == window) return op_refused("cannot stack a window onto itself");
  if (state.is_floated(window) || state.is_floated(*onto)) return op_refused(kFloatedInBatch);
  auto shared = strip_sharing(params, window, *onto);
  if (!shared) return op_refused(kShareNoStrip);

  const LayoutStrip& strip = shared->strip.layout.get();
  // Refers into the strip's own column list, so it must not be used after remove() below has
  // changed that list.
  const Column& window_column = strip.columns[shared->first];
  if (window_column.is_fullscreen() || strip.columns[shared->second].is_fullscreen()) {
    return op_refused("cannot stack a fullscreen window");
  }
  const bool tabbed = strip.shown_index_contains(window);
  const std::optional<ecs::Entity> focused = focused_window(params);

  // Already stacked together: no window moves, and only the choice between tabs and a plain stack
  // can change.
  if (shared->first == shared->second) {
    if (op.tabs == tabbed) return {};
    if (!window_column.is_stack()) return op_refused(kRefusedStack);
    // The focused window is preferred when it is in this column, so that toggling and reshuffling
    // centre on it and not on the target.
    const ecs::Entity shown = focused && window_column.holds(*focused) ? *focused : *onto;
    if (!shared->strip.layout->toggle_tabbed(shown)) return op_refused(kRefusedStack);
    reshuffle_around(commands, shown);
    state.changed = true;
    return {};
  }

  LayoutStrip& edited = *shared->strip.layout;
  edited.remove(window);
  // Looked up again because the removal can shift columns: if the window was alone in column 1 and
  // the target was in column 3, the target is now in column 2.
  auto target = edited.index_of(*onto);
  if (!target) return op_refused("the target window is missing from its strip");
  // stack() is given only the window, not the target, so the window must first stand directly
  // after the target's column. With the target at 2 it goes in at 3 and is then merged into 2.
  edited.insert_at(*target + 1, window);
  if (!edited.stack(window)) return op_refused(kRefusedStack);
  // The merged column may already have the form asked for, so the state is read after the merge
  // and toggled only when it differs.
  if (op.tabs != edited.shown_index_contains(window)) {
    bool focus_in_column = false;
    if (focused) {
      const auto focused_column = edited.index_of(*focused);
      // The merged column stands at the target's index, so an equal index means that the focused
      // window is inside it.
      focus_in_column = focused_column && *focused_column == *target;
    }
    edited.toggle_tabbed(focus_in_column ? *focused : *onto);
  }
  if (params.full_width.contains(window)) commands.entity(window).remove<FullWidthMarker>();
  reshuffle_around(commands, window);
  state.changed = true;
  return {};
}

OpResult apply_unstack(ecs::Entity window, const LayoutOpsParams& params, LayoutOpsBatchState& state,
                 ecs::Commands& commands) {
  if (state.is_floated(window)) return op_refused(kFloatedInBatch);
  std::size_t index = 0;
  auto strip = first_strip(params, [&](const LayoutStrip& s) {
    auto found = s.index_of(window);
    // Captured during the search and used below to read the column, so it must come from the strip
    // that accepted.
    if (found) index = *found;
    return found.has_value();
  });
  if (!strip) return op_refused(kInNoStrip);
  if (!strip->layout.get().columns[index].is_stack()) return op_refused(kNotInStack);
  if (!strip->layout->unstack(window)) return op_refused(kNotInStack);
  reshuffle_around(commands, window);
  state.changed = true;
  return {};
}

// The window number of an operation; none for view.
std::optional<WindowId> window_of(const LayoutOp& op) {
  return std::visit(
      [](const auto& v) -> std::optional<WindowId> {
        // Chosen at compile time by the presence of a `window` member, so a new operation with
        // such a field is covered without a change here.
        if constexpr (requires { v.window; }) {
          return v.window;
        } else {
          return std::nullopt;
        }
      },
      op.value);
}

bool is_place(const LayoutOp& op) { return std::holds_alternative<LayoutOp::Place>(op.value); }

}  // namespace

bool LayoutOpsBatchState::is_floated(ecs::Entity window) const {
  return std::ranges::find(floated, window) != floated.end();
}

OpResult apply_layout_ops(const LayoutOp& op, const LayoutOpsParams& params, LayoutOpsBatchState& state,
                          ecs::Commands& commands) {
  // View names no window and has to be answered first: the next line dereferences window_of, which
  // is empty for it.
  if (const auto* v = std::get_if<LayoutOp::View>(&op.value)) return apply_view(*v, commands);
  const WindowId id = *window_of(op);
  const auto found = find_window_entity(params.windows, id);
  if (!found) return gone(id);
  const ecs::Entity window = *found;
  return std::visit(
      [&](const auto& v) -> OpResult {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LayoutOp::Focus>) {
          return apply_focus(window, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::Swap>) {
          return apply_swap(v, window, params, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::MoveToWorkspace>) {
          return apply_move_to_workspace(v, window, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::Place>) {
          return apply_place(v, window, params, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::SetFloating>) {
          return apply_set_floating(window, v.floating, params, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::SetManaged>) {
          // Managed is the opposite of floating, so managed = true becomes floating = false.
          return apply_set_floating(window, !v.managed, params, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::SetWidth>) {
          return apply_set_width(v, window, params, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::SetFrame>) {
          return apply_set_frame(v, window, params, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::Stack>) {
          return apply_stack(v, window, params, state, commands);
        } else if constexpr (std::is_same_v<T, LayoutOp::Unstack>) {
          return apply_unstack(window, params, state, commands);
        } else {
          // An operation type without a branch of its own would also end here and count as
          // applied.
          return {};  // view, answered above
        }
      },
      op.value);
}

// ---- one run ----------------------------------------------------------------------------

namespace {

// One batch: its operations and, for a request, the channel of its answer.
struct Batch {
  // Points into the queued event and copies nothing, so a batch must not outlive the reading of
  // the messages.
  const std::vector<LayoutOp>* ops = nullptr;
  // Empty for a layout command; no outcomes are collected for such a batch.
  std::optional<ReplySender> reply;
};

// Step 6: every column that went to another display is laid out again around its windows and
// sized again 0.15 s later; the window-move detection leaves it alone for 2 s.
void follow_up_moved_columns(const LayoutOpsParams& params, const LayoutOpsBatchState& state,
                             ecs::Commands& commands) {
  for (auto item : params.strips) {
    StripParts strip(item);
    auto display = strip.display();
    if (!display || !params.displays.contains(*display)) continue;
    for (const Column& column : strip.layout.get().columns) {
      std::vector<ecs::Entity> collected;
      std::optional<double> ratio;
      for (ecs::Entity window : column.windows()) {
        auto moved = state.moved.find(window);
        // Compares where the window came from with where it is now. If it went from display A to B
        // and back to A, its first entry still names A and it is skipped here.
        if (moved == state.moved.end() || moved->second.source_display == *display) continue;
        collected.push_back(window);
        // The largest carried ratio; NaN never wins over a number.
        const std::optional<double> carried = moved->second.ratio;
        // Carried ratios of 0.4, NaN and 0.6 give 0.6, and NaN followed by 0.4 gives 0.4. If no
        // window carries a ratio, the refresh gets none.
        if (carried && (!ratio || std::isnan(*ratio) || *carried > *ratio)) ratio = carried;
      }
      if (collected.empty()) continue;
      for (ecs::Entity window : collected) {
        if (!commands.contains(window)) continue;
        ecs::EntityCommands entity = commands.entity(window);
        entity.insert(ReshuffleAroundMarker{});
        if (auto geometry = window_geometry(params.geometry, window)) {
          // Points into the local geometry, so it may be used only within this block; null when no
          // reposition is pending.
          const RepositionMarker* pending = geometry->reposition ? &*geometry->reposition : nullptr;
          entity.insert(ResizeAnchor{resize_anchor_x(geometry->position, geometry->bounds, pending, nullptr)});
        }
      }
      // One refresh and one transit entry are made per column, so stacked windows that moved
      // together share them.
      spawn_size_refresh(commands, SizeRefresh{collected.front(), collected, *display, ratio, false});
      commands.spawn(Timeout(ecs::Duration::seconds(2)), ColumnInTransit{collected});
    }
  }
}

}  // namespace

void layout_ops_system(ecs::MessageReader<Event> events, LayoutOpsParams params, ecs::Commands commands,
                       ecs::MessageWriter<LayoutOpsProcessed> processed) {
  // 1. The batches, in queue order.
  std::vector<Batch> batches;
  for (const Event& event : events.read()) {
    if (const auto* apply = std::get_if<Event::Apply>(&event.value)) {
      // An Apply without operations is kept, because its sender still gets an answer, with an
      // empty outcome list. An empty layout command has nobody to answer and is dropped below.
      batches.push_back({&apply->ops, apply->respond_to});
    } else if (const auto* command = std::get_if<Event::Command>(&event.value)) {
      const auto* layout = std::get_if<Command::Layout>(&command->command.value);
      if (layout != nullptr && !layout->ops.empty()) batches.push_back({&layout->ops, std::nullopt});
    }
  }
  if (batches.empty()) return;

  // 2. Focus waits for the end of the run when any batch places a column.
  LayoutOpsBatchState state;
  // Read once before the batches run, as the fallback for a focus request without a target.
  const std::optional<ecs::Entity> focused_at_start = focused_window(params);
  // Decided over all batches before the first one runs: a focus in batch 1 already has to wait
  // when only batch 2 holds a place.
  state.defer_focus = std::ranges::any_of(batches, [](const Batch& b) { return std::ranges::any_of(*b.ops, is_place); });
  if (state.defer_focus) state.tracked_focus = focused_at_start;

  // 3. The batches, operation by operation; a refusal never ends a batch.
  std::vector<std::pair<ReplySender, std::vector<OpOutcome>>> answers;
  for (const Batch& batch : batches) {
    // Only this list is per batch; the rest of the state carries over to the following batches.
    state.floated.clear();
    std::vector<OpOutcome> outcomes;
    if (batch.reply) outcomes.reserve(batch.ops->size());
    // Each operation adds exactly one outcome when a reply is due, so outcome i belongs to
    // operation i.
    for (const LayoutOp& op : *batch.ops) {
      OpResult result = apply_layout_ops(op, params, state, commands);
      if (result) {
        if (batch.reply) outcomes.push_back({OpOutcome::Applied{}});
        continue;
      }
      logging::debug(kLayoutOpsTarget, "skipping {}: {}", debug_string(op), result.error());
      // The text is moved out here, so the log line above has to come first.
      if (batch.reply) outcomes.push_back({OpOutcome::Refused{std::move(result.error())}});
    }
    if (batch.reply) answers.emplace_back(*batch.reply, std::move(outcomes));
  }

  // 4. The focus asked for.
  if (state.focus_request) {
    if (state.focus_request->target) {
      focus_entity(commands, *state.focus_request->target, state.focus_request->raise);
    } else if (focused_at_start && commands.contains(*focused_at_start)) {
      commands.entity(*focused_at_start).remove<FocusedMarker>();
    }
  }

  // 5. A focused column moved within its strip stays in view.
  if (state.kept_visible && state.kept_visible == state.tracked_focus) ensure_visible(commands, *state.kept_visible);

  // 6. Columns that went to another display.
  if (!state.moved.empty()) follow_up_moved_columns(params, state, commands);

  // 7. The answers, once the frame's commands are applied.
  for (auto& [reply, outcomes] : answers) {
    // The sender and the outcomes are moved into the command because `answers` is gone by the time
    // the queue runs; `mutable` lets the command move the outcomes on into the response.
    commands.queue([reply = std::move(reply), outcomes = std::move(outcomes)](ecs::World&) mutable {
      (void)reply.send(Response{Response::Applied{std::move(outcomes)}});
    });
  }

  // 8.
  if (state.changed) processed.write(LayoutOpsProcessed{});
}

void add_layout_ops(ecs::App& app) {
  app.add_message<LayoutOpsProcessed>();
  // The run condition only tells that some event arrived. Whether any of them holds layout work is
  // checked inside the system, which returns early when no batch was found.
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<layout_ops_system>)
                                      .in_set(DispatchSet::Dispatch)
                                      .run_if(ecs::on_message<Event>()));
}

}  // namespace lumvik
