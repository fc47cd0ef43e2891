/*
 * Turns overview progress, 0 for closed and 1 for open, into critically damped springs and hands
 * them to Core Animation. A transition samples the motion that is running now, derives a spring
 * and its duration from that start, then gives the same spring to each animated layer inside one
 * transaction. The layers' model values jump straight to the target while the animations cover the
 * distance, so what remains when an animation is removed is already right. The closed-form spring
 * here and the Core Animation spring must describe the same curve, because an interrupted
 * transition is resumed from the closed form and not read back from the layers.
 */
#include "src/overview/layers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "src/overview/flags.h"
#include "src/overview/live.h"
#include "src/overview/phase.h"
#include "src/overview/view.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

constexpr double kSampleRate = 240.0;
constexpr int kLastSample = 719;
constexpr double kFadeLength = 0.04;

// Both times are unsigned nanoseconds, so a start later than now would wrap to a huge number; it
// counts as 0 seconds instead.
double seconds_since(std::uint64_t started, std::uint64_t now) {
  return now < started ? 0.0 : static_cast<double>(now - started) / 1e9;
}

}  // namespace

// Closed form of a critically damped spring with x(0) = from - to and x'(0) = velocity. The result
// is relative to the target, so callers add `to` to get progress.
double spring_displacement(const SpringParams& s, double t) {
  const double d = s.from - s.to;
  return (d + (s.velocity + s.omega * d) * t) * std::exp(-s.omega * t);
}

// The exact time derivative of spring_displacement; at t = 0 it gives back s.velocity. Change both
// formulas together, or an interrupted spring will continue at the wrong speed.
double spring_velocity(const SpringParams& s, double t) {
  const double d = s.from - s.to;
  return (s.velocity - s.omega * (s.velocity + s.omega * d) * t) * std::exp(-s.omega * t);
}

// The gesture velocity counts only while a gesture is being followed. A running spring supplies
// its own velocity, so reversing halfway continues from the same place at the same speed with no
// jump.
SpringStart spring_start(const ProgressMotion& motion, double gesture_velocity, std::uint64_t now) {
  if (const auto* following = std::get_if<ProgressMotion::Following>(&motion.value)) {
    return {following->progress, gesture_velocity};
  }
  if (const auto* spring = std::get_if<ProgressMotion::Spring>(&motion.value)) {
    const double t = seconds_since(spring->started, now);
    return {spring->params.to + spring_displacement(spring->params, t), spring_velocity(spring->params, t)};
  }
  return {1.0, 0.0};
}

SpringParams spring_towards(const SpringStart& start, double target) {
  // At rest the period is 0.3 s and omega about 20.9. At a speed of 1 per second tanh(2) is about
  // 0.964, so the period falls to about 0.228 s and omega rises to about 27.6. The absolute value
  // makes both directions equally quick.
  const double period = (1.0 - 0.25 * std::tanh(2.0 * std::abs(start.velocity))) * 0.3;
  const double omega = 2.0 * std::numbers::pi / std::max(period, 0.01);
  return {start.progress, target, start.velocity, omega};
}

// Searches backwards for the last sample still at or above the threshold and returns the time of
// the sample after it. A forward search could stop too early, where a fast spring crosses its
// target before swinging back. From 0 to 1 at rest, sample 85 is the last one above 0.005, so the
// result is 86 / 240, about 0.358 s.
double spring_duration(const SpringParams& s) {
  // The epsilon floor keeps the threshold above zero when from equals to. With a zero threshold, a
  // spring at rest would pass the >= test at sample 719 and last 3 s instead of 2 / 240 s.
  const double threshold = 0.005 * std::max(std::abs(s.to - s.from), std::numeric_limits<double>::epsilon());
  for (int k = kLastSample; k >= 0; --k) {
    // Adding and then subtracting the target rounds the displacement to what a progress value near
    // the target can hold.
    const double x = (s.to + spring_displacement(s, k / kSampleRate)) - s.to;
    if (std::abs(x) >= threshold) return std::max((k + 1) / kSampleRate, 2.0 / kSampleRate);
  }
  return 2.0 / kSampleRate;
}

// Positive means towards the target whichever way the spring runs: from 0.5 to 0 at -1 per second
// gives -1 / -0.5 = 2. The cut-off at 1e-6 avoids dividing by a distance close to zero.
double spring_initial_velocity(const SpringParams& s) {
  const double distance = s.to - s.from;
  return std::abs(distance) < 1e-6 ? 0.0 : s.velocity / distance;
}

