// Paging swipes: finger travel counted in pages, one focus request per answered request, the
// haptic tick closing each page, the run conditions, and row switches by vertical swipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "log/log.h"
#include "src/ecs/scroll.h"
#include "tests/src/ecs/scroll/scroll_world.h"

namespace lumvik::scroll_test {
namespace {
namespace paging_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Direction kEast{Direction::East{}};
const Direction kWest{Direction::West{}};

class Paging : public ScrollWorld {
 protected:
  // The base SetUp has to come first because it creates the strip that column() appends to. The
  // five columns start at 0, 800, 1600, 2400 and 3200, and the focus starts on the leftmost, so
  // four pages east are possible and none west.
  void SetUp() override {
    ScrollWorld::SetUp();
    use_config("[swipe.gesture]\nfingers_count = 3\npaging = true\n");
    for (int i = 0; i < 5; ++i) windows.push_back(column(i * 800, 800));
    world.insert(windows[0], FocusedMarker{});
    answer_system = ecs::make_system(
        ecs::named("answer_page_requests", [this](ecs::MessageReader<PageFocusRequest> r) { answer_requests(r); }));
  }
  // The gesture takes the settings in force without any input.
  void capture_settings() {
    step_clocks(kFrame);
    run(page_system);
  }

  // What the focus command does with a page request: the request of the current generation is
  // answered, and the focus moves one column that way; the window gains FocusedMarker at once
  // unless `focus_late` holds it back.
  void answer_requests(ecs::MessageReader<PageFocusRequest>& reader) {
    // Requests are recorded before the generation check, so `requests` also counts those that get
    // no answer. The request goes idle first and becomes Awaiting only if a neighbour exists; at
    // either end of the strip it stays idle.
    PageGestureState& state = world.resource_mut<PageGestureState>();
    for (const PageFocusRequest& request : reader.read()) {
      requests.push_back(request);
      if (!state.request.sent() || request.generation != state.generation) continue;
      state.request = PageRequest{};
      const auto focused = world.query<ecs::Entity, ecs::With<FocusedMarker>>().entities();
      if (focused.empty()) continue;
      const LayoutStrip& layout = *world.get<LayoutStrip>(strip);
      const bool east = request.direction == kEast;
      const auto next = east ? layout.right_neighbour(focused[0]) : layout.left_neighbour(focused[0]);
      if (!next) continue;
      // The deadline is left empty here; it is filled in by the systems that page_frame runs after
      // this one.
      state.request = PageRequest{PageRequest::Awaiting{*next, std::nullopt}};
      if (focus_late) continue;
      world.remove<FocusedMarker>(focused[0]);
      world.insert(*next, FocusedMarker{});
    }
  }

  // The order matters: a page sent by page_system is answered, checked for its new focus and
  // ticked within the same frame. With the focus moving at once, one call therefore completes one
  // page.
  void page_frame(ecs::Duration dt = kFrame) {
    step_clocks(dt);
    run(page_system);
    run(answer_system);
    run(haptic_system);
    run(play_system);
  }
  PageGestureState& state() { return world.resource_mut<PageGestureState>(); }
  std::size_t focused_column() {
    const auto focused = world.query<ecs::Entity, ecs::With<FocusedMarker>>().entities();
    // 99 stands for no focus at all, and a focused window outside `windows` gives 5, so neither
    // can be mistaken for a column index from 0 to 4.
    return focused.empty() ? 99 : static_cast<std::size_t>(std::find(windows.begin(), windows.end(), focused[0]) -
                                                             windows.begin());
  }

