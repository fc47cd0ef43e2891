// Trackpad swipes and scroll-wheel steps: free scrolling of the active strip, row switches by
// vertical swipes, and paging in whole columns; the registration of all of it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ecs/app.h"
#include "ecs/conditions.h"
#include "ecs/world.h"
#include "log/log.h"
#include "src/ecs/scroll.h"
#include "src/ecs/sets.h"
#include "src/numeric.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

// Turns trackpad and wheel messages into motion of the active strip. In free scrolling,
// swipe_gesture folds a frame's input into one shift and one velocity kept in the strip's
// Scrolling component, which the chained physics systems carry on after the lift. In paging,
// page_swipe_gesture turns travel in centimetres into queued whole pages and sends one focus
// request at a time, waiting until the request in PageGestureState is idle again. Vertical swipes
// and ticks become row commands in either mode.
constexpr std::string_view kGestureTarget = "lumvik::ecs::scroll";
constexpr double kMinTimedSecs = 0.004;
constexpr std::uint64_t kVerticalPauseNs = 150'000'000;

// Merges several lambdas into one visitor for std::visit. A generic lambda among them takes the
// remaining event kinds, since an exact match wins over a template.
template <class... F>
struct Visit : F... {
  using F::operator()...;
};

Direction west_or_east(bool east) { return east ? Direction{Direction::East{}} : Direction{Direction::West{}}; }

// Adds pages in one direction to the queue: onto its last entry when that goes the same way
// and the sum does not overflow, else as a new entry.
void queue_pages(std::deque<PageStep>& steps, Direction direction, std::uint64_t pages) {
  if (!steps.empty() && steps.back().direction == direction &&
      steps.back().pages <= std::numeric_limits<std::uint64_t>::max() - pages) {
    steps.back().pages += pages;
    return;
  }
  steps.push_back(PageStep{direction, pages});
}

// The strip's unrounded origin moved by `shift`, within the range of a strip's whole-point
// origin: a travel too large for a double once turned into points (a step of 1e308) would
// otherwise leave the physics with infinities, whose differences are not numbers. A shift that
// is not a number moves nothing.
double shifted(double position, double shift) {
  const double moved = position + shift;
  if (std::isnan(moved)) return position;
  return std::clamp(moved, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                    static_cast<double>(std::numeric_limits<std::int32_t>::max()));
}

// A positive value means north with natural direction and south otherwise; zero is handled like a
// negative value. The switch itself is left to whoever handles the triggered Virtual command.
void switch_row(ecs::Commands& commands, double value, config::SwipeDirection direction) {
  const bool natural = direction == config::SwipeDirection::Natural;
  const bool north = (value > 0 && natural) || (value <= 0 && !natural);
  const Direction target = north ? Direction{Direction::North{}} : Direction{Direction::South{}};
  commands.trigger(
      SynthesizedEvent{Event{Event::Command{Command{Command::Window{Operation{Operation::Virtual{target}}}}}}});
}

}  // namespace

PageSettings PageSettings::of(const config::InnerConfig& config) {
  return PageSettings{config.swipe_fingers_count(), config.swipe_page_distance_cm(), config.swipe_paging(),
                      config.swipe_direction(), config.gesture_haptics()};
}

// Abandons the gesture together with its queued pages and outstanding request. The generation goes
// up because PageFocusRequest carries it, which tells a request written before the reset from a
// later one. The stored settings are left alone.
void PageGestureState::reset() {
  ++generation;
  travel = 0.0;
  steps.clear();
  request = PageRequest{};
  last_swipe.reset();
  touching = false;
}

// ---- conditions ----------------------------------------------------------------------------------

bool mission_control_and_overview_closed(std::optional<ecs::Res<MissionControlActive>> mission_control,
                                         std::optional<ecs::Res<OverviewPhase>> overview) {
  if (mission_control && (*mission_control)->value) return false;
  return !overview || **overview == OverviewPhase::Closed;
}

// Stays true after paging is switched off while the state has work left or still reports captured
// paging, so that page_swipe_gesture gets a run in which to notice the change and reset.
bool paging_in_use(ecs::Res<config::Config> config, ecs::Res<PageGestureState> state) {
  return config->load()->swipe_paging() || !state->idle() || state->captured_paging();
}

// Allows a run without new input: queued pages go out between messages, and a switched-off paging
// mode is cleared up even if the trackpad is still.
bool page_gesture_pending(ecs::Res<config::Config> config, ecs::Res<PageGestureState> state) {
  if (!state->idle()) return true;
  return !config->load()->swipe_paging() && state->captured_paging();
}

