// The springs that move the overview's layers between closed (progress 0) and open
// (progress 1): where a new spring starts, its constants, how long Core Animation runs it,
// the timing of the close fade and the keys of re-target springs. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "src/overview/layer_records.h"
#include "src/overview/records.h"

namespace lumvik {

enum class OverviewPhase : std::uint8_t;
struct OverviewViewState;
class EventSender;

// Displacement from the target t seconds into the spring.
double spring_displacement(const SpringParams& spring, double t);
// Progress per second t seconds into the spring.
double spring_velocity(const SpringParams& spring, double t);

struct SpringStart {
  double progress = 0.0;
  double velocity = 0.0;
  bool operator==(const SpringStart&) const = default;
};

// Where a new transition starts: the gesture's progress with the given velocity, the running
// spring's value and velocity at `now` (uptime nanoseconds), or open at rest.
SpringStart spring_start(const ProgressMotion& motion, double gesture_velocity, std::uint64_t now);

// The critically damped spring from `start` to `target`: its period shortens from 0.3 s
// towards 0.225 s as the start velocity grows.
SpringParams spring_towards(const SpringStart& start, double target);

// Seconds until the displacement stays below 0.5 % of the distance, sampled at 240 Hz over at
// most 3 s; at least 1/120 s.
double spring_duration(const SpringParams& spring);

// The spring's start velocity as a fraction of its whole distance per second (what
// `initialVelocity` of a Core Animation spring means); 0 when the spring goes nowhere.
double spring_initial_velocity(const SpringParams& spring);

// The fade of a closing panel over the last 40 ms of the close: its start after the call and
// its length, in seconds.
struct FadeTiming {
  double begin_after = 0.0;
  double duration = 0.0;
  bool operator==(const FadeTiming&) const = default;
};
FadeTiming close_fade_timing(double close_duration);

// "lumvik.morph.00000003.position" for count 3 and the suffix "position".
std::string morph_key(std::uint64_t count, std::string_view suffix);

// ---- layers ------------------------------------------------------------------------------

// The layer's frame at progress p (unclamped): closed + p (open - closed).
OverviewRect layer_frame_at(const AnimatedLayer& layer, double p);
// The layer's opacity at progress p, clamped to [0, 1].
double layer_opacity_at(const AnimatedLayer& layer, double p);

// A spring animation of `key_path` between two values (NSNumber or NSValue), autoreleased.
sys::CASpringAnimation* make_spring_animation(sys::CFStringRef key_path, sys::CFTypeRef from, sys::CFTypeRef to,
                                              const SpringParams& spring, double duration);

// Places the layer without animation: position at the frame's centre, scale from the frame's
// size against the base size, and the opacity.
void set_layer_model(const AnimatedLayer& layer, const OverviewRect& frame, double opacity);

// Places the layer at progress p without animation: frame and opacity, with its border width
// and corner radius grown by p clamped to [0, 1].
void place_layer_at(const AnimatedLayer& layer, double p);

// Re-targets a layer while the overview is shown: the old frame becomes the closed frame, the
// new one the open frame; additive springs carry the layer from where it was shown.
void morph_layer(AnimatedLayer& layer, const OverviewRect& old_frame, const OverviewRect& new_frame,
                 const SpringParams& spring, double duration);

// The completion of a transition: tells the overview system which transition ended.
void send_transition_done(const EventSender& sender, std::uint64_t generation);

// Springs every layer of every panel from the current progress towards `target` (0 closes,
// 1 opens) in one transaction whose completion reports the transition's generation; fades the
// panels out at the end of a close. Updates the motion, the phase and the process-wide flags.
// Returns whether the overview opens, and the target.
std::pair<bool, double> animate_overview_layers(OverviewPhase& phase, ProgressMotion& motion, OverviewViewState& view,
                                                double target, double velocity);

}  // namespace lumvik
