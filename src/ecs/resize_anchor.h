// The resize anchor: the screen x around which a window's strip is laid out again once the
// window's size changes.
#pragma once

#include <cstdint>
#include <optional>

#include "ecs/entity.h"
#include "ecs/fwd.h"
#include "src/ecs/components.h"

namespace lumvik {

// x is the pending RepositionMarker target x, else the Position x. When `awaited` was
// recorded at that same x, the anchor is x plus its offset (the resize being retried);
// otherwise it is the centre of the current frame, (2 * Position x + Bounds width) / 2
// rounded toward zero.
std::int32_t resize_anchor_x(const Position& position, const Bounds& bounds, const RepositionMarker* pending,
                             const AwaitResize* awaited);

// Observer of every insertion of ResizeMarker: queues ResizeAnchor (replacing any earlier
// one) and the removal of AwaitResize. An entity without Position or Bounds is ignored.
void anchor_resize_trigger(
    ecs::Trigger<ecs::Insert<ResizeMarker>> trigger,
    ecs::Query<const Position&, const Bounds&, ecs::Opt<const RepositionMarker&>, ecs::Opt<const AwaitResize&>> windows,
    ecs::Commands commands);

}  // namespace lumvik