bool page_gesture_active(ecs::Res<PageGestureState> state) { return !state->request.idle(); }

// ---- swipe_gesture -------------------------------------------------------------------------------

namespace {

// What one run of swipe_gesture read from the frame's input.
struct SwipeInput {
  double total = 0.0;
  // Delta of the swipes that count towards the velocity; wheel steps and swipes timed under
  // kMinTimedSecs go into total alone.
  double sum_delta = 0.0;
  std::uint64_t count = 0;
  // Seconds covered by sum_delta, usable while all_timed holds; otherwise swipe_gesture replaces
  // it with the frame time.
  double sum_elapsed = 0.0;
  bool all_timed = true;
  bool had_swipe = false;
  bool moved = false;
  bool touch_down = false;
  // Tells whether the batch ended with the fingers lifted: a later swipe or touch in the same
  // batch clears it.
  bool touch_up = false;
};

SwipeInput read_swipe_input(ecs::MessageReader<InputEvent>& input, const config::InnerConfig& config, double gain) {
  SwipeInput in;
  const auto fingers = config.swipe_fingers_count();
  const bool paging = config.swipe_paging();
  const double step = scroll::scroll_step_factor(gain);
  for (const InputEvent& message : input.read()) {
    std::visit(Visit{[&](const Event::Swipe& swipe) {
                       // In paging mode swipes belong to page_swipe_gesture, while the wheel steps
                       // below still scroll freely.
                       if (!std::isfinite(swipe.delta) || !fingers || *fingers != swipe.fingers || paging) return;
                       const auto elapsed = swipe.elapsed_secs;
                       if (elapsed && std::isfinite(*elapsed) && *elapsed > 0) {
                         // Dividing by a tiny interval would inflate the velocity, so such a swipe
                         // adds to the travel alone: 0.01 over 1 ms would read as 10 per second
                         // before the gain.
                         if (*elapsed >= kMinTimedSecs) {
                           in.sum_delta += swipe.delta;
                           ++in.count;
                           if (in.all_timed) in.sum_elapsed += *elapsed;
                         }
                       } else {
                         in.sum_delta += swipe.delta;
                         ++in.count;
                         in.all_timed = false;
                       }
                       in.total += swipe.delta;
                       in.had_swipe = true;
                       in.touch_up = false;
                       in.moved = true;
                     },
                     [&](const Event::Scroll& scroll) {
                       if (!std::isfinite(scroll.delta)) return;
                       in.total += scroll.delta * step;
                       in.moved = true;
                     },
                     [&](const Event::TouchpadDown&) {
                       in.touch_down = true;
                       in.touch_up = false;
                       // A new touch starts its own travel; what was summed before it in this
                       // batch does not shift the strip.
                       in.total = 0.0;
                     },
                     [&](const Event::TouchpadUp&) { in.touch_up = true; }, [](const auto&) {}},
               message.event.value);
  }
  return in;
}

}  // namespace

