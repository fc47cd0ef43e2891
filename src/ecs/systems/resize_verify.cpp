/*
 * Brings the model back in line with the sizes windows really took. The first system runs on the
 * removal of ResizeMarker, compares the reported frame with Bounds and accepts a differing answer;
 * for an anchored window it leaves an AwaitResize behind. The second system picks that component
 * up when its timer finishes, rereads the column and may put the anchor back.
 */
#include "src/ecs/systems/resize_verify.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/numeric.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

constexpr std::string_view kResizeVerifyTarget = "lumvik::ecs::triggers";

// The x a window is at, or is on its way to.
std::int32_t target_x(const Position& position, const RepositionMarker* pending) {
  return pending != nullptr ? pending->x : position.x;
}

const SizeFit* fit_of(const ecs::Query<const SizeFit&>& fits, ecs::Entity window) {
  auto found = fits.get(window);
  return found ? &*found : nullptr;
}

// The windows of the column of the first strip (in query order) that holds `window`.
std::optional<std::vector<ecs::Entity>> column_windows(const ecs::Query<const LayoutStrip&>& strips,
                                                       ecs::Entity window) {
  for (const LayoutStrip& strip : strips) {
    if (!strip.contains(window)) continue;
    const auto index = strip.index_of(window);
    if (!index) return std::nullopt;
    const auto column = strip.get(*index);
    if (!column) return std::nullopt;
    return column->windows();
  }
  return std::nullopt;
}

// Widens the windows of `window`'s column that are narrower than the widest of them.
void widen_column(VerifyResizeParams& params, ecs::Entity window, std::int32_t height) {
  const auto members = column_windows(params.strips, window);
  if (!members) return;
  // Widths come from the model, not from the system, so the caller must have stored the new Bounds
  // of `window` first.
  std::int32_t widest = 0;
  std::vector<std::pair<ecs::Entity, std::int32_t>> widths;
  for (const ecs::Entity member : *members) {
    auto item = params.windows.get(member);
    if (!item) continue;
    const auto& [w, position, pending, bounds, anchor, focused] = *item;
    const std::int32_t width = window_rect(position, bounds.get()).width();
    widest = std::max(widest, width);
    widths.emplace_back(member, width);
  }
  for (const auto& [member, width] : widths) {
    // If `window` answered 820 in a column of 800, the others are asked for 820. `window` itself
    // is left out, as its size has just been settled.
    if (member != window && width < widest) resize_entity(params.commands, member, {widest, height});
  }
}

}  // namespace

IRect window_rect(const Position& position, const Bounds& bounds) {
  // A negative extent still gives an ordered rectangle: x 100 with width -20 spans 80 to 100.
  const std::int32_t x2 = add_i32(position.x, bounds.width);
  const std::int32_t y2 = add_i32(position.y, bounds.height);
  return {{std::min(position.x, x2), std::min(position.y, y2)}, {std::max(position.x, x2), std::max(position.y, y2)}};
}

