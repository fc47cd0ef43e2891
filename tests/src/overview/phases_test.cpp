// The overview's state machine on a world with two rows: every event in every phase, the
// scrub's numbers and drawing, the release rules, the cancel of a touch that goes down, the
// quiet release, the reopen and the teardown on a changed environment.
#include <gtest/gtest.h>

#include <array>

#include "src/ecs/commands.h"
#include "src/overview/layers.h"
#include "sys/sim/quartz_control.h"
#include "tests/src/overview/session_world.h"

namespace lumvik::overview_world {
namespace {
namespace phases_test {

// The log target of the state machine, used to check which path a phase change took.
constexpr std::string_view kOverviewLog = "lumvik::overview";

using P = OverviewPhase;

Event swipe(double delta, double elapsed = 0.016) { return Event{Event::OverviewSwipe{delta, elapsed}}; }

// One run of the table test: the event's name, the phase it arrives in and the phase expected
// afterwards.
struct PhaseCase {
  const char* event;
  P before;
  P after;
};

// The names link the table to real events and also become part of the test names. A name that
// matches no branch, such as "quit_command", yields the Quit command, so a new event needs its own
// branch here.
Event event_named(std::string_view name) {
  if (name == "click") return Event{Event::OverviewClick{{-100, -100}}};
  if (name == "scroll") return Event{Event::OverviewScroll{{700, 500}, 0, 40}};
  if (name == "dismiss") return Event{Event::OverviewDismiss{}};
  if (name == "accept") return Event{Event::OverviewAccept{}};
  // The number is meant to match no running transition, so the completion has to leave every phase
  // as it was.
  if (name == "stale_done") return Event{Event::OverviewTransitionDone{999}};
  if (name == "swipe") return swipe(0.1);
  if (name == "swipe_end") return Event{Event::OverviewSwipeEnd{}};
  if (name == "touch_down") return Event{Event::OverviewTouchDown{}};
  if (name == "capture_landed") return Event{Event::OverviewCaptureLanded{}};
  if (name == "overview") return Event{Event::Command{Command{Command::Overview{}}}};
  if (name == "display_changed") return Event{Event::DisplayChanged{}};
  return Event{Event::Command{Command{Command::Quit{}}}};
}

// Each event in each phase: the phase it leaves behind (Tracking is entered by a touch-down,
// Closing by a dismiss after the opening command).
std::vector<PhaseCase> phase_table() {
  // One line per event and one column per starting phase. The 12 events and 5 phases give 60
  // cases.
  struct Row {
    const char* event;
    P closed, opening, open, closing, tracking;
  };
  // Three rows show the main rules: a swipe takes over from every phase, the overview command
  // turns a running close back into an opening, and a display change ends in Closed from
  // everywhere. A swipe end in Tracking closes because the touch alone made no progress.
  const Row rows[] = {
      {"click", P::Closed, P::Closing, P::Closing, P::Closing, P::Tracking},
      {"scroll", P::Closed, P::Opening, P::Open, P::Closing, P::Tracking},
      {"dismiss", P::Closed, P::Closing, P::Closing, P::Closing, P::Closing},
      {"accept", P::Closed, P::Closing, P::Closing, P::Closing, P::Closing},
      {"stale_done", P::Closed, P::Opening, P::Open, P::Closing, P::Tracking},
      {"swipe", P::Tracking, P::Tracking, P::Tracking, P::Tracking, P::Tracking},
      {"swipe_end", P::Closed, P::Opening, P::Open, P::Closing, P::Closing},
      {"touch_down", P::Tracking, P::Opening, P::Open, P::Closing, P::Tracking},
      {"capture_landed", P::Closed, P::Opening, P::Open, P::Closing, P::Tracking},
      {"overview", P::Opening, P::Closing, P::Closing, P::Opening, P::Closing},
      {"display_changed", P::Closed, P::Closed, P::Closed, P::Closed, P::Closed},
      {"quit_command", P::Closed, P::Opening, P::Open, P::Closing, P::Tracking},
  };
  std::vector<PhaseCase> cases;
  for (const Row& r : rows) {
    cases.push_back({r.event, P::Closed, r.closed});
    cases.push_back({r.event, P::Opening, r.opening});
    cases.push_back({r.event, P::Open, r.open});
    cases.push_back({r.event, P::Closing, r.closing});
    cases.push_back({r.event, P::Tracking, r.tracking});
  }
  return cases;
}

// Each case gets a new session world, brings it into the starting phase with enter() and then
// sends a single event.
class OverviewPhaseTable : public SessionWorld, public ::testing::WithParamInterface<PhaseCase> {
 protected:
  // Phases are reached through real commands and events rather than by setting state, so the
  // session's other data matches the phase.
  void enter(P phase) {
    switch (phase) {
      case P::Closed:
        return;
      case P::Opening:
        return command();
      case P::Open:
        return open_by_command();
      case P::Closing:
        // The opening is not finished first, so the dismiss interrupts it. No row is chosen this
        // way, which is why the overview command can still reopen in the table's Closing column.
        command();
        return event(Event{Event::OverviewDismiss{}});
      case P::Tracking:
        return event(Event{Event::OverviewTouchDown{}});
    }
  }
};

TEST_P(OverviewPhaseTable, EachEventMovesThePhaseAndTheFlagsFollow) {
  const PhaseCase& c = GetParam();
  two_rows();
  enter(c.before);
  // Stops the case if the setup itself failed, so that a wrong starting phase is not taken for a
  // wrong transition.
  ASSERT_EQ(phase(), c.before);
  event(event_named(c.event));
  EXPECT_EQ(phase(), c.after);
  EXPECT_EQ(active(), c.after != P::Closed);
  // Armed means that a finger is down but no swipe has come yet. There is no follow state outside
  // Tracking, hence the null check.
  const bool armed = following() != nullptr && following()->armed;
  // Shown is narrower than active: it is already false while closing, and in Tracking it waits for
  // the first swipe.
  EXPECT_EQ(shown(), c.after == P::Opening || c.after == P::Open || (c.after == P::Tracking && !armed));
  // The session data outlives the shown flag, because the closing animation still works on it
  // until the phase is Closed.
  EXPECT_EQ(session().open.has_value(), c.after != P::Closed);
}

std::string case_name(const ::testing::TestParamInfo<PhaseCase>& info) {
  // Indexed by the enum's numeric value, so the names must keep the order in which the phases are
  // declared.
  constexpr std::array<const char*, 5> kNames{"Closed", "Opening", "Open", "Closing", "Tracking"};
  return std::string(info.param.event) + "_in_" + kNames[static_cast<std::size_t>(info.param.before)];
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, OverviewPhaseTable, ::testing::ValuesIn(phase_table()), case_name);

using OverviewScrub = SessionWorld;

TEST_F(OverviewScrub, ASwipeFromClosedFollowsTheFingersAndDrawsAtOnce) {
  two_rows();
  event(swipe(0.5, 0.1));
  ASSERT_EQ(phase(), P::Tracking);
  ASSERT_NE(following(), nullptr);
  EXPECT_FALSE(following()->armed);
  // Finger travel is multiplied by 1.8: 0.5 * 1.8 = 0.9. Below 1 the drawn progress equals the raw
  // one.
  EXPECT_NEAR(following()->raw_progress, 0.9, 1e-12);
  EXPECT_NEAR(following()->progress, 0.9, 1e-12);
  // The swipe's own speed is 0.9 / 0.1 = 9. It enters the smoothed velocity with a weight of 0.3,
  // which from rest gives 2.7.
  EXPECT_NEAR(following()->velocity, 2.7, 1e-12);
  EXPECT_TRUE(shown());
  EXPECT_TRUE(view().live_requested) << "the progress rose above 0";

  // Every layer stands at 0.9 without animation.
  ASSERT_TRUE(view().panels.at(0));
  // While the fingers lead, model values are set directly. An animation here would make the layers
  // lag behind the touch.
  for (const ThumbnailLayer& t : view().panels[0]->thumbnails) {
    const auto model = sys::sim::inspect_layer(t.cell.layer.get());
    const OverviewRect at = layer_frame_at(t.cell, 0.9);
    EXPECT_NEAR(model.position.x, at.x + at.width / 2, 1e-9);
    EXPECT_TRUE(model.animations.empty());
  }

  // Above fully open the rubber band tends to 1.15.
  EXPECT_NEAR(overview_rubber_band(2.0), 1.0 + 0.15 / 1.15, 1e-12);
  EXPECT_NEAR(overview_rubber_band(2.0), 1.1304, 1e-4);
  EXPECT_LT(overview_rubber_band(1e9), 1.15);
  event(swipe(0.3, 0.0));
  // Raw progress grows undamped: 0.9 + 0.3 * 1.8 = 1.44. The excess of 0.44 is then drawn as 1 +
  // 0.066 / 0.59, about 1.112.
  EXPECT_NEAR(following()->raw_progress, 1.44, 1e-12);
  EXPECT_NEAR(following()->progress, 1.0 + 0.15 * 0.44 / 0.59, 1e-12);
  EXPECT_NEAR(following()->velocity, 2.7, 1e-12) << "no elapsed time keeps the velocity";
}

TEST_F(OverviewScrub, ReleaseOpensOrClosesByProgressAndVelocity) {
  struct Case {
    double progress, velocity;
    bool opens;
  };
  // A speed of 0.5 or more in either direction settles it, the limit included: 0.5 opens from 0
  // and -0.5 closes from 0.9. At the slower 0.4 progress counts, so 0.45 opens and 0.3 closes.
  for (const Case& c : {Case{0.4, 0.7, true}, Case{0.45, 0.4, true}, Case{0.9, -0.6, false}, Case{0.3, 0.4, false},
                        Case{0.9, -0.5, false}, Case{0.0, 0.5, true}}) {
    EXPECT_EQ(overview_release_opens(c.progress, c.velocity), c.opens) << c.progress << " " << c.velocity;
  }

  // Through the system: released at 0.45 moving up at 0.4 opens, the rows untouched.
  two_rows();
  // 0.25 * 1.8 gives the progress of 0.45. With no elapsed time the swipe adds no velocity, so the
  // next line can set it by hand.
  event(swipe(0.25, 0.0));
  following()->velocity = 0.4;
  event(Event{Event::OverviewSwipeEnd{}});
  EXPECT_EQ(phase(), P::Opening);
  EXPECT_FALSE(session().open->committed);
}

TEST_F(OverviewScrub, ATouchLiftedWithoutASwipeClosesWithoutChoosingRows) {
  two_rows();
  event(Event{Event::OverviewTouchDown{}});
  EXPECT_TRUE(active());
  EXPECT_FALSE(shown()) << "nothing is drawn before a swipe";
  // Progress and velocity are both still 0, so the release rule picks closing.
  event(Event{Event::OverviewSwipeEnd{}});
  EXPECT_EQ(phase(), P::Closing);
  EXPECT_FALSE(session().open->committed);
  EXPECT_FALSE(log.contains(logging::Level::debug, kOverviewLog, "overview: display 0 closes into row 1"));
}

TEST_F(OverviewScrub, DownwardTravelFromATouchCancelsPastTwoHundredths) {
  two_rows();
  world.insert(windows[1], FocusedMarker{});
  std::vector<ecs::Entity> requests;
  // Registered before the touch, so a focus request sent too early would show up in the check at
  // 0.02.
  world.add_observer([&](ecs::Trigger<FocusRequest> t) { requests.push_back(t.entity()); });

  event(Event{Event::OverviewTouchDown{}});
  event(swipe(-0.01));
  event(swipe(-0.01));
  EXPECT_EQ(phase(), P::Tracking) << "0.02 of downward travel does nothing";
  // Downward travel adds up the unscaled deltas, 0.01 + 0.01, without the factor of 1.8 used for
  // progress. The limit has to be passed, not just reached.
  EXPECT_NEAR(following()->down_travel, 0.02, 1e-12);
  EXPECT_TRUE(requests.empty());

  event(swipe(-0.01));
  // The third step makes 0.03. The session goes straight to Closed without a closing animation,
  // since nothing was drawn yet.
  EXPECT_EQ(phase(), P::Closed);
  EXPECT_FALSE(session().open);
  EXPECT_FALSE(active());
  EXPECT_EQ(requests, std::vector<ecs::Entity>{windows[1]}) << "the focused window is focused again";
  EXPECT_TRUE(log.contains(logging::Level::debug, kOverviewLog, "overview: swipe went down from closed, cancelling"));
}

TEST_F(OverviewScrub, AScrubQuietForMoreThanOneAndAHalfSecondsIsReleased) {
  two_rows();
  event(swipe(0.2, 0.1));
  upkeep();
  // Moves the clock exactly onto the limit. The comparison is strict, so the scrub is let go only
  // by the further 0.1 s.
  after(1.5);
  upkeep();
  EXPECT_EQ(phase(), P::Tracking) << "exactly 1.5 s is not yet quiet";
  after(0.1);
  upkeep();
  // Whether the release opens or closes is left to the release rule; here only leaving Tracking
  // matters.
  EXPECT_NE(phase(), P::Tracking);
  EXPECT_TRUE(log.contains(logging::Level::debug, kOverviewLog, "overview: scrub went quiet, releasing"));
}

TEST_F(OverviewScrub, TheCommandReopensAClosingOverviewUnlessARowWasChosen) {
  two_rows();
  open_by_command();
  event(Event{Event::OverviewDismiss{}});
  ASSERT_EQ(phase(), P::Closing);
  command();
  EXPECT_EQ(phase(), P::Opening) << "a dismiss chose no row";
  // Completes the reopening, so that the thumbnails stand at their open frames when the click
  // below is aimed at one.
  finish_transition();

  // A click on window 5's thumbnail in the second row commits the close.
  const OverviewThumbnail& t = session().open->grid[0].rows[1].thumbnails[1];
  const OverviewDisplay& d = session().open->grid[0];
  // Thumbnail frames are relative to the display and to the unscrolled content. Adding the
  // display's origin and subtracting the scroll gives the global point, and the extra 5 puts it
  // inside the thumbnail.
  event(Event{Event::OverviewClick{{d.frame.x + t.open_frame.x + 5, d.frame.y + t.open_frame.y - d.scroll + 5}}});
  ASSERT_EQ(phase(), P::Closing);
  EXPECT_TRUE(session().open->committed);
  // Once a row is chosen the close has to run to its end: neither the command nor a swipe may
  // bring the overview back.
  command();
  EXPECT_EQ(phase(), P::Closing);
  event(swipe(0.2));
  EXPECT_EQ(phase(), P::Closing) << "a swipe no longer grabs";
  finish_transition();
  EXPECT_EQ(phase(), P::Closed);
}

TEST_F(OverviewScrub, AChangedDisplayTearsTheOverviewDownAtOnceAndLateCompletionsAreStale) {
  two_rows();
  command();
  // Read before the display change, which clears the open session and the motion stored in it.
  const std::uint64_t opening = std::get<ProgressMotion::Spring>(session().open->motion.value).generation;
  event(Event{Event::DisplayChanged{}});
  EXPECT_EQ(phase(), P::Closed);
  EXPECT_FALSE(active());
  EXPECT_TRUE(log.contains(logging::Level::debug, kOverviewLog,
                           "overview: environment changed (DisplayChanged), dismissing"));
  EXPECT_EQ(logged("overview: teardown took "), 1u);

  // Open again: the first opening's completion no longer counts.
  command();
  // The new opening must carry a different generation. If numbers started over with each session,
  // this old completion would move the phase to Open too early.
  event(Event{Event::OverviewTransitionDone{opening}});
  EXPECT_EQ(phase(), P::Opening);
}

}  // namespace phases_test
}  // namespace
}  // namespace lumvik::overview_world
