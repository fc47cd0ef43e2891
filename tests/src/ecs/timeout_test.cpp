/*
 * Drives the expiry of Timeout components by hand in a small world, and checks what becomes of the
 * entity, its other components and the logged message. Each test spawns an entity with a Timeout,
 * then steps time with frame(), which advances the Time resource and runs the timer system once.
 * Expiry takes two runs: the one in which the timer finishes, and the next one, which acts on it.
 * Tests about messages also follow the system registered for the text, through its id and the
 * TimeoutMessageSystems resource, to see that it is released however the Timeout ends.
 */
#include "src/ecs/timeout.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/components.h"

namespace {
namespace timeout_test {

using namespace lumvik;
using logging::Level;

class TimeoutTest : public ::testing::Test {
 protected:
  // The observers are added before a test can spawn a Timeout, because the message system is
  // registered when the component is inserted.
  TimeoutTest() {
    add_timeout_observers(world);
    world.insert_resource(ecs::Time{});
    world.init_resource<TimeoutMessageSystems>();
  }

  // One frame of the timer system with the given time step.
  void frame(ecs::Duration delta) {
    // Time moves first, so the run below already sees this delta.
    world.resource_mut<ecs::Time>().advance_by(delta);
    expire->run(world);
  }

  // The message system of the Timeout on `e`, which must have one.
  ecs::SystemId message_system(ecs::Entity e) {
    const Timeout* timeout = world.get<Timeout>(e);
    EXPECT_TRUE(timeout != nullptr && timeout->message_system.has_value());
    // EXPECT_TRUE records a failure but lets the function go on, so a missing component or id
    // falls back to a default SystemId instead of being dereferenced.
    return timeout != nullptr ? timeout->message_system.value_or(ecs::SystemId{}) : ecs::SystemId{};
  }

  ecs::World world;
  std::unique_ptr<ecs::System> expire = ecs::make_system(ecs::sys<expire_component_timers>);
};

TEST_F(TimeoutTest, WithoutAnExpiryActionTheEntityIsDespawned) {
  logging::Capture capture;
  const ecs::Entity flash = world.spawn(Timeout(ecs::Duration::millis(100)), FlashMessage{"hi"});
  // The first step leaves the 100 ms timer 40 ms short, and the second brings it to 120 ms.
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
  // The expiry action replaces the despawn. Its bundle names Timeout as well as VerifyFocus, so
  // the timer leaves with what it guarded, while Position is not listed and stays.
  world.insert(window, VerifyFocus{},
               Timeout(ecs::Duration::millis(300)).with_expiry(&remove_bundle<Timeout, VerifyFocus>));
  frame(ecs::Duration::millis(300));
  // The timer finished exactly at 300 ms, so a run without any further time is enough to trigger
  // the action.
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
  const ecs::Entity e =
      world.spawn(Timeout(ecs::Duration::millis(10), "process did not become ready in time"), FreshMarker{});
  // The id is read before the expiry, since the component that holds it goes away with the entity.
  const ecs::SystemId system = message_system(e);
  EXPECT_TRUE(world.has_system(system));
  frame(ecs::Duration::millis(10));
  frame(ecs::Duration::zero());
  // This extra run would show a message that is written more than once.
  frame(ecs::Duration::zero());
  EXPECT_EQ(capture.records(Level::debug, "lumvik::ecs").size(), 1U);
  EXPECT_TRUE(capture.contains(Level::debug, "lumvik::ecs", "process did not become ready in time"));
  EXPECT_FALSE(world.has_system(system));
  EXPECT_TRUE(world.resource<TimeoutMessageSystems>().by_entity.empty());
}

// The message system is registered by the insertion, not by building the Timeout: one whose
// insertion is dropped because its entity died first leaves nothing registered.
TEST_F(TimeoutTest, OnlyAnInsertedTimeoutWithATextRegistersASystem) {
  // Reserving an id uses it up, so the ids measure registrations: if this returns 7 and nothing
  // registers in between, the reservation at the end returns 8. A registered message system would
  // push it further.
  const std::uint64_t before = world.reserve_system_id().value;
  const ecs::Entity silent = world.spawn(Timeout(ecs::Duration::seconds(1), std::nullopt), FreshMarker{});
  EXPECT_FALSE(world.get<Timeout>(silent)->message_system.has_value());

  const ecs::Entity gone = world.spawn(FreshMarker{});
  world.despawn(gone);
  world.run_system_once([&](ecs::Commands commands) {
    commands.entity(gone).insert(Timeout(ecs::Duration::seconds(5), "never written"));
  });
  EXPECT_EQ(world.reserve_system_id().value, before + 1);
}

TEST_F(TimeoutTest, RemovedOrDespawnedBeforeItEndsReleasesTheMessageWithoutWritingIt) {
  logging::Capture capture;
  const ecs::Entity a = world.spawn(Timeout(ecs::Duration::seconds(5), "removed early"), FreshMarker{});
  const ecs::Entity b = world.spawn(Timeout(ecs::Duration::seconds(5), "despawned early"), FreshMarker{});
  const ecs::SystemId removed_system = message_system(a);
  const ecs::SystemId despawned_system = message_system(b);
  // The two ways to lose a Timeout early are checked side by side: a loses only the component, b
  // the whole entity.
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
  const ecs::Entity e = world.spawn(Timeout(ecs::Duration::seconds(2), "first"), RetryFrontSwitch{});
  const ecs::SystemId first_system = message_system(e);
  world.insert(e, Timeout(ecs::Duration::millis(10), "second"));
  // The id has to be read again, because the insertion replaced the component that held the first
  // one.
  const ecs::SystemId second_system = message_system(e);
  EXPECT_FALSE(world.has_system(first_system));
  EXPECT_TRUE(world.has_system(second_system));

  // Replacing with a Timeout without a message releases the second one too.
  world.insert(e, Timeout(ecs::Duration::millis(10)));
  EXPECT_FALSE(world.has_system(second_system));
  EXPECT_TRUE(world.resource<TimeoutMessageSystems>().by_entity.empty());

  // The last Timeout has neither a text nor an expiry action, so the entity is despawned and
  // neither replaced message reaches the log.
  frame(ecs::Duration::millis(10));
  frame(ecs::Duration::zero());
  EXPECT_FALSE(world.contains(e));
  EXPECT_TRUE(capture.records(Level::debug, "lumvik::ecs").empty());
}

}  // namespace timeout_test
}  // namespace