// Inserts Scrolling when the strip has none and otherwise updates it in place. Position is in
// points; velocity is in display widths per second without the direction sign, which
// scrolling_integrator multiplies in.
void swipe_gesture(ecs::MessageReader<InputEvent> input, SwipeTarget target, ecs::Res<config::Config> config,
                   ecs::Res<ecs::Time> time, ecs::Commands commands) {
  logging::Span span(logging::Level::trace, kGestureTarget, "swipe_gesture");
  const auto snapshot = config->load();
  const double gain = scroll::swipe_gain(snapshot->swipe_sensitivity());
  SwipeInput in = read_swipe_input(input, *snapshot, gain);
  if (!in.touch_down && !in.touch_up && !in.moved) return;

  auto [strip, position, scrolling] = *target.strip;
  const ecs::Duration now = time->elapsed();
  const bool had_scrolling = static_cast<bool>(scrolling);
  if (in.touch_down || in.moved) commands.entity(strip).remove<ManualStripOffset>();
  if (in.touch_down && scrolling) {
    if (!scrolling.get().touching) scrolling->velocity = 0.0;
    scrolling->touching = true;
    scrolling->last_input = now;
  }
  if (in.moved) {
    const double width = static_cast<double>((*target.display).bounds.width());
    // With sensitivity 0.35 the gain is 1.75, so a total of 0.1 on a display 1000 points wide
    // shifts the origin by -175 points in natural direction.
    const double shift = gain * in.total * width * scroll::direction_sign(snapshot->swipe_direction());
    if (!in.all_timed) in.sum_elapsed = std::max(time->delta_secs(), 0.001);
    std::optional<double> measured;
    if (in.count > 0 && in.sum_elapsed > 0) measured = in.sum_delta * gain / in.sum_elapsed;
    if (!scrolling) {
      commands.entity(strip).insert(Scrolling{std::nullopt, now, measured.value_or(0.0),
                                              shifted(static_cast<double>(position.x), shift), !in.touch_up,
                                              in.had_swipe});
    } else {
      const double velocity = scrolling.get().velocity;
      // New speed is blended in to smooth out jitter: 1.0 held and 2.0 measured give 1.3. Without
      // a measurement a swipe keeps the old velocity, while a batch of wheel steps alone sets it
      // to zero, so the wheel does not coast.
      scrolling->velocity = measured ? 0.7 * velocity + 0.3 * *measured : (in.had_swipe ? velocity : 0.0);
      scrolling->touching = true;
      scrolling->last_input = now;
      // Decides how the ends behave: a swipe may pull past them and spring back, a wheel step is
      // clamped to them.
      scrolling->swiped = in.had_swipe;
      scrolling->position = shifted(scrolling.get().position, shift);
    }
  }
  if (in.touch_up && had_scrolling) {
    const Scrolling& state = scrolling.get();
    const bool beyond = state.bounds && state.swiped &&
                        (state.position < state.bounds->min || state.position > state.bounds->max);
    // Fingers that rested more than 50 ms past an end before lifting leave no momentum, so the
    // spring starts from rest. Movement in this same frame has set last_input to now and keeps the
    // velocity.
    if (beyond && now > state.last_input && now - state.last_input > ecs::Duration::millis(50)) {
      scrolling->velocity = 0.0;
    }
    scrolling->touching = false;
  }
}

// ---- vertical_swipe_gesture ----------------------------------------------------------------------

void vertical_swipe_gesture(ecs::MessageReader<InputEvent> input,
                            ecs::Single<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>>,
                            ecs::Single<ecs::Entity, ecs::With<ActiveDisplayMarker>>,
                            ecs::Res<config::Config> config, ecs::Local<VerticalSwipeState> state,
                            ecs::Commands commands) {
  logging::Span span(logging::Level::trace, kGestureTarget, "vertical_swipe_gesture");
  VerticalSwipeState& s = *state;
  const std::uint64_t now = sys::uptime_nanoseconds();
  // A pause of more than 150 ms ends the gesture and re-arms it. Comparing the two times first
  // keeps the unsigned subtraction from wrapping.
  if (s.last_vertical_ns && now > *s.last_vertical_ns && now - *s.last_vertical_ns > kVerticalPauseNs) {
    s.accumulated = 0.0;
    s.fired = false;
  }
  const auto snapshot = config->load();
  const auto fingers = snapshot->swipe_fingers_count();
  const config::SwipeDirection direction = snapshot->swipe_direction();
  for (const InputEvent& message : input.read()) {
    if (const auto* swipe = std::get_if<Event::VerticalSwipe>(&message.event.value)) {
      if (!fingers || *fingers != swipe->fingers) continue;
      s.last_vertical_ns = now;
      // Once a switch has fired, further travel is ignored until the pause, so one long swipe
      // moves one row.
      if (!s.fired) s.accumulated += swipe->delta;
    } else if (const auto* tick = std::get_if<Event::VerticalScrollTick>(&message.event.value)) {
      switch_row(commands, tick->delta, direction);
    }
  }
  if (std::abs(s.accumulated) >= scroll::vertical_threshold(snapshot->swipe_sensitivity())) {
    switch_row(commands, s.accumulated, direction);
    s.accumulated = 0.0;
    s.fired = true;
  }
}

// ---- page_swipe_gesture --------------------------------------------------------------------------

