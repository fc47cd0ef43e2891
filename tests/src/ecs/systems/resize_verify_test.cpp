// Resizes that fell short: the check when a resize ends and the look one second later.
#include "src/ecs/systems/resize_verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace resize_verify_test {

using namespace lumvik;
using ::testing::IsEmpty;

// Checks how the model reacts when a window does not take the size it was asked for. A test puts a
// frame into the fake window, then inserts and removes ResizeMarker, and verify_window_resize
// compares the two sizes on its next run. An anchored window that missed its size is left with
// AwaitResize, which resolve_awaited_resize settles for the whole column once a second has passed
// on the world's clock. Reported frames and Bounds are stored apart, so a test can make them
// disagree.
constexpr std::string_view kTarget = "lumvik::ecs::triggers";

class ResizeVerify : public observer_test::ObserverWorld {
 protected:
  void SetUp() override {
    ObserverWorld::SetUp();
    verify();  // the removal reader starts with the system's first run
  }
  // A resize to `size` that the animation finished: ResizeMarker came and went.
  void finish_resize(ecs::Entity e, ISize size) {
    // Bounds take the requested size while the marker is on, so the model claims success until the
    // verifier reads the reported frame. The removal at the end is the signal it waits for.
    world.insert(e, ResizeMarker{size.width, size.height});
    *world.get_mut<Bounds>(e) = Bounds{size.width, size.height};
    world.remove<ResizeMarker>(e);
  }
  // Changes only what the fake platform answers, a frame or an error. The window must have been
  // made first, because at() throws for an unknown id.
  void reports(WindowId id, Result<IRect> frame) { states.at(id)->system_frame = frame; }
  // Column 0 of the active strip: a stack of the three windows.
  std::vector<ecs::Entity> stacked_column() {
    std::vector<ecs::Entity> column;
    // Each window is 600 x 300 and they touch: window 1 covers y 25 to 325, window 2 325 to 625
    // and window 3 625 to 925.
    for (WindowId id : {1, 2, 3}) column.push_back(window(id, {{100, 25 + 300 * (id - 1)}, {700, 325 + 300 * (id - 1)}}));
    world.get_mut<LayoutStrip>(strip)->columns.push_back(Column::stack(
        {StackCell::window(column[0]), StackCell::window(column[1]), StackCell::window(column[2])}));
    return column;
  }
  void verify() { verifier->run(world); }
  void resolve(ecs::Duration step) {
    world.resource_mut<ecs::Time>().advance_by(step);
    resolver->run(world);
  }
  // Both systems live as long as the fixture, because the verifier's removal reader has to carry
  // its place from one run to the next.
  std::unique_ptr<ecs::System> verifier = ecs::make_system(ecs::sys<verify_window_resize>);
  std::unique_ptr<ecs::System> resolver = ecs::make_system(ecs::sys<resolve_awaited_resize>);
};

TEST_F(ResizeVerify, ASizeWithinOnePointIsReachedAndAnythingElseCorrectsTheModel) {
  struct Case {
    const char* what;
    bool anchored;
    std::optional<ISize> reported;  // none: the frame cannot be read
    Bounds bounds;
    bool awaits;
    bool logged;
  };
  // The tolerance is one point per axis: 601 x 799 passes for 600 x 800 and Bounds stay, while a
  // height of 802 is two off and replaces the model's. Without an anchor the size is still
  // corrected, but nothing is awaited.
  const Case cases[] = {
      {"one point off on both axes", true, ISize{601, 799}, {600, 800}, false, false},
      {"two points off in height alone", true, ISize{600, 802}, {600, 802}, true, true},
      {"off but never anchored", false, ISize{580, 800}, {580, 800}, false, true},
      {"the frame cannot be read", true, std::nullopt, {600, 800}, false, false},
  };
  WindowId id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logging::Capture capture;
    const ecs::Entity w = window(++id, {{100, 25}, {600, 825}});
    if (c.anchored) world.insert(w, ResizeAnchor{400});
    reports(id, c.reported ? Result<IRect>(IRect::from_origin_size({100, 25}, c.reported->width, c.reported->height))
                           : Result<IRect>(std::unexpected(Error::invalid_window())));
    finish_resize(w, {600, 800});
    verify();
    EXPECT_EQ(*world.get<Bounds>(w), c.bounds);
    EXPECT_FALSE(world.has<ResizeAnchor>(w));
    ASSERT_EQ(world.has<AwaitResize>(w), c.awaits);
    if (c.awaits) {
      const AwaitResize& awaited = *world.get<AwaitResize>(w);
      EXPECT_EQ(awaited.expected_size, (ISize{600, 800}));
      EXPECT_EQ(awaited.target_x, 100);
      // The offset is the anchor less the target x: 400 - 100 = 300.
      EXPECT_EQ(awaited.anchor_offset, 300);
    }
    EXPECT_EQ(capture.records(logging::Level::debug, kTarget).size(), c.logged ? 1u : 0u);
  }
}

