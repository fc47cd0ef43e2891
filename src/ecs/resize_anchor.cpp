/*
 * Computes the screen x that a window's strip is laid out around after a resize; the observer
 * reads the window's components, and the helper turns them into one number.
 */
#include "src/ecs/resize_anchor.h"

#include "ecs/world.h"
#include "src/numeric.h"

namespace lumvik {

std::int32_t resize_anchor_x(const Position& position, const Bounds& bounds, const RepositionMarker* pending,
                             const AwaitResize* awaited) {
  const std::int32_t x = pending != nullptr ? pending->x : position.x;
  // With a pending x of 40, a target_x of 40 and an offset of 150 the anchor is 190; without a
  // match, position 100 and width 301 give 501 / 2 = 250.
  if (awaited != nullptr && awaited->target_x == x) return add_i32(x, awaited->anchor_offset);
  // 64-bit intermediate, truncating division, saturated back to 32 bits.
  return saturate_i32((2 * std::int64_t{position.x} + std::int64_t{bounds.width}) / 2);
}

void anchor_resize_trigger(
    ecs::Trigger<ecs::Insert<ResizeMarker>> trigger,
    ecs::Query<const Position&, const Bounds&, ecs::Opt<const RepositionMarker&>, ecs::Opt<const AwaitResize&>> windows,
    ecs::Commands commands) {
  const ecs::Entity entity = trigger.entity();
  auto window = windows.get(entity);
  if (!window) return;
  auto [position, bounds, pending, awaited] = *window;
  commands.entity(entity)
      .insert(ResizeAnchor{resize_anchor_x(position, bounds, pending, awaited)})
      .remove<AwaitResize>();
}

}  // namespace lumvik
