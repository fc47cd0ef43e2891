/*
 * Runs the overview as a state machine over its event queue. overview_system feeds each event to a
 * Machine, which works on the phase, session and view it shares with the other systems. A swipe
 * sets the progress directly through scrub, while a release, a command or a dismissal hands it to
 * a spring; the OverviewTransitionDone event of that spring then settles the overview or tears it
 * down. release_quiet_scrub releases a scrub that has had no update for a while and pumps the
 * view's pending work.
 */
#include "src/overview/system.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/overview/click.h"
#include "src/overview/flags.h"
#include "src/overview/grid.h"
#include "src/overview/layers.h"
#include "src/overview/live.h"
#include "src/types/debug_text.h"
#include "sys/clock.h"
#include "sys/quartz_core.h"

namespace lumvik {

namespace {

constexpr std::string_view kOverviewSystemTarget = "lumvik::overview";
constexpr double kCancelTravel = 0.02;
constexpr std::uint64_t kQuietNs = 1'500'000'000;

// Relies on the overview alternatives standing together in the Event variant, from OverviewClick
// to OverviewCaptureLanded. One placed outside that range and lacking a handler of its own would
// count as an environment change and tear the overview down.
bool overview_variant(const Event& event) {
  const std::size_t index = event.value.index();
  return index >= event_index<Event::OverviewClick> && index <= event_index<Event::OverviewCaptureLanded>;
}

// One pass of the overview system over one event.
class Machine {
 public:
  Machine(OverviewPhase& phase, OverviewSession& session, OverviewViewState* view, OverviewWorldParams& world)
      : phase_(phase), session_(session), view_(view), world_(world) {}

  void handle(const Event& event) {
    std::visit([&](const auto& e) { on(e, event); }, event.value);
    update_overview_flags(phase_, session_);
  }

  // Acts only while the motion is a Following. An armed one has not moved yet, so it returns to 0
  // without choosing rows; otherwise the rows to close on are chosen before the animation to 0
  // starts, and the scrub's velocity carries on into the spring.
  void release() {
    auto* following = this->following();
    if (following == nullptr || view_ == nullptr) return;
    following->last_update.reset();
    if (following->armed) return animate(0.0, 0.0);
    const double velocity = following->velocity;
    if (overview_release_opens(following->progress, velocity)) return animate(1.0, velocity);
    choose(CloseChoice{CloseChoice::Current{}});
    animate(0.0, velocity);
  }

 private:
  bool is(std::initializer_list<OverviewPhase> phases) const {
    for (OverviewPhase p : phases) {
      if (phase_ == p) return true;
    }
    return false;
  }
  bool present() const { return session_.open.has_value(); }
  bool open_to_change() const { return present() && !session_.open->committed; }
  ProgressMotion::Following* following() {
    return present() ? std::get_if<ProgressMotion::Following>(&session_.open->motion.value) : nullptr;
  }

  void animate(double target, double velocity) {
    if (!present() || view_ == nullptr) return;
    animate_overview_layers(phase_, session_.open->motion, *view_, target, velocity);
  }
  // session_.open is dereferenced unchecked, so callers must first have tested present() or
  // obtained a Following.
  void choose(const CloseChoice& choice) {
    choose_close_rows(*session_.open, view_ != nullptr ? &view_->panels : nullptr, world_.close_world(), choice);
  }
  void refocus() {
    if (auto focused = overview_focused_window(world_.grid.windows)) focus_entity(world_.commands, *focused, true);
  }
  void teardown() { teardown_overview(phase_, session_, view_); }

  // ---- opening
  bool open(OverviewPhase phase, bool armed) {
    if (view_ == nullptr) return false;
    const bool mission_control = world_.mission_control && (*world_.mission_control)->value;
    auto grid = prepare_overview_rows(
        *view_, OpenWorld{world_.grid, world_.scrolling, world_.commands, mission_control, *world_.pool});
    if (!grid) return false;
    // Set only after the rows have been prepared, so a failed open leaves the phase as it was.
    phase_ = phase;
    ProgressMotion::Following following;
    following.armed = armed;
    if (phase == OverviewPhase::Tracking) following.last_update = sys::uptime_nanoseconds();
    session_.open = OverviewSession::Open{ProgressMotion{following}, std::move(*grid), false};
    overview_active.store(1, std::memory_order_relaxed);
    // An armed session comes from a touch that has not moved yet, so it is active but not yet
    // shown.
    overview_shown.store(armed ? 0 : 1, std::memory_order_relaxed);
    return true;
  }

