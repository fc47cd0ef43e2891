// Trackpad swipes and scroll-wheel steps on the simulated desktop: the strip follows the
// fingers, coasts, springs back from its ends, pages column by column with haptic ticks, and
// switches rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/scroll.h"
#include "src/ecs/sets.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "tests/support/fingers.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace swipe_test {

using namespace lumvik;
using lumvik::test::Fingers;
using lumvik::test::Harness;
using ::testing::IsEmpty;

const std::string kDesktop = lumvik::test::five_columns_desktop();

constexpr const char* kFingers = "[swipe.gesture]\nfingers_count = 3\n";

ecs::Entity active_strip(Harness& h) {
  return h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>>().entities().at(0);
}
std::int32_t strip_x(Harness& h) { return h.world().get<Position>(active_strip(h))->x; }
const Scrolling* scrolling(Harness& h) { return h.world().get<Scrolling>(active_strip(h)); }

// The five columns from 0, A focused, the pointer in the middle of the screen. The pointer
// does not follow the focus, so that focusing A leaves it there.
Harness started(const std::string& config) {
  auto h = Harness::start({.desktop = kDesktop, .config = "[options]\nmouse_follows_focus = false\n" + config});
  h.settle();
  h.world().get_mut<Position>(active_strip(h))->x = 0;
  h.settle();
  h.focus_window("A");
  h.settle();
  h.take_events();
  return h;
}

std::vector<std::pair<double, double>> pointer_moves(Harness& h) {
  std::vector<std::pair<double, double>> out;
  for (const Event& e : h.take_event_values()) {
    if (const auto* moved = std::get_if<Event::MouseMoved>(&e.value)) out.emplace_back(moved->point.x, moved->point.y);
  }
  return out;
}

TEST(Swipe, TheStripFollowsTheFingersCoastsAndComesToRestInsideItsBounds) {
  auto h = started(kFingers);
  Fingers f{h};
  f.down();
  std::int32_t previous = strip_x(h);
  f.move(0.03, 10, [&] {
    EXPECT_LT(strip_x(h), previous) << "follows the fingers";
    previous = strip_x(h);
  });
  EXPECT_EQ(strip_x(h), -1008);
  f.up();
  const std::int32_t lifted = strip_x(h);
  h.frame();
  h.frame();
  EXPECT_LT(strip_x(h), lifted) << "keeps moving left";
  ASSERT_TRUE(h.run_until([&] { return scrolling(h) == nullptr; }, ecs::Duration::seconds(5)));
  const std::int32_t rest = strip_x(h);
  EXPECT_GE(rest, -3200);
  EXPECT_LE(rest, 1120);
  EXPECT_LT(rest, lifted);
  h.settle();
  // Every window's frame on the screen moved with the strip.
  EXPECT_EQ(frame_of(h, "D").origin.x, rest + 2400);
  EXPECT_EQ(frame_of(h, "E").origin.x, rest + 3200);
  EXPECT_THAT(pointer_moves(h), ::testing::Contains(std::pair<double, double>{960, 540}))
      << "the end of the swipe looks again at the window under the pointer";
  // The columns are 800 wide from the strip's x: the pointer at x 960 is over column
  // (960 - rest) / 800, which takes the focus.
  const std::int64_t under = (960 - std::int64_t{rest}) / 800;
  ASSERT_GE(under, 0);
  ASSERT_LT(under, 5);
  EXPECT_EQ(h.focused(), std::string(1, static_cast<char>('A' + under)));
}

TEST(Swipe, PastTheLastColumnTheStripStretchesThenSpringsBackOntoTheBound) {
  auto h = started(kFingers);
  Fingers f{h};
  f.down();
  f.move(0.2, 10);  // 6720 points left: 3520 past the bound -3200
  const std::int32_t stretched = strip_x(h);
  EXPECT_LT(stretched, -3200);
  EXPECT_GT(stretched, -3200 - 1920) << "less than the overshoot";
  h.advance(ecs::Duration::millis(200));
  EXPECT_NE(scrolling(h), nullptr) << "a finger resting beyond the end holds the swipe";
  f.up();
  ASSERT_TRUE(h.run_until([&] { return scrolling(h) == nullptr; }, ecs::Duration::seconds(5)));
  EXPECT_EQ(strip_x(h), -3200);
  h.settle();
  EXPECT_EQ(strip_x(h), -3200);
}

