// Eased moves and resizes: requests (RepositionMarker, ResizeMarker) become one integer
// Position or Bounds per frame that approaches the target exponentially and lands on it
// exactly, after which the request is removed.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"

namespace lumvik {

// One animated entity: the unrounded value after the last step and the integer value that
// step wrote.
struct EaseState {
  float current_x = 0.0f;
  float current_y = 0.0f;
  std::int32_t written_x = 0;
  std::int32_t written_y = 0;
};

// The animations of one system, by entity.
struct EaseTable {
  std::unordered_map<ecs::Entity, EaseState> entries;
};

// Arrival: the step that comes within this distance of the target lands on it.
inline constexpr float kEaseSnapDistance = 5.0f;

// The easing factor of one frame: 1 - exp(-speed * min(dt, 1/30)), clamped to [0, 1].
float ease_factor(double speed, double delta_seconds);

// Moves Position towards RepositionMarker on every entity that has both (windows and strips).
void animate_entities(ecs::Query<ecs::Entity, Position&, ecs::Ref<RepositionMarker>> movers,
                      std::optional<ecs::Res<config::Config>> config, ecs::Res<ecs::Time> time,
                      ecs::Local<EaseTable> table, ecs::Commands commands);

// Moves Bounds towards ResizeMarker on every entity that has both.
void animate_resize_entities(ecs::Query<ecs::Entity, Bounds&, ecs::Ref<ResizeMarker>> resizers,
                             std::optional<ecs::Res<config::Config>> config, ecs::Res<ecs::Time> time,
                             ecs::Local<EaseTable> table, ecs::Commands commands);

}  // namespace lumvik
