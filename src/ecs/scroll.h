// Trackpad swipes and scroll-wheel steps moving the active strip.
//
// Horizontal swipes feed the strip's `Scrolling` (finger travel and a smoothed velocity); the
// physics chain then runs every frame while the strip carries it:
//
//   swipe_gesture                finger travel and velocity into Scrolling
//   update_scrolling_bounds      how far the strip may move (its column extents)
//   apply_inertia                momentum decays
//   apply_snap_force             a slow strip is pulled so that a column is centred
//   scrolling_integrator         velocity moves the position; past an end a spring pulls back
//   apply_scrolling_constraints  rubber band past an end; the strip's whole-point Position x
//   swiping_timeout              a strip at rest loses Scrolling; the pointer is re-checked
//
// Vertical swipes switch the row once per swipe. With paging on, finger travel is counted in
// pages, each asking the focus command for one column further; the focus systems close each
// page with a haptic tick (page_haptic_feedback, play_haptic_feedback).
//
// Units: `Scrolling::velocity` is in trackpad widths per second times the gain; with s = -1
// for natural and +1 for reversed scrolling and a display width W, the strip moves s * W *
// velocity points per second.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <variant>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/overview/phase.h"
#include "src/types/commands.h"

namespace ecs {
class App;
}

namespace lumvik {

// ---- the paging gesture ---------------------------------------------------------------------

// The options a paging gesture runs with, captured when the gesture was last reset.
struct PageSettings {
  std::optional<std::uint64_t> fingers;
  double page_distance_cm = 2.0;
  bool paging = false;
  config::SwipeDirection direction = config::SwipeDirection::Natural;
  bool haptics = true;

  static PageSettings of(const config::InnerConfig& config);
  bool operator==(const PageSettings&) const = default;
};

// Pages queued in one direction (west or east).
struct PageStep {
  Direction direction;
  std::uint64_t pages = 0;
  bool operator==(const PageStep&) const = default;
};

// The page request in flight: none, written and unanswered, or answered with a window that is
// to gain the focus (the deadline is set by the first check that finds it not focused yet).
struct PageRequest {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Sent {
    bool operator==(const Sent&) const = default;
  };
  struct Awaiting {
    ecs::Entity window;
    std::optional<ecs::Duration> deadline;
    bool operator==(const Awaiting&) const = default;
  };
  std::variant<Idle, Sent, Awaiting> value;

  bool idle() const { return std::holds_alternative<Idle>(value); }
  bool sent() const { return std::holds_alternative<Sent>(value); }
  bool operator==(const PageRequest&) const = default;
};

// Resource: the state of the paging gesture.
struct PageGestureState {
  std::optional<PageSettings> settings;
  std::deque<PageStep> steps;
  std::optional<ecs::Duration> last_swipe;
  PageRequest request;
  double travel = 0.0;
  std::uint64_t generation = 0;
  bool touching = false;

  // A new gesture: the travel, the queued pages and the request are dropped.
  void reset();
  // Nothing is in progress: no finger down, no page queued, no request in flight.
  bool idle() const { return !touching && steps.empty() && request.idle(); }
  bool captured_paging() const { return settings && settings->paging; }
};

// Message: move the focus one column west or east, for the gesture of `generation`.
struct PageFocusRequest {
  Direction direction;
  std::uint64_t generation = 0;
};

// Message: one haptic tick on the trackpad.
struct PageHapticRequest {};

// ---- the physics, as plain functions ----------------------------------------------------------

namespace scroll {

// +1 for reversed, -1 for natural scrolling.
double direction_sign(config::SwipeDirection direction);
// 5 x the sensitivity clamped to [0.1, 2.0].
double swipe_gain(double sensitivity);
// Trackpad widths per scroll-wheel step.
double scroll_step_factor(double gain);
// The bound a row switch by a vertical swipe needs.
double vertical_threshold(double sensitivity);

// A column's left and right edge in strip coordinates.
struct ColumnExtent {
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool operator==(const ColumnExtent&) const = default;
};
// The origins the strip may rest at, from its columns' extents (absent ones skipped), between
// the usable area's left and right edge; none when no column has an extent.
std::optional<Scrolling::Range> scroll_bounds(std::span<const std::optional<ColumnExtent>> extents,
                                              std::int32_t left, std::int32_t right, bool continuous);

// One frame of momentum decay (deceleration clamped to [1, 10]); 0 at or below 0.001 and for
// a velocity that is not a number.
double decayed_velocity(double velocity, double deceleration, double dt);

// One frame of the pull towards `target`: nothing when it is `reach` or farther away.
double snapped_position(double position, double target, double reach, double dt);

// Position and velocity in points and points per second.
struct Motion {
  double position = 0.0;
  double velocity = 0.0;
  bool operator==(const Motion&) const = default;
};
// One step of h seconds inside or outside the bounds: free flight inside, a critically damped
// spring (angular frequency 16/s) outside, landing exactly on a bound at rest.
Motion bounded_step(Motion motion, Scrolling::Range bounds, double h);

// The position shown for `position`: past a bound the overshoot is squeezed (rubber band)
// over a width of max(width, 1).
double rubber_band(double position, Scrolling::Range bounds, std::int32_t width);

// Points the decaying momentum still carries the strip.
double remaining_travel(double velocity, std::int32_t display_width, double deceleration);

}  // namespace scroll

// ---- run conditions ---------------------------------------------------------------------------

// Neither Mission Control nor the overview shows (a missing resource counts as closed).
bool mission_control_and_overview_closed(std::optional<ecs::Res<MissionControlActive>> mission_control,
                                         std::optional<ecs::Res<OverviewPhase>> overview);
// Paging is on, or the gesture state still has work or was captured with paging on.
bool paging_in_use(ecs::Res<config::Config> config, ecs::Res<PageGestureState> state);
// The gesture has work, or paging was switched off while the captured settings have it on.
bool page_gesture_pending(ecs::Res<config::Config> config, ecs::Res<PageGestureState> state);
// A page request is in flight.
bool page_gesture_active(ecs::Res<PageGestureState> state);

// ---- the systems --------------------------------------------------------------------------------

// The active strip with its scroll state, and the active display.
struct SwipeTarget {
  ecs::Single<ecs::Entity, const Position&, ecs::Opt<Scrolling&>, ecs::With<ActiveWorkspaceMarker, LayoutStrip>>
      strip;
  ecs::Single<const manager::Display&, ecs::With<ActiveDisplayMarker>> display;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("strip", &SwipeTarget::strip), ecs::field("display", &SwipeTarget::display)};
  }
};
void swipe_gesture(ecs::MessageReader<InputEvent> input, SwipeTarget target, ecs::Res<config::Config> config,
                   ecs::Res<ecs::Time> time, ecs::Commands commands);

