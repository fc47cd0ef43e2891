// The strip's motion while it carries Scrolling: bounds, inertia, snapping, the spring past an
// end, the rubber band and the end of the swipe.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ecs/world.h"
#include "log/log.h"
#include "src/ecs/scroll.h"
#include "src/numeric.h"

namespace lumvik {

namespace scroll {

namespace {

// Moves a strip during and after a gesture, frame by frame, with Scrolling as the state the
// systems share. The functions in scroll do the arithmetic; the systems feed them from layout and
// windows. Bounds come first, then velocity decays, a slow strip is drawn to a column's centre,
// the integrator advances the position, and the constraints write the whole-point origin.
// swiping_timeout ends the motion by removing Scrolling, and scrolling_stopped_trigger then
// settles a strip left past an end.
constexpr double kSpring = 16.0;
constexpr double kVelocityLimit = 10000.0;

double clamp_finite(double v) { return std::isfinite(v) ? std::clamp(v, -kVelocityLimit, kVelocityLimit) : v; }

bool outside(double position, Scrolling::Range bounds) { return position < bounds.min || position > bounds.max; }

// A spring leaving bound `at` with no displacement and velocity u, after r seconds; the rest
// rule lands it exactly on the bound.
Motion spring_from(double at, double u, double r) {
  // This is critically damped motion: with zero displacement at the start it swings out as u * r *
  // exp(-kSpring * r) and returns without crossing the bound.
  const double e = std::exp(-kSpring * r);
  double x = u * r * e;
  double v = (u - kSpring * u * r) * e;
  if (std::abs(x) < 0.5 && std::abs(v) < 20.0) x = v = 0.0;
  return {at + x, v};
}

}  // namespace

double direction_sign(config::SwipeDirection direction) {
  return direction == config::SwipeDirection::Reversed ? 1.0 : -1.0;
}

// A setting that is not finite counts as 0.35, and the clamp keeps the gain between 0.5 and 10;
// 0.35 gives 1.75.
double swipe_gain(double sensitivity) { return 5.0 * std::clamp(finite_or(sensitivity, 0.35), 0.1, 2.0); }

double scroll_step_factor(double gain) { return (0.0145 * gain + 0.005) / 5.0; }

double vertical_threshold(double sensitivity) { return 0.15 / swipe_gain(sensitivity); }

// The range is that of the strip's origin, not of its content. Columns without an extent are
// skipped, and with none measured there is no range.
std::optional<Scrolling::Range> scroll_bounds(std::span<const std::optional<ColumnExtent>> extents,
                                              std::int32_t left, std::int32_t right, bool continuous) {
  const auto last = std::find_if(extents.rbegin(), extents.rend(), [](const auto& e) { return e.has_value(); });
  if (last == extents.rend()) return std::nullopt;
  const std::optional<ColumnExtent>* second = nullptr;
  bool seen_first = false;
  for (const auto& extent : extents) {
    if (!extent) continue;
    if (seen_first) {
      second = &extent;
      break;
    }
    seen_first = true;
  }
  std::int32_t a = 0;
  std::int32_t b = 0;
  // The strip may run on until one end column is left in view: with edges 0 and 1000, the last
  // column starting at 2000 and the second at 500, the origin ranges from -2000 to 500.
  if (continuous && second != nullptr) {
    a = sub_i32(left, (*last)->start);
    b = sub_i32(right, (*second)->start);
  } else {
    // With edges 0 and 1000 and the last column ending at 2500 this gives -1500 to 0. A strip
    // ending at 600 gives 400 and 0, which is why the two are sorted below.
    a = sub_i32(right, (*last)->end);
    b = left;
  }
  return Scrolling::Range{static_cast<double>(std::min(a, b)), static_cast<double>(std::max(a, b))};
}

double decayed_velocity(double velocity, double deceleration, double dt) {
  if (!(std::abs(velocity) > 0.001)) return 0.0;
  const double d = std::clamp(finite_or(deceleration, 4.0), 1.0, 10.0);
  // At deceleration 4 a frame of 1/60 s keeps about 87.5 percent, and the decay does not depend on
  // how the time is split into frames.
  return velocity * std::exp(-2.0 * d * dt);
}

double snapped_position(double position, double target, double reach, double dt) {
  if (!(std::abs(position - target) < reach)) return position;
  // The share is capped at 1 so that a long frame lands on the target instead of overshooting.
  return position - (position - target) * std::min(10.0 * dt, 1.0);
}

// Advances a position in points by h seconds in closed form. A step that crosses a bound is split
// at the crossing, so that each part follows its own law of motion.
Motion bounded_step(Motion motion, Scrolling::Range bounds, double h) {
  const double p = motion.position;
  const double v = motion.velocity;
  if (!outside(p, bounds)) {
    const double next = p + h * v;
    if (!outside(next, bounds)) return {next, v};
    const double bound = next < bounds.min ? bounds.min : bounds.max;
    // The velocity cannot be zero here, since the step left the range. From -10 at 1000 points per
    // second, bound 0 is reached after 0.01 s and the spring gets the rest of h.
    const double t1 = (bound - p) / v;
    return spring_from(bound, clamp_finite(v), std::max(h - t1, 0.0));
  }
  const double bound = p < bounds.min ? bounds.min : bounds.max;
  const double x = p - bound;
  // The displacement follows (x + c * t) * exp(-kSpring * t), which reaches zero at t = -x / c
  // when x and c have opposite signs.
  double c = v + kSpring * x;
  if (x * c < 0 && h > -x / c) {
    // The spring carries the strip back across the bound within this step.
    const double t = -x / c;
    const double vc = c * std::exp(-kSpring * t);
    const double r = std::max(h - t, 0.0);
    // Back inside the range the strip glides freely at vc; in a narrow range it can reach the
    // other bound within the same step.
    const double back = bound + vc * r;
    if (!outside(back, bounds)) return {back, vc};
    const double other = back < bounds.min ? bounds.min : bounds.max;
    const double t2 = (other - bound) / vc;
    return spring_from(other, clamp_finite(vc), std::max(r - t2, 0.0));
  }
  double u = v;
  // Outward speed is limited, and c must follow because it contains the velocity. At rest 10
  // points out, with h = 1/30, c is 160 and the step ends about 9 points out at -50 points per
  // second.
  if (v * x >= 0) {
    u = clamp_finite(v);
    c = kSpring * x + u;
  }
  const double e = std::exp(-kSpring * h);
  double next_x = (x + c * h) * e;
  double next_v = (u - kSpring * c * h) * e;
  // Landing exactly on the bound means the strip no longer counts as beyond it, so swiping_timeout
  // can remove Scrolling.
  if (std::abs(next_x) < 0.5 && std::abs(next_v) < 20.0) next_x = next_v = 0.0;
  return {bound + next_x, next_v};
}

// Compresses the overshoot for display so that it stays below one width: 200 points past the end
// at width 1000 give k = 0.11 and show as about 99.
double rubber_band(double position, Scrolling::Range bounds, std::int32_t width) {
  if (!outside(position, bounds)) return position;
  const double bound = position < bounds.min ? bounds.min : bounds.max;
  const double d = position - bound;
  const double w = static_cast<double>(std::max(width, 1));
  const double k = 0.55 * std::abs(d) / w;
  return bound + std::copysign(w * k / (1.0 + k), d);
}

// Sums up the decay of decayed_velocity over all time to come, in points: 0.5 widths per second at
// width 1000 and deceleration 4 leave 62.5.
double remaining_travel(double velocity, std::int32_t display_width, double deceleration) {
  const double d = std::clamp(finite_or(deceleration, 4.0), 1.0, 10.0);
  return std::abs(velocity) * static_cast<double>(display_width) / (2.0 * d);
}

}  // namespace scroll

namespace {

constexpr std::string_view kTarget = "lumvik::ecs::scroll";

// A strip last moved by the wheel does not count as beyond its bounds whatever its position, nor
// does one without bounds.
bool beyond_bounds(const Scrolling& scrolling) {
  return scrolling.bounds && scrolling.swiped &&
         (scrolling.position < scrolling.bounds->min || scrolling.position > scrolling.bounds->max);
}

// The left and right edge of a window as the strip will have it once its pending moves land.
std::optional<std::pair<std::int32_t, std::int32_t>> window_edges(const ScrollWindowQuery& windows,
                                                                  ecs::Entity window) {
  auto item = windows.get(window);
  if (!item) return std::nullopt;
  const auto& [position, bounds, reposition, resize] = *item;
  std::int32_t left = 0;
  std::int32_t right = 0;
  if (reposition != nullptr) {
    left = reposition->x;
    right = add_i32(left, bounds.width);
  } else {
    const std::int32_t far = add_i32(position.x, bounds.width);
    left = std::min(position.x, far);
    right = std::max(position.x, far);
  }
  if (resize != nullptr) right = add_i32(left, resize->width);
  return std::pair{left, right};
}

// The extent of one column: its shown head window, else the first of its windows that has a
// layout place and a frame.
std::optional<scroll::ColumnExtent> column_extent(const LayoutStrip& strip, std::size_t index,
                                                  const ScrollLayoutQuery& layout, const ScrollWindowQuery& windows) {
  const auto measure = [&](ecs::Entity window) -> std::optional<scroll::ColumnExtent> {
    auto place = layout.get(window);
    if (!place) return std::nullopt;
    auto edges = window_edges(windows, window);
    if (!edges) return std::nullopt;
    const std::int32_t start = place->x;
    return scroll::ColumnExtent{start, add_i32(start, sub_i32(edges->second, edges->first))};
  };
  if (auto head = strip.column_head(index)) {
    if (auto extent = measure(*head)) return extent;
  }
  for (ecs::Entity window : strip.columns[index].windows()) {
    if (auto extent = measure(window)) return extent;
  }
  return std::nullopt;
}

}  // namespace

IRect ScrollDisplay::usable() const {
  const auto& [found, dock] = *display;
  return manager::actual_display_bounds(found, dock, *config);
}

std::int32_t ScrollDisplay::display_width() const { return std::get<0>(*display).bounds.width(); }

void update_scrolling_bounds(ecs::Single<const LayoutStrip&, Scrolling&, ecs::With<ActiveWorkspaceMarker>> strip,
                             ScrollLayoutQuery layout, ScrollWindowQuery windows, ScrollDisplay display) {
  logging::Span span(logging::Level::trace, kTarget, "update_scrolling_bounds");
  auto [columns, scrolling] = *strip;
  const IRect usable = display.usable();
  std::vector<std::optional<scroll::ColumnExtent>> extents;
  extents.reserve(columns.columns.size());
  {
    logging::Span ends(logging::Level::trace, kTarget, "strip_ends");
    for (std::size_t i = 0; i < columns.columns.size(); ++i) extents.push_back(column_extent(columns, i, layout, windows));
  }
  const auto bounds = scroll::scroll_bounds(extents, usable.min.x, usable.max.x, display.config->load()->continuous_swipe());
  if (!bounds) scrolling->velocity = 0.0;
  scrolling->bounds = bounds;
}

void apply_inertia(ecs::Query<Scrolling&> strips, ecs::Res<ecs::Time> time, ecs::Res<config::Config> config) {
  logging::Span span(logging::Level::trace, kTarget, "apply_inertia");
  const double deceleration = config->load()->swipe_deceleration();
  for (auto scrolling : strips) {
    // Under touch swipe_gesture sets the velocity, and past an end the spring does; decay on top
    // would disturb the return.
    if (scrolling.get().touching || beyond_bounds(scrolling.get())) continue;
    scrolling->velocity = scroll::decayed_velocity(scrolling.get().velocity, deceleration, time->delta_secs());
  }
}

void apply_snap_force(ecs::Single<const LayoutStrip&, const Position&, Scrolling&> strip, ScrollLayoutQuery layout,
                      ScrollWindowQuery windows, ScrollDisplay display, ecs::Res<ecs::Time> time) {
  logging::Span span(logging::Level::trace, kTarget, "apply_snap_force");
  if (!display.config->auto_center()) return;
  auto [columns, position, scrolling] = *strip;
  const Scrolling& now = scrolling.get();
  if (now.touching || beyond_bounds(now) || std::abs(now.velocity) > 0.5) return;
  const IRect usable = display.usable();
  const std::int32_t centre = midpoint_i32(usable.min.x, usable.max.x);
  const double reach = 0.45 * static_cast<double>(sub_i32(usable.max.x, usable.min.x));

  std::optional<std::int32_t> target;
  std::int64_t best = 0;
  for (ecs::Entity head : columns.column_heads()) {
    auto place = layout.get(head);
    if (!place) continue;
    // This is the origin that puts the column's middle on the centre: centre 500, place 600 and
    // width 400 give -300.
    std::int32_t candidate = sub_i32(centre, place->x);
    if (auto edges = window_edges(windows, head)) {
      candidate = sub_i32(candidate, sub_i32(edges->second, edges->first) / 2);
    }
    const std::int64_t distance = std::abs(std::int64_t{candidate} - std::int64_t{position.x});
    if (!target || distance < best) {
      target = candidate;
      best = distance;
    }
  }
  double goal = static_cast<double>(target.value_or(position.x));
  // An end column may be unable to reach the centre, so the goal is kept within the range.
  if (now.bounds) goal = std::clamp(goal, now.bounds->min, now.bounds->max);
  double next = scroll::snapped_position(now.position, goal, reach, time->delta_secs());
  if (next == now.position) return;
  if (now.bounds) next = std::clamp(next, now.bounds->min, now.bounds->max);
  scrolling->position = next;
}

void scrolling_integrator(ecs::Single<Scrolling&> strip, ScrollDisplay display, ecs::Res<ecs::Time> time) {
  logging::Span span(logging::Level::trace, kTarget, "scrolling_integrator");
  const std::int32_t width = display.usable().width();
  ecs::Mut<Scrolling> scrolling = *strip;
  const Scrolling& now = scrolling.get();
  if (width <= 0 || now.touching) return;
  // Capped so that a stalled frame does not throw the strip far.
  const double h = std::min(time->delta_secs(), 1.0 / 30.0);
  // Turns widths per second into signed points per second: natural direction, width 1000 and
  // velocity 0.5 give -500. The positive width keeps it from being zero, which the division below
  // needs.
  const double sw = scroll::direction_sign(display.config->load()->swipe_direction()) * static_cast<double>(width);
  double v = sw * now.velocity;
  if (!std::isfinite(v)) {
    // A velocity that no longer fits in points per second (measured from absurd travel) would
    // turn the spring's arithmetic into values that are not numbers: it is dropped.
    v = 0.0;
    scrolling->velocity = 0.0;
  }
  if (!now.bounds || !now.swiped) {
    if (std::abs(now.velocity) > 0.0001) scrolling->position = now.position + h * v;
    return;
  }
  if (h <= 0) return;
  const scroll::Motion next = scroll::bounded_step({now.position, v}, *now.bounds, h);
  scrolling->position = next.position;
  scrolling->velocity = next.velocity / sw;
}

void apply_scrolling_constraints(ecs::Single<Scrolling&, Position&, ecs::With<ActiveWorkspaceMarker>> strip,
                                 ScrollDisplay display) {
  logging::Span span(logging::Level::trace, kTarget, "apply_scrolling_constraints");
  auto [scrolling, position] = *strip;
  const Scrolling& now = scrolling.get();
  if (!now.bounds) return;
  double shown = now.position;
  // Wheel motion is clamped in the physics too. A swipe keeps its true position in Scrolling and
  // has just the shown origin compressed, since the spring needs the real displacement.
  if (!now.swiped) {
    shown = std::clamp(now.position, now.bounds->min, now.bounds->max);
    if (shown != now.position) scrolling->position = shown;
  } else {
    shown = scroll::rubber_band(now.position, *now.bounds, display.usable().width());
  }
  position->x = round_i32(shown);
}

void swiping_timeout(ecs::Query<ecs::Entity, const Scrolling&> strips, ScrollDisplay display,
                     ecs::Res<WindowManagerHandle> window_manager, ecs::Res<ecs::Time> time,
                     ecs::Commands commands) {
  logging::Span span(logging::Level::trace, kTarget, "swiping_timeout");
  const ecs::Duration now = time->elapsed();
  const double deceleration = display.config->load()->swipe_deceleration();
  for (auto [entity, scrolling] : strips) {
    const ecs::Duration idle = now > scrolling.last_input ? now - scrolling.last_input : scrolling.last_input - now;
    if (idle <= ecs::Duration::millis(50)) continue;
    const bool beyond = beyond_bounds(scrolling);
    if (scrolling.touching) {
      // Fingers held still past an end keep the strip there for up to two seconds; within the
      // range, more than 50 ms without input ends the motion.
      if (beyond && idle < ecs::Duration::seconds(2)) continue;
      commands.entity(entity).remove<Scrolling>();
      continue;
    }
    if (beyond) continue;
    const double travel = scroll::remaining_travel(scrolling.velocity, display.display_width(), deceleration);
    if (std::isfinite(travel) && travel >= 5.0) continue;
    commands.entity(entity).remove<Scrolling>();
    // The strip has moved under a cursor that may have stayed still, so a mouse move at the
    // cursor's present spot is triggered.
    if (auto cursor = (*window_manager)->cursor_position()) {
      commands.trigger(SynthesizedEvent{Event{Event::MouseMoved{*cursor, config::Modifiers{}}}});
    }
  }
}

void cancel_scrolling_trigger(ecs::Trigger<ecs::Insert<RepositionMarker>> trigger,
                              ecs::Query<ecs::Entity, ecs::With<LayoutStrip, Scrolling>> strips,
                              ecs::Commands commands) {
  if (strips.contains(trigger.entity())) commands.entity(trigger.entity()).remove<Scrolling>();
}

void scrolling_stopped_trigger(ecs::Trigger<ecs::Remove<Scrolling>> trigger,
                               ecs::Query<const Scrolling&, Position&, ecs::Opt<PreviousStripPosition&>,
                                          ecs::Has<RepositionMarker>, ecs::With<LayoutStrip>>
                                   strips) {
  if (trigger.despawning()) return;
  auto item = strips.get(trigger.entity());
  if (!item) return;
  auto [scrolling, position, parked, repositioning] = *item;
  if (!beyond_bounds(scrolling)) return;
  const double bound = scrolling.position < scrolling.bounds->min ? scrolling.bounds->min : scrolling.bounds->max;
  const std::int32_t x = round_i32(bound);
  // A strip with a saved previous position gets the bound written there. One with a reposition
  // pending keeps its position, so that move is not disturbed.
  if (parked) {
    parked->origin.x = x;
  } else if (!repositioning) {
    position->x = x;
  }
}

}  // namespace lumvik