  // ---- the scrub
  void scrub(const Event::OverviewSwipe& swipe) {
    auto* f = following();
    if (f == nullptr || !open_to_change()) return;
    const std::uint64_t now = sys::uptime_nanoseconds();
    if (f->armed) {
      if (swipe.delta <= 0.0) {
        // Downward deltas add up across events: 0.012 twice makes 0.024 and cancels, while a
        // single 0.02 does not exceed the limit.
        f->down_travel += -swipe.delta;
        if (f->down_travel > kCancelTravel) {
          logging::debug(kOverviewSystemTarget, "overview: swipe went down from closed, cancelling");
          refocus();
          // f points into session_.open, so it must not be used after the teardown.
          return teardown();
        }
        f->last_update = now;
        return;
      }
      f->armed = false;
    }
    const double d = swipe.delta * 1.8;
    // raw_progress keeps the travel before damping, so a swipe back from beyond 1 retraces the
    // same curve instead of starting from the damped value.
    f->raw_progress = std::max(f->raw_progress + d, 0.0);
    // Smooths the speed over several events. From rest, a delta of 0.05 gives d = 0.09, which over
    // 0.01 seconds is 9 per second and yields a velocity of 2.7. An elapsed time of zero keeps the
    // old velocity, avoiding a division by zero.
    if (swipe.elapsed_secs > 0.0) f->velocity = 0.3 * (d / swipe.elapsed_secs) + 0.7 * f->velocity;
    f->progress = overview_rubber_band(f->raw_progress);
    f->last_update = now;
    if (view_ == nullptr) return;
    if (f->progress > 0.0 && !view_->live_requested) request_live_previews(*view_);
    draw_at(f->progress);
  }

  // Needs a view, which scrub has checked. Running animations are removed because they would hide
  // the values set here, and implicit actions are off so that layers jump to the given progress
  // instead of easing towards it.
  void draw_at(double progress) {
    sys::CATransaction_begin();
    sys::CATransaction_setDisableActions(sys::YES);
    for (auto& panel : view_->panels) {
      if (!panel) continue;
      for_each_animated_layer(*panel, [&](const AnimatedLayer& layer) {
        if (layer.layer) sys::CALayer_removeAllAnimations(layer.layer.get());
        place_layer_at(layer, progress);
      });
    }
    for (auto& panel : view_->panels) {
      if (panel && panel->root) sys::CALayer_removeAnimationForKey(panel->root.get(), sys::CFSTR("lumvik.fade"));
    }
    sys::CATransaction_commit();
    sys::CATransaction_flush();
  }

  // Re-centres every display on the row the user looks at, then follows the fingers from the
  // progress shown now.
  void grab(const Event::OverviewSwipe& swipe) {
    if (!open_to_change()) return;
    const std::uint64_t now = sys::uptime_nanoseconds();
    // Read before the motion is replaced below, so a spring caught midway is taken over at the
    // progress it has reached.
    const double value = spring_start(session_.open->motion, 0.0, now).progress;
    if (view_ != nullptr) {
      const std::optional<ecs::Entity> focused = overview_focused_window(world_.grid.windows);
      // Only copies are recentred: the layers receive the new targets while the session's grid
      // keeps its own, which a later dismissal syncs back.
      std::vector<OverviewDisplay> copies = session_.open->grid;
      for (OverviewDisplay& copy : copies) recentre(copy, focused);
      sync_layer_targets(copies, view_->panels);
    }
    phase_ = OverviewPhase::Tracking;
    ProgressMotion::Following following;
    following.last_update = now;
    following.progress = value;
    following.raw_progress = value;
    session_.open->motion.value = following;
    scrub(swipe);
  }