void verify_window_resize(VerifyResizeParams params) {
  std::vector<ecs::Entity> ended;
  for (const ecs::Entity entity : params.removed.read()) ended.push_back(entity);
  for (const ecs::Entity entity : ended) {
    // 1. A new resize has begun, or the window is gone.
    if (params.resizing.contains(entity) || !params.commands.contains(entity)) continue;
    // 2, 3.
    params.commands.entity(entity).remove<ResizeAnchor>();
    if (params.asked.contains(entity)) continue;  // the answer to its last write is awaited
    auto item = params.windows.get(entity);
    if (!item) continue;
    auto [window, position, pending, bounds, anchor, focused] = *item;
    // 4, 5.
    const ISize known = window.get()->frame().size();
    // `known` has to be read before this call, which refreshes the window's frame; afterwards the
    // two sizes could not differ. Change detection is bypassed so that a mere look does not count
    // as a change of the Window.
    const Result<IRect> frame = window.bypass_change_detection()->update_frame();
    if (!frame) continue;
    const ISize actual = frame->size();
    const ISize expected{bounds.get().width, bounds.get().height};
    if (size_matches(actual, expected)) continue;
    if (actual == known) {
      // Nothing changed since the daemon last looked: the size may not have been written yet
      // (no single active display), or its application not have carried it out. Its answer is
      // read in a second.
      params.commands.entity(entity).insert(SizeAsk{expected, std::nullopt, params.time->elapsed() + kSizeAnswerWait});
      continue;
    }
    // 6.
    if (logging::enabled(logging::Level::debug, kResizeVerifyTarget)) {
      // The title is fetched only when the message will be written, and a failure to get it leaves
      // an empty name in the log.
      const auto title = window.get()->title();
      logging::debug(kResizeVerifyTarget, "window '{}'({}) did not fully resized to {}, was {} instead",
                     title ? *title : std::string(), window.get()->id(), debug_string(expected), debug_string(actual));
    }
    if (anchor != nullptr) {
      AwaitResize awaited;
      awaited.expected_size = expected;
      awaited.target_x = target_x(position, pending);
      // Kept relative to the target: an anchor at 300 with the window bound for 260 gives 40, and
      // resolve_awaited_resize adds it to the stored 260 to get 300 again.
      awaited.anchor_offset = sub_i32(anchor->x, awaited.target_x);
      params.commands.entity(entity).insert(std::move(awaited));
    }
    const SizeAnswer answer = answer_size(fit_of(params.fits, entity), expected, actual, params.time->elapsed());
    *bounds = Bounds{answer.size.width, answer.size.height};
    if (params.commands.contains(entity)) params.commands.entity(entity).insert(answer.fit);
    // Comes after the write to Bounds, which widen_column measures. For an expected width of 800,
    // an answer of 801 leaves the column alone and 802 widens it.
    if (sub_i32(answer.size.width, expected.width) >= 2) widen_column(params, entity, answer.size.height);
  }
}

// Works in two passes over the column, because the common width is known only once every member
// has been read. The anchor is restored last, after the widths it is laid out with are in the
// model.
void resolve_awaited_resize(ResolveResizeParams params) {
  const ecs::Duration delta = params.time->delta();
  for (auto [entity, awaited, position, pending] : params.awaiting) {
    // 1, 2.
    if (!awaited->timer.tick(delta).just_finished()) continue;
    // A copy, since the component is removed next while its values are needed to the end of the
    // loop.
    const AwaitResize wait = awaited.get();
    if (params.commands.contains(entity)) params.commands.entity(entity).remove<AwaitResize>();
    // 3, 4.
    const auto members = column_windows(params.strips, entity);
    if (!members) continue;
    // A window that has moved, or is about to move, since the mismatch keeps its new place: no
    // anchor is then restored.
    const bool in_place = target_x(position, pending) == wait.target_x;
    // 5.
    std::int32_t widest = 0;
    bool frame_missing = false;
    bool missed = false;
    std::optional<ecs::Entity> anchor_target;
    for (const ecs::Entity member : *members) {
      auto item = params.windows.get(member);
      if (!item) continue;
      auto [window, member_position, member_pending, bounds, anchor, focused] = *item;
      const Result<IRect> frame = window.bypass_change_detection()->update_frame();
      if (!frame) {
        // The remaining members are still read and their Bounds updated, but the common width and
        // the anchor are given up, as `widest` may lack the widest window.
        frame_missing = true;
        continue;
      }
      const ISize size = frame->size();
      widest = std::max(widest, size.width);
      // Written only on a difference, so that unchanged Bounds are not flagged as changed.
      if (size.width != bounds.get().width || size.height != bounds.get().height) *bounds = Bounds{size.width, size.height};
      // Judged against the size asked for back then: a window that reached it within the second
      // needs no anchor.
      if (member == entity) missed = !size_matches(size, wait.expected_size);
      if (in_place && focused && target_x(member_position, member_pending) == wait.target_x) anchor_target = member;
    }
    // 6, 7.
    if (frame_missing) continue;
    // With members read at 800 and 820, both end with a width of 820 in Bounds. Only the model is
    // written here.
    for (const ecs::Entity member : *members) {
      auto item = params.windows.get(member);
      if (!item) continue;
      auto [window, member_position, member_pending, bounds, anchor, focused] = *item;
      if (bounds.get().width != widest) bounds->width = widest;
    }
    // 8.
    if (anchor_target && missed && params.commands.contains(*anchor_target)) {
      params.commands.entity(*anchor_target).insert(ResizeAnchor{add_i32(wait.target_x, wait.anchor_offset)});
      reshuffle_around(params.commands, *anchor_target);
    }
  }
}

}  // namespace lumvik