// Travel that no longer fits a double once turned into points (a wheel step or a swipe step
// of 1e308 while the fingers move): the strip is shown no further out than the rubber band
// allows and comes to rest on its bound.
TEST(Swipe, AHugeStepWhileTheFingersMoveEndsOnTheBound) {
  struct Case {
    const char* name;
    std::vector<Event> events;  // delivered in one frame
  };
  const std::vector<Case> cases = {
      {"a swipe step", {Event{Event::Swipe{1e308, 3, 0.0, 0.01}}}},
      {"a wheel step", {Event{Event::Swipe{0.01, 3, 0.0, 0.01}}, Event{Event::Scroll{1e308}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = started(kFingers);
    Fingers f{h};
    f.down();
    f.move(0.01, 2);
    for (const Event& event : c.events) h.send(event);
    h.frame();
    ASSERT_NE(scrolling(h), nullptr);
    EXPECT_LE(strip_x(h), -3200);
    EXPECT_GE(strip_x(h), -3200 - 1920) << "within the rubber band";
    f.up();
    ASSERT_TRUE(h.run_until([&] { return scrolling(h) == nullptr; }, ecs::Duration::seconds(5)));
    EXPECT_EQ(strip_x(h), -3200);
    h.settle();
    EXPECT_EQ(strip_x(h), -3200);
  }
}

TEST(Swipe, MissionControlEndsTheSwipeAndSwipesWhileItShowsMoveNothing) {
  auto h = started(kFingers);
  Fingers f{h};
  f.down();
  f.move(0.01, 3);
  ASSERT_NE(scrolling(h), nullptr);
  h.mission_control(sys::sim::MissionControlPhase::show_all_windows);
  h.frames(2);
  EXPECT_EQ(scrolling(h), nullptr);
  const std::int32_t kept = strip_x(h);
  f.move(0.03, 5);
  f.up();
  Fingers again{h};
  again.down();
  again.move(0.03, 5);
  again.up();
  h.frames(3);
  h.mission_control(sys::sim::MissionControlPhase::exit);
  h.settle();
  EXPECT_EQ(scrolling(h), nullptr);
  EXPECT_EQ(strip_x(h), kept);
}

TEST(Swipe, AVerticalSwipeSwitchesOneRowPerSwipe) {
  auto h = started(kFingers);
  auto vertical = [&](double y) {
    std::vector<sys::sim::TouchSpec> touches;
    for (std::int64_t i = 0; i < 3; ++i) touches.push_back({i + 1, 0.4 + 0.1 * static_cast<double>(i), y, 500, 2});
    h.input({sys::sim::gesture(touches, sys::NSEventPhaseChanged)});
  };
  auto row_commands = [&] {
    int n = 0;
    for (const std::string& text : h.take_events()) n += text == "Command { command: Window(Virtual(North)) }";
    return n;
  };
  std::vector<sys::sim::TouchSpec> start;
  for (std::int64_t i = 0; i < 3; ++i) start.push_back({i + 1, 0.4 + 0.1 * static_cast<double>(i), 0.7, 500, 1});
  h.input({sys::sim::gesture(start, sys::NSEventPhaseBegan)});
  vertical(0.5);  // +0.2 upwards
  EXPECT_EQ(row_commands(), 1);
  vertical(0.3);
  EXPECT_EQ(row_commands(), 0) << "the same swipe switches no further";
  h.advance(ecs::Duration::millis(200));
  vertical(0.1);
  EXPECT_EQ(row_commands(), 1);
}

// Stands in for the focus command's half of paging: answers the current request by focusing the
// next column that way; counts the requests it reads.
void stand_in_focus_answer(Harness& h, std::shared_ptr<std::size_t> requests) {
  h.app().add_systems(
      ecs::PreUpdate,
      ecs::Configs(ecs::named("answer_page_requests",
                              [requests](ecs::MessageReader<PageFocusRequest> reader, ecs::ResMut<PageGestureState> state,
                                         ecs::Query<ecs::Entity, ecs::With<FocusedMarker, Window>> focused,
                                         ecs::Query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> strips,
                                         ecs::Commands commands) {
                                for (const PageFocusRequest& request : reader.read()) {
                                  ++*requests;
                                  if (!state->request.sent() || request.generation != state->generation) continue;
                                  state->request = PageRequest{};
                                  if (focused.count() != 1 || strips.count() != 1) continue;
                                  const ecs::Entity from = focused.entities().front();
                                  const LayoutStrip& layout = *strips.begin();
                                  const bool east = std::holds_alternative<Direction::East>(request.direction.value);
                                  const auto next = east ? layout.right_neighbour(from) : layout.left_neighbour(from);
                                  if (!next) continue;
                                  state->request = PageRequest{PageRequest::Awaiting{*next, std::nullopt}};
                                  commands.entity(*next).insert(FocusedMarker{});
                                }
                              }))
          .in_set(DispatchSet::Dispatch));
}

// Five centimetres to the left in ten moves: two pages of 2 cm east.
std::size_t swipe_five_centimetres(Harness& h) {
  auto requests = std::make_shared<std::size_t>(0);
  stand_in_focus_answer(h, requests);
  Fingers f{h};
  f.down();
  f.move(0.5 / (f.width * 2.54 / 72), 10);
  f.up();
  h.frames(10);
  return *requests;
}

TEST(Swipe, PagingMovesTheFocusOneColumnPerPageWithATickEach) {
  auto h = started("[swipe.gesture]\nfingers_count = 3\npaging = true\n");
  EXPECT_EQ(swipe_five_centimetres(h), 2u) << "one request per answered request";
  EXPECT_EQ(sys::sim::haptic_ticks().size(), 2u);
  EXPECT_TRUE(h.world().has<FocusedMarker>(*lumvik::test::entity_of(h, "C")));
  EXPECT_EQ(scrolling(h), nullptr);
}

TEST(Swipe, PagingWithoutHapticsPlaysNoTick) {
  auto h = started("[swipe.gesture]\nfingers_count = 3\npaging = true\nhaptics = false\n");
  EXPECT_EQ(swipe_five_centimetres(h), 2u);
  EXPECT_TRUE(h.world().has<FocusedMarker>(*lumvik::test::entity_of(h, "C")));
  EXPECT_THAT(sys::sim::haptic_ticks(), IsEmpty());
}

TEST(Swipe, WithoutAFingerCountOnlyTheScrollWheelMovesTheStrip) {
  auto h = started("");
  Fingers f{h};
  f.down();
  f.move(0.03, 5);
  f.up();
  h.settle();
  EXPECT_EQ(strip_x(h), 0);
  h.scroll(3, 0, 0x1);  // the wheel with Alt: three steps back
  EXPECT_EQ(strip_x(h), 61) << "1.75 x 3 x 0.006075 of 1920 points";
  h.settle();
  EXPECT_EQ(scrolling(h), nullptr);
}

}  // namespace swipe_test
}  // namespace