  // A showing row is placed around the visible window picked for the focused one. Another row uses
  // the thumbnail nearest the middle, but only on a display that holds the active workspace.
  // Failing both, the row is placed without a window.
  void recentre(OverviewDisplay& d, std::optional<ecs::Entity> focused) {
    const auto row_index = overview_row_nearest_middle(d);
    if (!row_index) return;
    const OverviewRow& row = d.rows[*row_index];
    std::optional<ecs::Entity> window;
    if (row.showing) {
      if (focused) window = pick_visible_window(d, *focused);
    } else if (holds_active_workspace(d)) {
      if (auto nearest = overview_thumbnail_nearest_middle(d, row)) window = row.thumbnails[*nearest].window;
    }
    place_overview_rows(d, row.virtual_index, window);
  }

  // Rows and strips are paired by index, hence the double bound. The first showing row settles the
  // answer, and a strip that the query does not find counts as no.
  bool holds_active_workspace(const OverviewDisplay& d) const {
    for (std::size_t k = 0; k < d.rows.size() && k < d.strips.size(); ++k) {
      if (!d.rows[k].showing) continue;
      auto found = world_.grid.strips.get(d.strips[k]);
      return found && std::get<7>(*found);
    }
    return false;
  }

  // ---- the events
  void on(const Event::OverviewClick& click, const Event&) {
    if (!is({OverviewPhase::Opening, OverviewPhase::Open}) || !present() || view_ == nullptr) return;
    overview_click(click.point, phase_, *session_.open, *view_, world_.close_world());
  }
  void on(const Event::OverviewScroll& scroll, const Event&) {
    if (!is({OverviewPhase::Opening, OverviewPhase::Open}) || !present() || view_ == nullptr) return;
    overview_scroll(scroll.point, scroll.dx, scroll.dy, *session_.open, *view_);
  }
  // Unlike accepting, dismissing chooses no rows and also works on a committed session. The sync
  // restores the grid's own targets, which a grab may have replaced.
  void on(const Event::OverviewDismiss&, const Event&) {
    if (!is({OverviewPhase::Opening, OverviewPhase::Open, OverviewPhase::Tracking})) return;
    refocus();
    if (!present()) return;
    if (view_ != nullptr) sync_layer_targets(session_.open->grid, view_->panels);
    animate(0.0, 0.0);
  }
  void on(const Event::OverviewAccept&, const Event&) {
    if (!is({OverviewPhase::Opening, OverviewPhase::Open, OverviewPhase::Tracking}) || !open_to_change()) return;
    choose(CloseChoice{CloseChoice::Current{}});
    animate(0.0, 0.0);
  }
  void on(const Event::OverviewTransitionDone& done, const Event&) {
    if (!is({OverviewPhase::Opening, OverviewPhase::Closing}) || !present()) return;
    const auto* spring = std::get_if<ProgressMotion::Spring>(&session_.open->motion.value);
    // A completion that belongs to a replaced spring carries an older generation. Without this
    // test it could settle or tear down the overview in the middle of the newer animation.
    if (spring == nullptr || spring->generation != done.generation) return;
    if (phase_ == OverviewPhase::Closing) return teardown();
    phase_ = OverviewPhase::Open;
    session_.open->motion.value = ProgressMotion::Settled{};
  }
  void on(const Event::OverviewSwipe& swipe, const Event&) {
    switch (phase_) {
      case OverviewPhase::Closed:
        // The delta is tested first, so a downward swipe while closed does not prepare any rows.
        if (swipe.delta <= 0.0 || !open(OverviewPhase::Tracking, false)) return;
        return scrub(swipe);
      case OverviewPhase::Tracking:
        if (following() == nullptr) return grab(swipe);
        return scrub(swipe);
      case OverviewPhase::Opening:
      case OverviewPhase::Open:
      case OverviewPhase::Closing:
        return grab(swipe);
    }
  }
  void on(const Event::OverviewSwipeEnd&, const Event&) {
    if (phase_ == OverviewPhase::Tracking && present()) release();
  }
  void on(const Event::OverviewTouchDown&, const Event&) {
    if (phase_ == OverviewPhase::Closed) open(OverviewPhase::Tracking, true);
  }
  void on(const Event::OverviewCaptureLanded&, const Event&) {
    if (view_ != nullptr) pump_overview(*view_);
  }
  void on(const Event::Command& command, const Event& event) {
    if (std::holds_alternative<Command::Overview>(command.command.value)) return overview_command();
    // Commands other than Overview and Desktop leave the overview as it is.
    if (std::holds_alternative<Command::Desktop>(command.command.value)) environment(event);
  }
  template <class Other>
  void on(const Other&, const Event& event) {
    environment(event);
  }