void page_swipe_gesture(ecs::MessageReader<InputEvent> input,
                        ecs::Single<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>> strip,
                        ecs::ResMut<PageGestureState> state, ecs::Res<config::Config> config,
                        ecs::Res<ecs::Time> time, ecs::MessageWriter<PageFocusRequest> requests,
                        ecs::Commands commands) {
  const PageSettings settings = PageSettings::of(*config->load());
  PageGestureState& s = *state;
  if (!s.settings || *s.settings != settings) {
    s.reset();
    s.settings = settings;
  }
  if (!settings.paging) {
    input.clear();
    return;
  }
  const ecs::Duration now = time->elapsed();
  // A lift that was not seen is covered by time: after 150 ms without a swipe the partial page is
  // dropped, while pages already queued remain.
  if (s.last_swipe && now > *s.last_swipe && now - *s.last_swipe > ecs::Duration::millis(150)) {
    s.travel = 0.0;
    s.last_swipe.reset();
    s.touching = false;
  }
  const ecs::Entity active = *strip;
  const bool reversed = settings.direction == config::SwipeDirection::Reversed;
  for (const InputEvent& message : input.read()) {
    if (const auto* swipe = std::get_if<Event::Swipe>(&message.event.value)) {
      if (!settings.fingers || *settings.fingers != swipe->fingers) {
        s.reset();
        continue;
      }
      s.last_swipe = now;
      s.touching = true;
      if (!std::isfinite(swipe->distance_cm)) continue;
      s.travel += swipe->distance_cm;
      if (!std::isfinite(s.travel)) {
        s.travel = 0.0;
        continue;
      }
      commands.entity(active).remove<Scrolling>();
      const double magnitude = std::abs(s.travel);
      if (magnitude < settings.page_distance_cm) continue;
      const auto pages = saturating_cast<std::uint64_t>(std::floor(magnitude / settings.page_distance_cm));
      const bool east = (s.travel > 0) != reversed;
      // Keeps the remainder with its sign: with a page of 4 cm, a travel of -9 queues two pages
      // west in natural direction and leaves -1 for the next message.
      s.travel = std::copysign(std::fmod(magnitude, settings.page_distance_cm), s.travel);
      queue_pages(s.steps, west_or_east(east), pages);
    } else if (std::holds_alternative<Event::TouchpadDown>(message.event.value)) {
      s.reset();
      s.touching = true;
    } else if (std::holds_alternative<Event::TouchpadUp>(message.event.value)) {
      // A lift drops the unfinished page but leaves the queue, so the pages earned by a quick
      // flick are still sent one by one.
      s.travel = 0.0;
      s.last_swipe.reset();
      s.touching = false;
    }
  }
  // The next page waits until the request is idle, which page_haptic_feedback brings about when
  // the awaited window gains focus.
  if (s.request.idle() && !s.steps.empty()) {
    PageStep& front = s.steps.front();
    // The direction is copied before pop_front destroys the entry. Queued counts start at one or
    // more, as travel shorter than a page is not queued, so the decrement below cannot wrap.
    const Direction direction = front.direction;
    if (--front.pages == 0) s.steps.pop_front();
    s.request = PageRequest{PageRequest::Sent{}};
    requests.write(PageFocusRequest{direction, s.generation});
  }
}

// ---- registration --------------------------------------------------------------------------------

void add_scroll_systems(ecs::App& app) {
  app.init_resource<PageGestureState>();
  app.add_observer(ecs::sys<cancel_scrolling_trigger>);
  app.add_observer(ecs::sys<scrolling_stopped_trigger>);
  app.add_message<PageFocusRequest>();
  app.add_systems(ecs::PreUpdate,
                  ecs::Configs(ecs::sys<page_swipe_gesture>)
                      .in_set(DispatchSet::Demux)
                      .after(ecs::sys<route_events>)
                      .run_if(ecs::sys<mission_control_and_overview_closed>)
                      .run_if(ecs::sys<paging_in_use>)
                      .run_if(ecs::or_else(ecs::on_message<InputEvent>(), ecs::sys<page_gesture_pending>)));
  const auto closed = [] { return ecs::Condition(ecs::sys<mission_control_and_overview_closed>); };
  // The chain takes in the gesture, measures the bounds, adjusts velocity and position, and writes
  // the rounded origin last. The run conditions sit on the two input systems alone, which lets a
  // strip go on coasting without new input.
  app.add_systems(
      ecs::Update,
      ecs::group(ecs::Configs(ecs::sys<vertical_swipe_gesture>).run_if(closed()).run_if(ecs::on_message<InputEvent>()),
                 ecs::chain(ecs::Configs(ecs::sys<swipe_gesture>).run_if(closed()).run_if(ecs::on_message<InputEvent>()),
                            ecs::sys<update_scrolling_bounds>, ecs::sys<apply_inertia>, ecs::sys<apply_snap_force>,
                            ecs::sys<scrolling_integrator>, ecs::sys<apply_scrolling_constraints>,
                            ecs::sys<swiping_timeout>))
          .in_set(UpdateSet::Input));
}

}  // namespace lumvik
