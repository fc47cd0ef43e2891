/*
 * Exercises the helpers that queue work on entities through a command buffer: requests left as
 * marker components, focus triggers, strip spawning and timed messages. The tests build a fresh
 * world, call the helpers inside a one-off system and inspect the world after that system has
 * returned, because queued commands take effect only then. Observers registered before the system
 * runs record triggers that leave no component behind.
 */
#include "src/ecs/commands.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/ecs/timeout.h"

namespace {
namespace entity_commands_test {

using namespace lumvik;

// Runs `body` as a system whose commands are applied when it returns.
template <class F>
void with_commands(ecs::World& world, F body) {
  // The lambda owns the command buffer and lends it to `body` by reference, so several helper
  // calls in one body share a queue and apply in call order.
  world.run_system_once([&](ecs::Commands commands) { body(commands); });
}

TEST(ResizeEntity, SizesBelowOneQueueNothing) {
  struct Case {
    ISize size;
    bool queued;
  };
  // One side below one is enough to reject the whole request: {500, -1} queues nothing despite its
  // valid width. {1, 1} is the smallest size accepted.
  const Case cases[] = {{{0, 500}, false}, {{500, -1}, false}, {{0, 0}, false}, {{1, 1}, true}, {{800, 600}, true}};
  for (const Case& c : cases) {
    ecs::World world;
    const ecs::Entity window = world.spawn(Position{0, 0});
    with_commands(world, [&](ecs::Commands& cmd) { resize_entity(cmd, window, c.size); });
    const ResizeMarker* marker = world.get<ResizeMarker>(window);
    // Must be an ASSERT: it leaves the test when the marker is missing, before the dereference
    // below.
    ASSERT_EQ(marker != nullptr, c.queued) << c.size.width << "x" << c.size.height;
    if (c.queued) {
      EXPECT_EQ(*marker, (ResizeMarker{c.size.width, c.size.height}));
    }
  }
}

TEST(EntityCommands, AGoneTargetQueuesNothing) {
  ecs::World world;
  const ecs::Entity gone = world.spawn(Position{});
  world.despawn(gone);
  const ecs::Entity reused = world.spawn(Position{});  // same slot, new generation
  // Guards the checks at the end: unless the slot is reused, a helper that matched by index alone
  // would go unnoticed.
  ASSERT_EQ(reused.index, gone.index);
  int focus_requests = 0;
  // Registered for the whole world rather than one entity, so a request aimed at the stale id
  // would be counted too.
  world.add_observer([&](ecs::Trigger<FocusRequest>) { ++focus_requests; });

  with_commands(world, [&](ecs::Commands& cmd) {
    focus_entity(cmd, gone, true);
    resize_entity(cmd, gone, {10, 10});
    reshuffle_around(cmd, gone);
    reposition_entity(cmd, gone, {1, 2});
    ensure_visible(cmd, gone);
    ensure_visible_snap(cmd, gone, true);
  });

  EXPECT_EQ(focus_requests, 0);
  EXPECT_FALSE(world.has<FocusedMarker>(reused));
  EXPECT_FALSE(world.has<ResizeMarker>(reused));
  EXPECT_FALSE(world.has<ReshuffleAroundMarker>(reused));
  EXPECT_FALSE(world.has<RepositionMarker>(reused));
  EXPECT_FALSE(world.has<EnsureVisibleMarker>(reused));
}

TEST(FocusEntity, TheMarkerObserversRunBeforeTheFocusRequest) {
  ecs::World world;
  const ecs::Entity window = world.spawn(Position{});
  std::vector<std::string> seen;
  world.add_observer([&](ecs::Trigger<ecs::Add<FocusedMarker>>) { seen.push_back("added"); });
  world.add_observer([&](ecs::Trigger<FocusRequest> request) {
    // `seen` records order as well as presence, and the text encodes the raise flag, so one vector
    // comparison covers both.
    seen.push_back(request->raise ? "focus+raise" : "focus");
    EXPECT_EQ(request->entity, window);
    // The target is carried twice, as a field of the request and as the entity the trigger is
    // aimed at; the two must agree.
    EXPECT_EQ(request.entity(), window);
  });

  with_commands(world, [&](ecs::Commands& cmd) { focus_entity(cmd, window, true); });
  EXPECT_EQ(seen, (std::vector<std::string>{"added", "focus+raise"}));
  EXPECT_TRUE(world.has<FocusedMarker>(window));

  // Focusing the focused window again: no addition, but the request is made again.
  seen.clear();
  with_commands(world, [&](ecs::Commands& cmd) { focus_entity(cmd, window, false); });
  EXPECT_EQ(seen, (std::vector<std::string>{"focus"}));
}

TEST(EntityCommands, TheLastRequestOfASystemWins) {
  ecs::World world;
  const ecs::Entity window = world.spawn(Position{});
  with_commands(world, [&](ecs::Commands& cmd) {
    reposition_entity(cmd, window, {10, 20});
    reposition_entity(cmd, window, {-30, 40});
    // The snap request goes first so that the plain one has something to overwrite: it must write
    // false, not merely leave an existing marker alone.
    ensure_visible_snap(cmd, window, true);
    ensure_visible(cmd, window);
  });
  EXPECT_EQ(*world.get<RepositionMarker>(window), (RepositionMarker{-30, 40}));
  EXPECT_EQ(*world.get<EnsureVisibleMarker>(window), EnsureVisibleMarker{false});
}

TEST(SpawnStrips, SelectionMarkersFollowActiveAndRow) {
  struct Case {
    const char* what;
    bool parked;
    bool active;
    std::uint32_t virtual_index;
    bool has_active;
    bool has_selected;
  };
  // An active strip gets the active marker on row 0 and row 2 alike. An inactive one is marked
  // selected on row 0 only, and a parked one gets neither marker, even on row 0.
  const Case cases[] = {
      {"active row 0", false, true, 0, true, false},    {"active row 2", false, true, 2, true, false},
      {"inactive row 0", false, false, 0, false, true}, {"inactive row 2", false, false, 2, false, false},
      {"parked row 0", true, false, 0, false, false},   {"parked row 3", true, false, 3, false, false},
  };
  for (const Case& c : cases) {
    ecs::World world;
    const ecs::Entity display = world.spawn_empty();
    LayoutStrip strip;
    strip.id = 7;
    strip.virtual_index = c.virtual_index;
    ecs::Entity spawned;
    with_commands(world, [&](ecs::Commands& cmd) {
      // The id is captured here, but the components can be checked only after the system has ended
      // and the spawn has been applied.
      spawned = c.parked ? spawn_parked_strip(cmd, strip, {5, 6}, display, {{1, 2}, std::nullopt}).id()
                         : spawn_layout_strip(cmd, strip, {5, 6}, display, c.active).id();
      EXPECT_TRUE(cmd.contains(spawned)) << c.what;  // the id is valid at once
    });
    EXPECT_EQ(world.has<ActiveWorkspaceMarker>(spawned), c.has_active) << c.what;
    EXPECT_EQ(world.has<SelectedVirtualMarker>(spawned), c.has_selected) << c.what;
    EXPECT_EQ(*world.get<LayoutStrip>(spawned), strip) << c.what;
    EXPECT_EQ(*world.get<Position>(spawned), (Position{5, 6})) << c.what;
    EXPECT_EQ(world.get<ecs::ChildOf>(spawned)->parent, display) << c.what;
    EXPECT_EQ(world.has<PreviousStripPosition>(spawned), c.parked) << c.what;
  }
}

TEST(FlashMessage, SpawnsOneEntityWithATimeoutOfTheDuration) {
  ecs::World world;
  with_commands(world, [&](ecs::Commands& cmd) { flash_message(cmd, "x", 1.5F); });
  // The query needs both components on the same entity, so a count of one also proves that the
  // text and its timer were not spawned apart.
  auto messages = world.query<ecs::Entity, const FlashMessage&, const Timeout&>();
  ASSERT_EQ(messages.count(), 1U);
  auto [entity, message, timeout] = *messages.begin();
  EXPECT_EQ(message.text, "x");
  // 1.5 seconds times 1,000,000,000 gives 1,500,000,000 nanoseconds, with no rounding since 1.5 is
  // exact in binary.
  EXPECT_EQ(timeout.timer.duration().as_nanos(), 1'500'000'000);
  EXPECT_EQ(timeout.timer.elapsed(), ecs::Duration::zero());
  EXPECT_FALSE(timeout.timer.finished());
  EXPECT_FALSE(timeout.message_system.has_value());
  EXPECT_EQ(timeout.on_expiry, nullptr);
  EXPECT_EQ(world.entity_count(), 1U);
  (void)entity;
}

TEST(FlashMessage, NanAndNegativeDurationsGiveZeroAndInfinitySaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  // NaN compares false with everything, so it needs its own case beside the negatives. 1e30 is
  // finite but too large for a Duration and saturates just like infinity, while 0.25 converts
  // exactly to 250 ms.
  const std::pair<float, ecs::Duration> cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), ecs::Duration::zero()},
      {-1.0F, ecs::Duration::zero()},
      {-inf, ecs::Duration::zero()},
      {inf, ecs::Duration::max()},
      {1e30F, ecs::Duration::max()},
      {0.25F, ecs::Duration::millis(250)},
  };
  for (const auto& [seconds, expected] : cases) {
    ecs::World world;
    with_commands(world, [&](ecs::Commands& cmd) { flash_message(cmd, "x", seconds); });
    auto timeouts = world.query<const Timeout&>();
    ASSERT_EQ(timeouts.count(), 1U) << seconds;
    EXPECT_EQ((*timeouts.begin()).timer.duration(), expected) << seconds;
  }
}

}  // namespace entity_commands_test
}  // namespace