  void overview_command() {
    switch (phase_) {
      case OverviewPhase::Closed:
        if (open(OverviewPhase::Opening, false)) animate(1.0, 0.0);
        return;
      case OverviewPhase::Opening:
      case OverviewPhase::Open:
      case OverviewPhase::Tracking:
        if (!present()) return;
        choose(CloseChoice{CloseChoice::Current{}});
        return animate(0.0, 0.0);
      case OverviewPhase::Closing:
        // A closing overview can be turned back only until its session is committed.
        if (open_to_change()) animate(1.0, 0.0);
        return;
    }
  }

  // Tears down at once, with neither a closing animation nor a refocus. Overview events that reach
  // it through the generic handler are filtered out here.
  void environment(const Event& event) {
    if (phase_ == OverviewPhase::Closed || overview_variant(event)) return;
    logging::debug(kOverviewSystemTarget, "overview: environment changed ({}), dismissing", lumvik::debug(event));
    teardown();
  }

  OverviewPhase& phase_;
  OverviewSession& session_;
  OverviewViewState* view_;
  OverviewWorldParams& world_;
};

}  // namespace

// Damps travel beyond 1. The curve leaves 1 with slope 1, so there is no jolt at the transition,
// and it approaches 1.15 without reaching it: a raw value of 1.15 has e = 0.15 and gives 1.075.
double overview_rubber_band(double raw) {
  if (raw <= 1.0) return raw;
  const double e = raw - 1.0;
  return 1.0 + 0.15 * e / (e + 0.15);
}

// A velocity of 0.5 or more opens and one of -0.5 or less closes, whatever the progress. In
// between, the progress is projected ahead: 0.45 at velocity 0.4 gives 0.51 and opens, while at
// 0.2 it gives 0.48 and closes.
bool overview_release_opens(double progress, double velocity) {
  return velocity >= 0.5 || (velocity > -0.5 && progress + 0.15 * velocity >= 0.5);
}

void overview_system(ecs::MessageReader<OverviewEvent> events, ecs::ResMut<OverviewPhase> phase,
                     ecs::ResMut<OverviewSession> session, std::optional<ecs::MainResMut<OverviewViewState>> view,
                     OverviewWorldParams world) {
  OverviewViewState* state = view ? &**view : nullptr;
  Machine machine(*phase, *session, state, world);
  for (const OverviewEvent& e : events.read()) machine.handle(e.event);
}

void release_scrub(OverviewPhase& phase, OverviewSession& session, OverviewViewState& view, OverviewWorldParams& world) {
  Machine(phase, session, &view, world).release();
}

void release_quiet_scrub(ecs::ResMut<OverviewPhase> phase, ecs::ResMut<OverviewSession> session,
                         std::optional<ecs::MainResMut<OverviewViewState>> view, OverviewWorldParams world) {
  if (!view) return;
  OverviewViewState& state = **view;
  if (*phase == OverviewPhase::Tracking && session->open) {
    if (const auto* f = std::get_if<ProgressMotion::Following>(&session->open->motion.value)) {
      const std::uint64_t now = sys::uptime_nanoseconds();
      // A missing timestamp counts as quiet. Testing now against the last update first keeps the
      // unsigned subtraction from wrapping to a huge value, which would release the scrub too
      // early.
      const bool quiet = !f->last_update || (now > *f->last_update && now - *f->last_update > kQuietNs);
      if (quiet) {
        logging::debug(kOverviewSystemTarget, "overview: scrub went quiet, releasing");
        release_scrub(*phase, *session, state, world);
      }
    }
  }
  // Runs whether or not a scrub was released, since retired panels, an unrevealed build or
  // stopping streams also call for upkeep.
  pump_overview(state);
}

}  // namespace lumvik
