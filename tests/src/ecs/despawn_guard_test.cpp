#include "src/ecs/despawn_guard.h"

#include <gtest/gtest.h>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"

namespace {
namespace despawn_guard_test {

using namespace lumvik;

// The shape of the observer that puts a window back into a strip when it stops being
// unmanaged: it rejoins the active strip, but never for a window that is being despawned.
void rejoin_strip(ecs::Trigger<ecs::Remove<Unmanaged>> trigger,
                  ecs::Query<LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> strips) {
  if (!is_plain_removal(trigger)) return;
  for (auto strip : strips) strip->append(trigger.entity());
}

bool any_strip_holds(ecs::World& world, ecs::Entity window) {
  for (const LayoutStrip& strip : world.query<const LayoutStrip&>()) {
    if (strip.contains(window)) return true;
  }
  return false;
}

TEST(DespawnGuard, ADespawnedMinimizedWindowDoesNotRejoinAStrip) {
  ecs::World world;
  world.add_observer(ecs::sys<rejoin_strip>);
  const ecs::Entity strip = world.spawn(LayoutStrip{}, ActiveWorkspaceMarker{});
  const ecs::Entity minimized = world.spawn(Position{}, Unmanaged::Minimized);
  const ecs::Entity restored = world.spawn(Position{}, Unmanaged::Minimized);

  world.despawn(minimized);
  EXPECT_FALSE(any_strip_holds(world, minimized));

  world.remove<Unmanaged>(restored);
  EXPECT_TRUE(any_strip_holds(world, restored));
  EXPECT_EQ(world.get<LayoutStrip>(strip)->all_windows().size(), 1U);
}

TEST(DespawnGuard, AlsoWhenTheWindowGoesWithItsApplication) {
  ecs::World world;
  world.add_observer(ecs::sys<rejoin_strip>);
  world.spawn(LayoutStrip{}, ActiveWorkspaceMarker{});
  const ecs::Entity application = world.spawn(FreshMarker{});
  const ecs::Entity hidden = world.spawn(Position{}, Unmanaged::Hidden, ecs::ChildOf{application});
  world.despawn(application);
  EXPECT_FALSE(world.contains(hidden));
  EXPECT_FALSE(any_strip_holds(world, hidden));
}

}  // namespace despawn_guard_test
}  // namespace
