#include "src/ecs/systems/animate.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "src/numeric.h"

namespace lumvik {

namespace {

constexpr std::string_view kAnimateTarget = "lumvik::ecs::systems";
// Without a usable configured speed every request lands in one step.
constexpr double kDefaultAnimationSpeed = 1'000'000.0;
// A longer frame advances an animation as if this much time had passed.
constexpr double kLongestStepSeconds = 1.0 / 30.0;

// A value and its target as two numbers; Position and Bounds, and their markers, differ only
// in the names of their fields.
std::pair<std::int32_t, std::int32_t> pair_of(const Position& p) { return {p.x, p.y}; }
std::pair<std::int32_t, std::int32_t> pair_of(const RepositionMarker& m) { return {m.x, m.y}; }
std::pair<std::int32_t, std::int32_t> pair_of(const Bounds& b) { return {b.width, b.height}; }
std::pair<std::int32_t, std::int32_t> pair_of(const ResizeMarker& m) { return {m.width, m.height}; }
Position position_of(std::int32_t x, std::int32_t y) { return {x, y}; }
Bounds bounds_of(std::int32_t w, std::int32_t h) { return {w, h}; }

std::string bracketed(std::pair<std::int32_t, std::int32_t> v) { return fmt::format("[{}, {}]", v.first, v.second); }

double configured_speed(const std::optional<ecs::Res<config::Config>>& config) {
  return config ? (*config)->animation_speed() : kDefaultAnimationSpeed;
}

// One step of one entity (animate_position_step and animate_size_step). Returns true on
// arrival.
template <class Component, class Marker, class Make>
bool ease_step(ecs::Entity entity, ecs::Mut<Component> value, const ecs::Ref<Marker>& marker, float factor,
               EaseState& state, Make make, std::string_view verb) {
  const auto [x, y] = pair_of(value.get());
  const auto [tx, ty] = pair_of(marker.get());
  // Restart from the integer value when the request is new or someone else wrote the value.
  const bool restart = marker.is_added() || x != state.written_x || y != state.written_y;
  const float start_x = restart ? static_cast<float>(x) : state.current_x;
  const float start_y = restart ? static_cast<float>(y) : state.current_y;
  const float target_x = static_cast<float>(tx);
  const float target_y = static_cast<float>(ty);
  state.current_x = factor * target_x + (1.0f - factor) * start_x;
  state.current_y = factor * target_y + (1.0f - factor) * start_y;
  const float dx = target_x - state.current_x;
  const float dy = target_y - state.current_y;
  const float distance = std::sqrt(dx * dx + dy * dy);
  const bool arrived = distance <= kEaseSnapDistance;  // NaN never arrives
  const std::pair<std::int32_t, std::int32_t> next =
      arrived ? std::pair{tx, ty} : std::pair{round_i32(state.current_x), round_i32(state.current_y)};
  state.written_x = next.first;
  state.written_y = next.second;
  if (logging::enabled(logging::Level::trace, kAnimateTarget)) {
    logging::trace(kAnimateTarget, "entity {} source {} dest {} t {:.3f} {} {}", entity, bracketed({x, y}),
                   bracketed({tx, ty}), factor, verb, bracketed(next));
  }
  if (next.first != x || next.second != y) *value = make(next.first, next.second);
  return arrived;
}

// One run of either animation system.
template <class Component, class Marker, class Make>
void animate(ecs::Query<ecs::Entity, Component&, ecs::Ref<Marker>>& query, double speed, ecs::Duration delta,
             EaseTable& table, ecs::Commands& commands, Make make, std::string_view verb) {
  if (query.is_empty()) return;  // nothing animates: not even the table is touched
  std::erase_if(table.entries, [&](const auto& entry) { return !query.contains(entry.first); });
  const float factor = ease_factor(speed, delta.as_secs_f64());
  for (auto [entity, value, marker] : query) {
    EaseState& state = table.entries[entity];
    if (!ease_step(entity, value, marker, factor, state, make, verb)) continue;
    table.entries.erase(entity);
    commands.entity(entity).template remove<Marker>();
  }
}

}  // namespace

float ease_factor(double speed, double delta_seconds) {
  // Instant moves land in the frame that asks for them, also one that took no time (a frame
  // woken at once by an event).
  if (speed >= kDefaultAnimationSpeed) return 1.0f;
  const double step = std::min(delta_seconds, kLongestStepSeconds);
  const double factor = 1.0 - std::exp(-speed * step);
  return static_cast<float>(std::clamp(finite_or(factor, 0.0), 0.0, 1.0));
}

void animate_entities(ecs::Query<ecs::Entity, Position&, ecs::Ref<RepositionMarker>> movers,
                      std::optional<ecs::Res<config::Config>> config, ecs::Res<ecs::Time> time,
                      ecs::Local<EaseTable> table, ecs::Commands commands) {
  animate(movers, configured_speed(config), time->delta(), *table, commands, position_of, "moving to");
}

void animate_resize_entities(ecs::Query<ecs::Entity, Bounds&, ecs::Ref<ResizeMarker>> resizers,
                             std::optional<ecs::Res<config::Config>> config, ecs::Res<ecs::Time> time,
                             ecs::Local<EaseTable> table, ecs::Commands commands) {
  animate(resizers, configured_speed(config), time->delta(), *table, commands, bounds_of, "resizing to");
}

}  // namespace lumvik
