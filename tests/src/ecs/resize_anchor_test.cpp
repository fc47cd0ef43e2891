/*
 * Checks which x a resize is anchored to: the centre of the window's frame, or an offset recorded
 * earlier for an awaited resize. A table of cases calls the choosing function directly, with null
 * pointers for the absent markers. A second test reaches the same choice through the observer,
 * inserting resize markers by command and reading back the stored anchor.
 */
#include "src/ecs/resize_anchor.h"

#include <gtest/gtest.h>

#include "src/ecs/commands.h"

namespace {
namespace resize_anchor_test {

using namespace lumvik;

TEST(ResizeAnchor, CentreOrRecordedOffset) {
  struct Case {
    const char* what;
    Position position;
    Bounds bounds;
    std::optional<RepositionMarker> pending;
    std::optional<AwaitResize> awaited;
    std::int32_t anchor;
  };
  auto awaiting = [](std::int32_t target_x, std::int32_t offset) {
    AwaitResize a;
    a.target_x = target_x;
    a.anchor_offset = offset;
    return a;
  };
  // The centre is (2x + width) / 2 truncated: (200 + 301) / 2 gives 250, and (-602 + 101) / 2
  // gives -250 where x + width / 2 would give -251. A pending move replaces x just for the
  // comparison with target_x, so the move to 50 still yields 0 + 300 / 2 = 150. The last centre
  // exceeds 32 bits and is capped.
  const Case cases[] = {
      {"centre, rounding toward zero", {100, 0}, {301, 10}, std::nullopt, std::nullopt, 250},
      {"centre of a wide window", {100, 0}, {801, 10}, std::nullopt, std::nullopt, 500},
      {"negative x truncates toward zero", {-301, 0}, {101, 10}, std::nullopt, std::nullopt, -250},
      {"awaited resize at the same x", {100, 0}, {301, 10}, std::nullopt, awaiting(100, 40), 140},
      {"the window moved since", {120, 0}, {301, 10}, std::nullopt, awaiting(100, 40), 270},
      {"the pending move's x is compared", {0, 0}, {301, 10}, RepositionMarker{100, 0}, awaiting(100, 40), 140},
      {"a pending move elsewhere: the current frame's centre",
       {0, 0},
       {300, 10},
       RepositionMarker{50, 0},
       awaiting(100, 40),
       150},
      {"no overflow", {2147483647, 0}, {2147483647, 10}, std::nullopt, std::nullopt, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        resize_anchor_x(c.position, c.bounds, c.pending ? &*c.pending : nullptr, c.awaited ? &*c.awaited : nullptr),
        c.anchor)
        << c.what;
  }
}

TEST(ResizeAnchor, EveryResizeMarkerInsertionAnchorsAndEndsTheWait) {
  ecs::World world;
  world.add_observer(ecs::sys<anchor_resize_trigger>);
  AwaitResize awaited;
  awaited.target_x = 100;
  awaited.anchor_offset = 40;
  const ecs::Entity window = world.spawn(Position{100, 0}, Bounds{301, 200}, awaited);
  const ecs::Entity bare = world.spawn(Bounds{10, 10});  // no Position: ignored

  world.run_system_once([&](ecs::Commands commands) {
    resize_entity(commands, window, {500, 200});
    resize_entity(commands, bare, {50, 50});
  });
  // x equals target_x, so 100 + 40 wins over the centre, 250.
  EXPECT_EQ(*world.get<ResizeAnchor>(window), ResizeAnchor{140});
  EXPECT_FALSE(world.has<AwaitResize>(window));
  EXPECT_FALSE(world.has<ResizeAnchor>(bare));

  // A second insertion replaces the anchor: now without a wait, the centre.
  world.run_system_once([&](ecs::Commands commands) { resize_entity(commands, window, {600, 200}); });
  // The centre comes from Bounds, still 301 wide, and not from the requested 600, which would give
  // 400.
  EXPECT_EQ(*world.get<ResizeAnchor>(window), ResizeAnchor{250});
}

}  // namespace resize_anchor_test
}  // namespace
