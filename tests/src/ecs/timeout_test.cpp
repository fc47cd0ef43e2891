#include "src/ecs/timeout.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/components.h"

namespace {

using namespace lumvik;
using logging::Level;

class TimeoutTest : public ::testing::Test {
 protected:
  TimeoutTest() {
    add_timeout_observers(world);
    world.insert_resource(ecs::Time{});
    world.init_resource<TimeoutMessageSystems>();
  }

  // One frame of the timer system with the given time step.
  void frame(ecs::Duration delta) {
    world.resource_mut<ecs::Time>().advance_by(delta);
    expire->run(world);
  }

  Timeout with_message(ecs::Duration duration, std::string text) {
    std::optional<Timeout> timeout;
    world.run_system_once(
        [&](ecs::Commands commands) { timeout.emplace(commands, duration, std::optional<std::string>(text)); });
    return std::move(*timeout);
  }

  ecs::World world;
  std::unique_ptr<ecs::System> expire = ecs::make_system(ecs::sys<expire_component_timers>);
};

TEST_F(TimeoutTest, WithoutAnExpiryActionTheEntityIsDespawned) {
  logging::Capture capture;
  const ecs::Entity flash = world.spawn(Timeout(ecs::Duration::millis(100)), FlashMessage{"hi"});
  frame(ecs::Duration::millis(60));
  frame(ecs::Duration::millis(60));  // finishes now, expires next run
  EXPECT_TRUE(world.contains(flash));
  frame(ecs::Duration::millis(16));
  EXPECT_FALSE(world.contains(flash));
  EXPECT_TRUE(capture.contains(Level::trace, "lumvik::ecs::systems",
                               fmt::format("Despawning entity {} due to timeout.", flash)));
}

TEST_F(TimeoutTest, AnExpiryActionRemovesItsBundleAndKeepsTheEntity) {
  logging::Capture capture;
  const ecs::Entity window = world.spawn(Position{1, 2});
  world.insert(window, VerifyFocus{},
               Timeout(ecs::Duration::millis(300)).with_expiry(&remove_bundle<Timeout, VerifyFocus>));
  frame(ecs::Duration::millis(300));
  frame(ecs::Duration::zero());
  ASSERT_TRUE(world.contains(window));
  EXPECT_FALSE(world.has<Timeout>(window));
  EXPECT_FALSE(world.has<VerifyFocus>(window));
  EXPECT_TRUE(world.has<Position>(window));
  EXPECT_TRUE(
      capture.contains(Level::trace, "lumvik::ecs::systems", fmt::format("Expiring component timer on {}.", window)));
}

TEST_F(TimeoutTest, AZeroTimeoutExpiresInTheSecondRunNotTheFirst) {
  const ecs::Entity e = world.spawn(Timeout(ecs::Duration::zero()), ClickFocusMarker{});
  frame(ecs::Duration::zero());
  EXPECT_TRUE(world.contains(e));
  frame(ecs::Duration::zero());
  EXPECT_FALSE(world.contains(e));
}

TEST_F(TimeoutTest, TheMessageIsWrittenOnceAtExpiryAndItsSystemReleased) {
  logging::Capture capture;
  Timeout timeout = with_message(ecs::Duration::millis(10), "process did not become ready in time");
  const ecs::SystemId system = *timeout.message_system;
  EXPECT_TRUE(world.has_system(system));
  world.spawn(std::move(timeout), FreshMarker{});
  frame(ecs::Duration::millis(10));
  frame(ecs::Duration::zero());
  frame(ecs::Duration::zero());
  EXPECT_EQ(capture.records(Level::debug, "lumvik::ecs").size(), 1U);
  EXPECT_TRUE(capture.contains(Level::debug, "lumvik::ecs", "process did not become ready in time"));
  EXPECT_FALSE(world.has_system(system));
  EXPECT_TRUE(world.resource<TimeoutMessageSystems>().by_entity.empty());
}

TEST_F(TimeoutTest, WithoutATextNoSystemIsRegistered) {
  std::optional<Timeout> timeout;
  world.run_system_once(
      [&](ecs::Commands commands) { timeout.emplace(commands, ecs::Duration::seconds(1), std::nullopt); });
  EXPECT_FALSE(timeout->message_system.has_value());
}

TEST_F(TimeoutTest, RemovedOrDespawnedBeforeItEndsReleasesTheMessageWithoutWritingIt) {
  logging::Capture capture;
  Timeout removed = with_message(ecs::Duration::seconds(5), "removed early");
  Timeout despawned = with_message(ecs::Duration::seconds(5), "despawned early");
  const ecs::SystemId removed_system = *removed.message_system;
  const ecs::SystemId despawned_system = *despawned.message_system;
  const ecs::Entity a = world.spawn(std::move(removed), FreshMarker{});
  const ecs::Entity b = world.spawn(std::move(despawned), FreshMarker{});
  world.remove<Timeout>(a);
  world.despawn(b);
  EXPECT_FALSE(world.has_system(removed_system));
  EXPECT_FALSE(world.has_system(despawned_system));
  EXPECT_TRUE(capture.records(Level::debug, "lumvik::ecs").empty());
}

// A Timeout inserted over another one releases the message system of the one it replaces,
// which would otherwise stay registered forever.
TEST_F(TimeoutTest, AReplacedTimeoutReleasesTheMessageSystemOfTheOneItReplaces) {
  logging::Capture capture;
  Timeout first = with_message(ecs::Duration::seconds(2), "first");
  Timeout second = with_message(ecs::Duration::millis(10), "second");
  const ecs::SystemId first_system = *first.message_system;
  const ecs::SystemId second_system = *second.message_system;
  const ecs::Entity e = world.spawn(std::move(first), RetryFrontSwitch{});
  world.insert(e, std::move(second));
  EXPECT_FALSE(world.has_system(first_system));
  EXPECT_TRUE(world.has_system(second_system));

  // Replacing with a Timeout without a message releases the second one too.
  world.insert(e, Timeout(ecs::Duration::millis(10)));
  EXPECT_FALSE(world.has_system(second_system));
  EXPECT_TRUE(world.resource<TimeoutMessageSystems>().by_entity.empty());

  frame(ecs::Duration::millis(10));
  frame(ecs::Duration::zero());
  EXPECT_FALSE(world.contains(e));
  EXPECT_TRUE(capture.records(Level::debug, "lumvik::ecs").empty());
}

}  // namespace