TEST_F(ResizeVerify, ThePendingMoveGivesTheTargetXAndANewResizeIsLeftAlone) {
  const ecs::Entity w = window(1, {{100, 25}, {600, 825}});
  // The window stands at 100 but is on its way to 150, so the offset is 450 - 150 = 300.
  world.insert(w, ResizeAnchor{450}, RepositionMarker{150, 25});
  reports(1, IRect::from_origin_size({100, 25}, 640, 800));
  finish_resize(w, {600, 800});
  verify();
  EXPECT_EQ(world.get<AwaitResize>(w)->target_x, 150);
  EXPECT_EQ(world.get<AwaitResize>(w)->anchor_offset, 300);

  const ecs::Entity again = window(2, {{100, 25}, {600, 825}});
  reports(2, IRect::from_origin_size({100, 25}, 640, 800));
  finish_resize(again, {600, 800});
  world.insert(again, ResizeMarker{700, 800});  // a new resize began before the check
  verify();
  EXPECT_EQ(*world.get<Bounds>(again), (Bounds{600, 800}));
}

TEST_F(ResizeVerify, AWindowTwoPointsWiderWidensTheNarrowerWindowsOfItsColumn) {
  const auto column = stacked_column();
  reports(1, IRect::from_origin_size({100, 25}, 602, 300));
  finish_resize(column[0], {600, 300});
  verify();
  for (const ecs::Entity other : {column[1], column[2]}) {
    ASSERT_TRUE(world.has<ResizeMarker>(other));
    // The others take the new width of 602 and keep their own height of 300.
    EXPECT_EQ(*world.get<ResizeMarker>(other), (ResizeMarker{602, 300}));
  }
  EXPECT_FALSE(world.has<ResizeMarker>(column[0]));
}

TEST_F(ResizeVerify, OneSecondLaterTheColumnTakesItsWidestWidthAndTheFocusIsReanchored) {
  const auto column = stacked_column();
  world.insert(column[1], FocusedMarker{});
  AwaitResize awaited;
  awaited.expected_size = {600, 300};
  awaited.target_x = 100;
  awaited.anchor_offset = 300;
  // Inserted by hand, so the second system is tested without a run of the verifier.
  world.insert(column[0], awaited);
  reports(1, IRect::from_origin_size({100, 25}, 600, 300));
  reports(2, IRect::from_origin_size({100, 325}, 640, 300));
  reports(3, IRect::from_origin_size({100, 625}, 600, 302));

  // Half a second is too early and changes nothing; the second half completes the wait.
  resolve(ecs::Duration::millis(500));
  EXPECT_TRUE(world.has<AwaitResize>(column[0]));
  EXPECT_EQ(world.get<Bounds>(column[1])->width, 600);
  resolve(ecs::Duration::millis(500));
  EXPECT_FALSE(world.has<AwaitResize>(column[0]));
  for (const ecs::Entity w : column) EXPECT_EQ(world.get<Bounds>(w)->width, 640);
  EXPECT_EQ(world.get<Bounds>(column[2])->height, 302);
  // The window itself reports the size asked for: nothing to re-anchor.
  EXPECT_FALSE(world.has<ReshuffleAroundMarker>(column[1]));
}

TEST_F(ResizeVerify, AWindowStillOffItsSizeReanchorsTheFocusedWindowOfItsColumnOnly) {
  struct Case {
    const char* what;
    bool focus_in_column;
    bool frame_missing;
  };
  const Case cases[] = {
      {"focused window in the column", true, false},
      {"focused window elsewhere", false, false},
      {"a frame cannot be read", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.get_mut<LayoutStrip>(strip)->columns.clear();
    for (const ecs::Entity f : focused()) world.remove<FocusedMarker>(f);
    const auto column = stacked_column();
    const ecs::Entity elsewhere = tile(9, {{800, 25}, {1400, 1080}});
    world.insert(c.focus_in_column ? column[1] : elsewhere, FocusedMarker{});
    AwaitResize awaited;
    awaited.expected_size = {600, 300};
    awaited.target_x = 100;
    awaited.anchor_offset = 300;
    world.insert(column[0], awaited);
    reports(1, IRect::from_origin_size({100, 25}, 640, 300));
    reports(2, c.frame_missing ? Result<IRect>(std::unexpected(Error::invalid_window()))
                               : Result<IRect>(IRect::from_origin_size({100, 325}, 600, 300)));
    reports(3, IRect::from_origin_size({100, 625}, 600, 300));
    resolve(ecs::Duration::seconds(1));
    const bool reanchored = c.focus_in_column && !c.frame_missing;
    EXPECT_EQ(world.has<ReshuffleAroundMarker>(column[1]), reanchored);
    if (reanchored) {
      // The anchor is rebuilt from the awaited values: 100 + 300 = 400.
      EXPECT_EQ(*world.get<ResizeAnchor>(column[1]), ResizeAnchor{400});
    }
    EXPECT_FALSE(world.has<ReshuffleAroundMarker>(elsewhere));
    EXPECT_EQ(world.get<Bounds>(column[0])->width, 640);  // its own report is taken
    // One unreadable frame stops the column from being evened out to 640, so this window keeps its
    // 600.
    EXPECT_EQ(world.get<Bounds>(column[2])->width, c.frame_missing ? 600 : 640);
    for (const ecs::Entity w : column) world.despawn(w);
    world.despawn(elsewhere);
  }
}

TEST(SizeMatches, WithinOnePointOnEachAxis) {
  EXPECT_TRUE(size_matches({600, 800}, {601, 799}));
  EXPECT_FALSE(size_matches({600, 800}, {602, 800}));
  EXPECT_FALSE(size_matches({600, 800}, {600, 798}));
  // The widths differ by 4294967295, which wraps to 1 or -1 in 32 bits and would then pass as a
  // match.
  EXPECT_FALSE(size_matches({INT32_MIN, 0}, {INT32_MAX, 0}));
}

}  // namespace resize_verify_test
}  // namespace