// The two parts add up to the close duration. A close of 0.358 s starts fading after 0.318 s for
// 0.04 s; one of 0.03 s fades from the start for its whole length.
FadeTiming close_fade_timing(double close_duration) {
  return {std::max(close_duration - kFadeLength, 0.0), std::min(close_duration, kFadeLength)};
}

// Counts are padded to eight digits; longer ones simply take more, so different counts never share
// a key.
std::string morph_key(std::uint64_t count, std::string_view suffix) {
  return fmt::format("lumvik.morph.{:08}.{}", count, suffix);
}

}  // namespace lumvik

// ---- layers --------------------------------------------------------------------------------

namespace lumvik {

namespace {

// Differences no larger than this are treated as none, and no spring is added for them.
constexpr double kTiny = std::numeric_limits<double>::epsilon();

sys::CFTypeRef number(double value) { return sys::NSNumber_numberWithDouble(value); }
sys::CFTypeRef point(double x, double y) { return sys::NSValue_valueWithPoint({x, y}); }
sys::CFTypeRef centre_of(const OverviewRect& r) { return point(r.x + r.width / 2, r.y + r.height / 2); }

// The animation is stored under its own key path, so a later spring on the same property replaces
// this one instead of running beside it.
void add_spring(const AnimatedLayer& layer, std::string_view key_path, sys::CFTypeRef from, sys::CFTypeRef to,
                const SpringParams& spring, double duration) {
  const sys::CFStringRef path = sys::CFSTR(std::string(key_path).c_str());
  sys::CASpringAnimation* animation = make_spring_animation(path, from, to, spring, duration);
  sys::CALayer_addAnimation_forKey(layer.layer.get(), animation, sys::CABasicAnimation_keyPath(animation));
}

// The layer's springs from progress `start` to `target` (step 5 of a transition).
void animate_layer(const AnimatedLayer& layer, double start, double target, const SpringParams& spring,
                   double duration) {
  if (!layer.layer) return;
  sys::CALayer* l = layer.layer.get();
  const OverviewRect from = layer_frame_at(layer, start);
  const OverviewRect to = layer_frame_at(layer, target);
  const double from_opacity = layer_opacity_at(layer, start);
  const double to_opacity = layer_opacity_at(layer, target);
  // Clears earlier springs including the additive morphs, whose keys differ from the key paths
  // used below and so would not be replaced. Left in place, they would shift the new motion.
  sys::CALayer_removeAllAnimations(l);
  // The model goes to the end state before the springs are added. Core Animation removes a
  // finished animation by default, and the layer then shows its model value.
  set_layer_model(layer, to, to_opacity);
  add_spring(layer, "position", centre_of(from), centre_of(to), spring, duration);
  // Scales are relative to the layer's base size, which is a divisor here and must not be zero.
  // One spring serves every property, whatever its unit, because its initial velocity is a
  // fraction of the distance.
  add_spring(layer, "transform.scale.x", number(from.width / layer.base_width), number(to.width / layer.base_width),
             spring, duration);
  add_spring(layer, "transform.scale.y", number(from.height / layer.base_height), number(to.height / layer.base_height),
             spring, duration);
  if (std::abs(from_opacity - to_opacity) > kTiny) {
    add_spring(layer, "opacity", number(from_opacity), number(to_opacity), spring, duration);
  }
  // Border and corners grow with progress clamped to [0, 1], whereas the frame may overshoot. With
  // a border of 4, a start of 1.1 gives 4 and not 4.4. A value of zero or less leaves the property
  // untouched.
  const auto decoration = [&](const char* key, double value) {
    if (value <= 0.0) return;
    const double at_target = value * std::clamp(target, 0.0, 1.0);
    sys::CALayer_setValue_forKeyPath(l, number(at_target), sys::CFSTR(key));
    add_spring(layer, key, number(value * std::clamp(start, 0.0, 1.0)), number(at_target), spring, duration);
  };
  decoration("borderWidth", layer.border_width);
  decoration("cornerRadius", layer.corner_radius);
}

// An additive animation is summed with the model value and with other additive ones. Each morph
// brings its own key, so a second re-target during the first stacks on top of it and the motion
// stays continuous.
void add_additive_morph(const AnimatedLayer& layer, const std::string& key, std::string_view key_path,
                        sys::CFTypeRef from, sys::CFTypeRef to, const SpringParams& spring, double duration) {
  sys::CASpringAnimation* animation =
      make_spring_animation(sys::CFSTR(std::string(key_path).c_str()), from, to, spring, duration);
  sys::CAAnimation_setAdditive(animation, sys::YES);
  sys::CALayer_addAnimation_forKey(layer.layer.get(), animation, sys::CFSTR(key.c_str()));
}

}  // namespace

// Values of p outside [0, 1] extrapolate, which lets an overshooting spring carry the frame past
// its end: x from 100 to 20 at p = 1.1 gives 12.
OverviewRect layer_frame_at(const AnimatedLayer& layer, double p) {
  const OverviewRect& c = layer.closed_frame;
  const OverviewRect& o = layer.open_frame;
  return {c.x + p * (o.x - c.x), c.y + p * (o.y - c.y), c.width + p * (o.width - c.width),
          c.height + p * (o.height - c.height)};
}

double layer_opacity_at(const AnimatedLayer& layer, double p) {
  return std::clamp(layer.closed_opacity + p * (layer.open_opacity - layer.closed_opacity), 0.0, 1.0);
}

// With mass 1, stiffness omega² and damping 2 omega the spring is critically damped, since 2
// sqrt(stiffness × mass) = 2 omega. This is the curve of spring_displacement. Only omega and the
// relative start velocity come from `spring`; the end points are the `from` and `to` arguments, in
// the property's own unit.
sys::CASpringAnimation* make_spring_animation(sys::CFStringRef key_path, sys::CFTypeRef from, sys::CFTypeRef to,
                                              const SpringParams& spring, double duration) {
  sys::CASpringAnimation* animation = sys::CASpringAnimation_animationWithKeyPath(key_path);
  sys::CASpringAnimation_setMass(animation, 1.0);
  sys::CASpringAnimation_setStiffness(animation, spring.omega * spring.omega);
  sys::CASpringAnimation_setDamping(animation, 2.0 * spring.omega);
  sys::CASpringAnimation_setInitialVelocity(animation, spring_initial_velocity(spring));
  sys::CABasicAnimation_setFromValue(animation, from);
  sys::CABasicAnimation_setToValue(animation, to);
  sys::CAAnimation_setDuration(animation, duration);
  return animation;
}

// Sets plain layer properties, which Core Animation may animate implicitly unless the caller has
// disabled actions, as animate_overview_layers does. Does nothing without a layer.
void set_layer_model(const AnimatedLayer& layer, const OverviewRect& frame, double opacity) {
  sys::CALayer* l = layer.layer.get();
  if (l == nullptr) return;
  sys::CALayer_setPosition(l, {frame.x + frame.width / 2, frame.y + frame.height / 2});
  sys::CALayer_setValue_forKeyPath(l, number(frame.width / layer.base_width), sys::CFSTR("transform.scale.x"));
  sys::CALayer_setValue_forKeyPath(l, number(frame.height / layer.base_height), sys::CFSTR("transform.scale.y"));
  sys::CALayer_setOpacity(l, static_cast<float>(opacity));
}

void place_layer_at(const AnimatedLayer& layer, double p) {
  if (!layer.layer) return;
  set_layer_model(layer, layer_frame_at(layer, p), layer_opacity_at(layer, p));
  const double grown = std::max(std::min(p, 1.0), 0.0);
  sys::CALayer_setBorderWidth(layer.layer.get(), layer.border_width * grown);
  sys::CALayer_setCornerRadius(layer.layer.get(), layer.corner_radius * grown);
}

void morph_layer(AnimatedLayer& layer, const OverviewRect& old_frame, const OverviewRect& new_frame,
                 const SpringParams& spring, double duration) {
  // Must be read before open_frame is overwritten: it is the frame the model shows now, and the
  // offsets below are measured from it.
  const OverviewRect previous = layer.open_frame;
  layer.closed_frame = old_frame;
  layer.open_frame = new_frame;
  sys::CALayer* l = layer.layer.get();
  if (l == nullptr) return;
  if (previous != new_frame) {
    set_layer_model(layer, new_frame, std::clamp(layer.open_opacity, 0.0, 1.0));
    // One count covers the position and both scale springs of this move; the key suffix tells them
    // apart.
    ++layer.morph_count;
    // Offsets are old minus new and decay to zero. If the centre moves from x = 100 to x = 140,
    // the model is at 140 and the spring starts at -40, so the layer is still drawn at 100.
    const double dx = (previous.x + previous.width / 2) - (new_frame.x + new_frame.width / 2);
    const double dy = (previous.y + previous.height / 2) - (new_frame.y + new_frame.height / 2);
    if (std::abs(dx) > kTiny || std::abs(dy) > kTiny) {
      add_additive_morph(layer, morph_key(layer.morph_count, "position"), "position", point(dx, dy), point(0, 0),
                         spring, duration);
    }
    // The same offset in scale units: with a base width of 400, going from 200 to 300 gives -0.25
    // on top of a model scale of 0.75, which shows the old 0.5.
    const double sx = (previous.width - new_frame.width) / layer.base_width;
    if (std::abs(sx) > kTiny) {
      add_additive_morph(layer, morph_key(layer.morph_count, "scale.x"), "transform.scale.x", number(sx), number(0),
                         spring, duration);
    }
    const double sy = (previous.height - new_frame.height) / layer.base_height;
    if (std::abs(sy) > kTiny) {
      add_additive_morph(layer, morph_key(layer.morph_count, "scale.y"), "transform.scale.y", number(sy), number(0),
                         spring, duration);
    }
  }
  sys::CALayer_setBorderWidth(l, layer.border_width);
  sys::CALayer_setCornerRadius(l, layer.corner_radius);
}

void send_transition_done(const EventSender& sender, std::uint64_t generation) {
  // The main loop may be gone; nothing is left to tell then.
  (void)sender.send(Event{Event::OverviewTransitionDone{generation}});
}

std::pair<bool, double> animate_overview_layers(OverviewPhase& phase, ProgressMotion& motion, OverviewViewState& view,
                                                double target, double velocity) {
  const std::uint64_t now = sys::uptime_nanoseconds();
  // The start must be sampled from the old motion, which is overwritten further down.
  const SpringParams spring = spring_towards(spring_start(motion, velocity, now), target);
  const double duration = spring_duration(spring);
  // Each transition gets a new number, so the completion of one that was replaced can be told from
  // that of the current one.
  const std::uint64_t generation = ++view.transition_generation;

  sys::CATransaction_begin();
  sys::CATransaction_setDisableActions(sys::YES);
  // Set before any animation is added, because Core Animation's completion covers the animations
  // added after it. The block copies the sender and the number and keeps no reference to the view.
  sys::CATransaction_setCompletionBlock(
      [sender = view.events, generation] { send_transition_done(sender, generation); });
  for (std::optional<PanelLayers>& panel : view.panels) {
    if (!panel) continue;
    for_each_animated_layer(*panel,
                            [&](AnimatedLayer& layer) { animate_layer(layer, spring.from, target, spring, duration); });
  }
  const sys::CFStringRef fade_key = sys::CFSTR("lumvik.fade");
  for (std::optional<PanelLayers>& panel : view.panels) {
    if (!panel || !panel->root) continue;
    sys::CALayer* root = panel->root.get();
    // The fade stays on the root after it ends, so it has to be removed when a closing overview
    // opens again; otherwise the panel would stay invisible.
    sys::CALayer_removeAnimationForKey(root, fade_key);
    if (target >= 0.5) continue;
    const FadeTiming fade = close_fade_timing(duration);
    sys::CABasicAnimation* animation = sys::CABasicAnimation_animationWithKeyPath(sys::CFSTR("opacity"));
    sys::CABasicAnimation_setFromValue(animation, number(1.0));
    sys::CABasicAnimation_setToValue(animation, number(0.0));
    sys::CAAnimation_setBeginTime(animation, sys::CACurrentMediaTime() + fade.begin_after);
    sys::CAAnimation_setDuration(animation, fade.duration);
    // The forwards fill together with not removing on completion holds the root at opacity 0 until
    // the panel is hidden. Without them it would flash back to its model opacity.
    sys::CAAnimation_setFillMode(animation, sys::kCAFillModeForwards);
    sys::CAAnimation_setRemovedOnCompletion(animation, sys::NO);
    sys::CALayer_addAnimation_forKey(root, animation, fade_key);
  }
  sys::CATransaction_commit();
  sys::CATransaction_flush();
  if (target >= 0.5 && !view.live_requested) request_live_previews(view);

  // The start time is read again after the commit, so the time spent building the animations is
  // not counted as spring time.
  motion.value = ProgressMotion::Spring{spring, generation, sys::uptime_nanoseconds()};
  const bool opens = target > 0.5;
  phase = opens ? OverviewPhase::Opening : OverviewPhase::Closing;
  // The active flag stays set during a close too, while the shown flag drops as soon as the close
  // begins.
  overview_active.store(1, std::memory_order_relaxed);
  overview_shown.store(opens ? 1 : 0, std::memory_order_relaxed);
  return {opens, target};
}

}  // namespace lumvik