// Kept between runs of vertical_swipe_gesture.
struct VerticalSwipeState {
  std::optional<std::uint64_t> last_vertical_ns;
  double accumulated = 0.0;
  bool fired = false;
};
void vertical_swipe_gesture(ecs::MessageReader<InputEvent> input,
                            ecs::Single<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>> strip,
                            ecs::Single<ecs::Entity, ecs::With<ActiveDisplayMarker>> display,
                            ecs::Res<config::Config> config, ecs::Local<VerticalSwipeState> state,
                            ecs::Commands commands);

void page_swipe_gesture(ecs::MessageReader<InputEvent> input,
                        ecs::Single<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>> strip,
                        ecs::ResMut<PageGestureState> state, ecs::Res<config::Config> config,
                        ecs::Res<ecs::Time> time, ecs::MessageWriter<PageFocusRequest> requests,
                        ecs::Commands commands);

// What the physics reads of the active display.
struct ScrollDisplay {
  ecs::Single<const manager::Display&, ecs::Opt<const DockPosition&>, ecs::With<ActiveDisplayMarker>> display;
  ecs::Single<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>> active_strip;
  ecs::Res<config::Config> config;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("display", &ScrollDisplay::display),
                      ecs::field("strip", &ScrollDisplay::active_strip), ecs::field("config", &ScrollDisplay::config)};
  }
  IRect usable() const;
  std::int32_t display_width() const;
};

// The windows of a strip as the column extents measure them.
using ScrollWindowQuery =
    ecs::Query<const Position&, const Bounds&, ecs::Opt<const RepositionMarker&>, ecs::Opt<const ResizeMarker&>>;
using ScrollLayoutQuery = ecs::Query<const LayoutPosition&>;

void update_scrolling_bounds(
    ecs::Single<const LayoutStrip&, Scrolling&, ecs::With<ActiveWorkspaceMarker>> strip,
    ScrollLayoutQuery layout, ScrollWindowQuery windows, ScrollDisplay display);
void apply_inertia(ecs::Query<Scrolling&> strips, ecs::Res<ecs::Time> time, ecs::Res<config::Config> config);
void apply_snap_force(ecs::Single<const LayoutStrip&, const Position&, Scrolling&> strip, ScrollLayoutQuery layout,
                      ScrollWindowQuery windows, ScrollDisplay display, ecs::Res<ecs::Time> time);
void scrolling_integrator(ecs::Single<Scrolling&> strip, ScrollDisplay display, ecs::Res<ecs::Time> time);
void apply_scrolling_constraints(ecs::Single<Scrolling&, Position&, ecs::With<ActiveWorkspaceMarker>> strip,
                                 ScrollDisplay display);
void swiping_timeout(ecs::Query<ecs::Entity, const Scrolling&> strips, ScrollDisplay display,
                     ecs::Res<WindowManagerHandle> window_manager, ecs::Res<ecs::Time> time,
                     ecs::Commands commands);

// Observers: a strip being repositioned stops scrolling; a strip that stops scrolling beyond its
// range is put on the crossed bound (its saved origin, when parked).
void cancel_scrolling_trigger(ecs::Trigger<ecs::Insert<RepositionMarker>> trigger,
                              ecs::Query<ecs::Entity, ecs::With<LayoutStrip, Scrolling>> strips,
                              ecs::Commands commands);
void scrolling_stopped_trigger(ecs::Trigger<ecs::Remove<Scrolling>> trigger,
                               ecs::Query<const Scrolling&, Position&, ecs::Opt<PreviousStripPosition&>,
                                          ecs::Has<RepositionMarker>, ecs::With<LayoutStrip>>
                                   strips);

// The focus side of a page: the awaited window gained the focus (a tick when haptics are on),
// or the gesture is reset 0.3 s after the first check that found it not focused.
void page_haptic_feedback(ecs::ResMut<PageGestureState> state,
                          ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> newly_focused,
                          ecs::Res<config::Config> config, ecs::Res<ecs::Time> time,
                          ecs::MessageWriter<PageHapticRequest> ticks);
// One generic haptic pattern per request, on the main thread.
void play_haptic_feedback(ecs::MessageReader<PageHapticRequest> ticks);

// The gesture state, the observers, the page requests and the swipe systems with the chain.
void add_scroll_systems(ecs::App& app);
// The haptic tick queue and its two systems (the focus plugin adds them).
void add_page_haptics(ecs::App& app);

}  // namespace lumvik