  std::vector<ecs::Entity> windows;
  std::vector<PageFocusRequest> requests;
  // When set, the answer names the awaited window but leaves FocusedMarker where it was, so the
  // test decides when, or whether, the focus arrives.
  bool focus_late = false;
  std::unique_ptr<ecs::System> page_system = ecs::make_system(ecs::sys<page_swipe_gesture>);
  std::unique_ptr<ecs::System> answer_system;
  std::unique_ptr<ecs::System> haptic_system = ecs::make_system(ecs::sys<page_haptic_feedback>);
  std::unique_ptr<ecs::System> play_system = ecs::make_system(ecs::sys<play_haptic_feedback>);
};

TEST_F(Paging, TravelIsCountedInPagesOfTheConfiguredDistance) {
  struct Case {
    const char* name;
    std::vector<double> distances_cm;
    std::vector<PageStep> steps;
    double travel;
  };
  // A page is 2 cm here. 2.5 + 2.5 = 5 cm gives two pages and leaves 1 cm; after 2 cm east, -4.5
  // cm gives two west pages and leaves -0.5. Pages in one direction share an entry, while a
  // reversal starts a new one.
  const std::vector<Case> cases{
      {"2.5 + 2.5 cm: two east pages in one entry", {2.5, 2.5}, {{kEast, 2}}, 1.0},
      {"-4 cm: two west pages", {-4.0}, {{kWest, 2}}, -0.0},
      {"exactly one page", {2.0}, {{kEast, 1}}, 0.0},
      {"a reversal appends an entry", {2.0, -4.5}, {{kEast, 1}, {kWest, 2}}, -0.5},
      {"not finite: ignored", {std::nan("")}, {}, 0.0},
  };
  capture_settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().reset();
    state().request = PageRequest{PageRequest::Sent{}};  // hold the queue: nothing is sent
    for (double d : c.distances_cm) swipe(0.0, std::nullopt, 3, d);
    step_clocks(kFrame);
    run(page_system);
    EXPECT_EQ(std::vector<PageStep>(state().steps.begin(), state().steps.end()), c.steps);
    EXPECT_EQ(state().travel, c.travel);
    // -0.0 and 0.0 compare equal, so only the sign bit shows that travel used up by a westward
    // swipe keeps its sign.
    EXPECT_EQ(std::signbit(state().travel), std::signbit(c.travel));
  }
}

TEST_F(Paging, ResetsRaiseTheGeneration) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> cases{
      {"a swipe with another finger count", [&] { swipe(0.0, std::nullopt, 4, 1.0); }},
      {"a touch-down", [&] { input(Event{Event::TouchpadDown{}}); }},
      {"a settings change", [&] { use_config("[swipe.gesture]\nfingers_count = 3\npaging = true\npage_distance_cm = 2.5\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_config("[swipe.gesture]\nfingers_count = 3\npaging = true\n");
    capture_settings();
    // The pretended open request keeps the queued page from being sent. The 3 cm swipe then leaves
    // one step and 1 cm of travel, so there is something of each for the reset to clear.
    state().request = PageRequest{PageRequest::Sent{}};
    swipe(0.0, std::nullopt, 3, 3.0);
    step_clocks(kFrame);
    run(page_system);
    ASSERT_EQ(state().steps.size(), 1u);
    // Read only after the setup frames, so a rise caused by putting the first configuration back
    // is not counted against the case.
    const std::uint64_t generation = state().generation;
    c.act();
    step_clocks(kFrame);
    run(page_system);
    EXPECT_EQ(state().generation, generation + 1);
    EXPECT_THAT(state().steps, IsEmpty());
    EXPECT_EQ(state().travel, 0.0);
  }
}

TEST_F(Paging, APauseDropsThePartialTravelButNotTheQueuedPages) {
  capture_settings();
  state().request = PageRequest{PageRequest::Sent{}};
  swipe(0.0, std::nullopt, 3, 3.0);
  // Used here as an ordinary frame: it reads the 3 cm swipe, queues one page and keeps 1 cm.
  capture_settings();
  EXPECT_EQ(state().travel, 1.0);
  step_clocks(ecs::Duration::millis(151));
  run(page_system);
  EXPECT_EQ(state().travel, 0.0);
  EXPECT_EQ(state().steps.size(), 1u);
  EXPECT_FALSE(state().touching);
}

TEST_F(Paging, EachAnsweredPageMovesTheFocusAndTicks) {
  swipe(0.0, std::nullopt, 3, 6.0);  // three pages east
  // Three frames are enough for three pages; the other three would expose a surplus request or
  // tick.
  for (int i = 0; i < 6; ++i) page_frame();
  EXPECT_EQ(requests.size(), 3u) << "one request per answered request";
  EXPECT_EQ(focused_column(), 3u);
  EXPECT_EQ(sys::sim::haptic_ticks().size(), 3u);
  EXPECT_TRUE(state().request.idle());
  for (const PageFocusRequest& r : requests) EXPECT_EQ(r.direction, kEast);
}

TEST_F(Paging, WithoutHapticsThePagesStillAdvance) {
  use_config("[swipe.gesture]\nfingers_count = 3\npaging = true\nhaptics = false\n");
  swipe(0.0, std::nullopt, 3, 6.0);
  for (int i = 0; i < 6; ++i) page_frame();
  EXPECT_EQ(focused_column(), 3u);
  EXPECT_THAT(sys::sim::haptic_ticks(), IsEmpty());
}

TEST_F(Paging, AnAnswerWithoutANewFocusSendsTheNextPageAtOnce) {
  world.remove<FocusedMarker>(windows[0]);
  // The answer finds no column to move to and leaves the request idle, so nothing is awaited and
  // no tick is due. The second of the two pages goes out in the next frame.
  world.insert(windows[4], FocusedMarker{});  // no neighbour east
  swipe(0.0, std::nullopt, 3, 4.0);
  page_frame();
  EXPECT_TRUE(state().request.idle());
  page_frame();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_THAT(sys::sim::haptic_ticks(), IsEmpty());
}

TEST_F(Paging, TheAwaitedWindowHasThreeTenthsOfASecond) {
  focus_late = true;
  swipe(0.0, std::nullopt, 3, 4.0);
  page_frame();  // sent, answered, deadline set
  const auto* awaiting = std::get_if<PageRequest::Awaiting>(&state().request.value);
  ASSERT_NE(awaiting, nullptr);
  ASSERT_TRUE(awaiting->deadline.has_value());
  const ecs::Duration deadline_set = world.resource<ecs::Time>().elapsed();
  // Checked before any further frame, since `awaiting` points into the request, which later frames
  // replace.
  EXPECT_EQ(*awaiting->deadline, deadline_set + ecs::Duration::millis(300));

  // 200 ms pass without the focus, then it arrives 1 ms later, 201 ms into the 300 allowed. That
  // frame only closes the page: page_system ran while the window was still awaited, so it could
  // not send the next one.
  page_frame(ecs::Duration::millis(200));
  world.remove<FocusedMarker>(windows[0]);
  world.insert(windows[1], FocusedMarker{});
  page_frame(ecs::Duration::millis(1));
  EXPECT_EQ(sys::sim::haptic_ticks().size(), 1u);
  EXPECT_TRUE(state().request.idle());
  page_frame();
  EXPECT_EQ(requests.size(), 2u) << "the next page follows in the next frame";

  // Never focused: the gesture is reset 0.3 s after the deadline was set.
  const std::uint64_t generation = state().generation;
  // The second page now awaits windows[2]. At 299 ms the generation is unchanged, although the
  // pause is long enough to end the touch; at exactly 300 ms the deadline counts as passed.
  page_frame(ecs::Duration::millis(299));
  EXPECT_EQ(state().generation, generation);
  page_frame(ecs::Duration::millis(1));
  EXPECT_EQ(state().generation, generation + 1);
  EXPECT_TRUE(state().idle());
}

TEST_F(Paging, AFailingHapticCallIsLoggedAndTheNextTickPlays) {
  logging::Capture log;
  auto fault = sys::sim::Fault::exception("NSHapticFeedbackPerformer_performFeedbackPattern_performanceTime",
                                          "NSInternalInconsistencyException", "no actuator");
  // Only the first call fails, so of the two requests read in one run the second must still play,
  // leaving one tick and one warning.
  fault.nth = 1;
  sys::sim::inject(fault);
  world.write_message(PageHapticRequest{});
  world.write_message(PageHapticRequest{});
  run(play_system);
  EXPECT_EQ(sys::sim::haptic_ticks().size(), 1u);
  const auto warnings = log.messages(logging::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("NSInternalInconsistencyException"));
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("no actuator"));
  EXPECT_EQ(sys::sim::haptic_ticks()[0].pattern, sys::NSHapticFeedbackPatternGeneric);
  EXPECT_EQ(sys::sim::haptic_ticks()[0].performance_time, sys::NSHapticFeedbackPerformanceTimeNow);
}

TEST_F(Paging, AMatchingSwipeEndsFreeScrolling) {
  // The range fits the five columns on the 1920 wide display: at -3200 the last column starts at
  // 0, and at 1120 the first ends at 1920. The 0.5 cm swipe is too short for a page, so the match
  // alone ends the scrolling.
  world.insert(strip, Scrolling{Scrolling::Range{-3200, 1120}, {}, 1.0, -100, false, true});
  swipe(0.0, std::nullopt, 3, 0.5);
  page_frame();
  EXPECT_EQ(scrolling(), nullptr);
}

// ---- run conditions -----------------------------------------------------------------------------

class PagingConditions : public ScrollWorld {
 protected:
  // The condition is called inside a one-off system so that its resources are fetched from the
  // world as they would be for a scheduled run.
  template <auto Condition>
  bool check() {
    bool result = false;
    world.run_system_once([&](ecs::Res<config::Config> c, ecs::Res<PageGestureState> s) { result = Condition(c, s); });
    return result;
  }
};

TEST_F(PagingConditions, TruthTables) {
  struct Case {
    const char* name;
    bool paging_configured;
    PageGestureState state;
    bool in_use;
    bool pending;
  };
  PageGestureState touching;
  touching.touching = true;
  PageGestureState queued;
  queued.steps.push_back({kEast, 1});
  PageGestureState sent;
  sent.request = PageRequest{PageRequest::Sent{}};
  // Captured settings that are on count as pending only while the configuration says off; with
  // paging configured, the same idle state is in use but not pending.
  PageGestureState captured_on;
  captured_on.settings = PageSettings{3, 2.0, true};
  PageGestureState captured_off;
  captured_off.settings = PageSettings{3, 2.0, false};
  const std::vector<Case> cases{
      {"off, idle, nothing captured", false, {}, false, false},
      {"off, idle, captured off", false, captured_off, false, false},
      {"off, idle, captured on", false, captured_on, true, true},
      {"off, touching", false, touching, true, true},
      {"off, pages queued", false, queued, true, true},
      {"off, request sent", false, sent, true, true},
      {"on, idle", true, {}, true, false},
      {"on, idle, captured on", true, captured_on, true, false},
      {"on, touching", true, touching, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_config(c.paging_configured ? "[swipe.gesture]\npaging = true\n" : "[swipe.gesture]\n");
    // Replaces the whole gesture state, so nothing carries over from the previous case.
    world.insert_resource(c.state);
    EXPECT_EQ(check<paging_in_use>(), c.in_use);
    EXPECT_EQ(check<page_gesture_pending>(), c.pending);
  }
}

TEST_F(PagingConditions, MissionControlAndTheOverviewBlockTheGestures) {
  struct Case {
    std::optional<bool> mission_control;
    std::optional<OverviewPhase> overview;
    bool closed;
  };
  // An empty optional means the resource is absent, which counts as closed. For the overview,
  // Opening and Tracking both block, not just a fully open one.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, true},
                                         {false, std::nullopt, true},
                                         {true, std::nullopt, false},
                                         {false, OverviewPhase::Closed, true},
                                         {false, OverviewPhase::Opening, false},
                                         {std::nullopt, OverviewPhase::Tracking, false}}) {
    // SetUp inserts MissionControlActive and earlier cases leave their own values, so both are
    // removed to make absence testable.
    world.remove_resource<MissionControlActive>();
    world.remove_resource<OverviewPhase>();
    if (c.mission_control) world.insert_resource(MissionControlActive{*c.mission_control});
    if (c.overview) world.insert_resource(*c.overview);
    bool result = false;
    world.run_system_once([&](std::optional<ecs::Res<MissionControlActive>> m, std::optional<ecs::Res<OverviewPhase>> o) {
      result = mission_control_and_overview_closed(m, o);
    });
    EXPECT_EQ(result, c.closed);
  }
}

// ---- vertical swipes ----------------------------------------------------------------------------

class VerticalSwipes : public ScrollWorld {
 protected:
  void vertical_frame(ecs::Duration dt = kFrame) {
    step_clocks(dt);
    run(vertical_system);
  }
  void vertical(double delta) { input(Event{Event::VerticalSwipe{delta, 3}}); }
  // Picks the row switches out of the synthesized events and skips everything else. The list is
  // emptied on each call, so a result covers only what happened since the previous call.
  std::vector<std::string> row_switches() {
    std::vector<std::string> out;
    for (const Event& e : synthesized) {
      const auto* command = std::get_if<Event::Command>(&e.value);
      if (command == nullptr) continue;
      const auto* window = std::get_if<Command::Window>(&command->command.value);
      const auto* row = window ? std::get_if<Operation::Virtual>(&window->operation.value) : nullptr;
      if (row == nullptr) continue;
      out.push_back(std::holds_alternative<Direction::North>(row->direction.value) ? "north" : "south");
    }
    synthesized.clear();
    return out;
  }
  std::unique_ptr<ecs::System> vertical_system = ecs::make_system(ecs::sys<vertical_swipe_gesture>);
};

TEST_F(VerticalSwipes, OneSwipeSwitchesOneRow) {
  vertical(0.05);
  vertical_frame();
  EXPECT_THAT(row_switches(), IsEmpty()) << "0.05 is under the threshold 0.0857";
  // 0.05 + 0.04 = 0.09 passes the threshold, which shows that travel adds up across frames.
  vertical(0.04);
  vertical_frame();
  EXPECT_THAT(row_switches(), ElementsAre("north"));
  vertical(0.2);  // the same swipe goes on
  vertical_frame(ecs::Duration::millis(150));
  EXPECT_THAT(row_switches(), IsEmpty());
  // The frame has no input and only ends the swipe. Without it the -0.09 would belong to the swipe
  // that has already switched its row; 150 ms just before was not yet a pause.
  vertical_frame(ecs::Duration::millis(151));  // a pause of more than 150 ms
  vertical(-0.09);
  vertical_frame();
  EXPECT_THAT(row_switches(), ElementsAre("south"));
}

TEST_F(VerticalSwipes, ScrollTicksSwitchAtOnceAndReversedScrollingTurnsTheDirection) {
  // Both ticks are read in one frame and each switches a row, so the limit of one row per swipe
  // does not apply to them.
  input(Event{Event::VerticalScrollTick{1.0}});
  input(Event{Event::VerticalScrollTick{-1.0}});
  vertical_frame();
  EXPECT_THAT(row_switches(), ElementsAre("north", "south"));
  use_config("[swipe.gesture]\nfingers_count = 3\ndirection = \"Reversed\"\n");
  vertical(0.1);
  // A tick of 0.0 still switches a row: the swipe can account for only one of the two expected
  // entries.
  input(Event{Event::VerticalScrollTick{0.0}});
  vertical_frame();
  EXPECT_THAT(row_switches(), ElementsAre("north", "south"));
}

TEST_F(VerticalSwipes, OtherFingerCountsAndNoCountSwitchNothing) {
  // 0.5 is far above the threshold, so only the finger count can hold the switch back: first four
  // fingers against a configured three, then three fingers with no count configured.
  input(Event{Event::VerticalSwipe{0.5, 4}});
  vertical_frame();
  use_config("");
  vertical(0.5);
  vertical_frame();
  EXPECT_THAT(row_switches(), IsEmpty());
}

}  // namespace paging_test
}  // namespace
}  // namespace lumvik::scroll_test
