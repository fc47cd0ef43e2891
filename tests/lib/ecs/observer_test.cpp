/*
 * Exercises observers, commands and one-shot systems on a bare ecs::World, with no app or schedule
 * around it. Each test builds its own world, and order is checked by letting callbacks append to a
 * local vector or to the Journal resource. Direct edits such as spawn, insert and despawn run the
 * matching observers before they return. Edits queued through Commands wait until the system or
 * observer that queued them has finished, and are then applied in queue order. Many callbacks
 * capture locals by reference, so those locals have to outlive the calls that run them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecs/world.h"

namespace {
namespace observer_test {

using ecs::Entity;
using ::testing::ElementsAre;

struct Marker {
  int value = 0;
};
struct Other {};
struct Label {
  std::string text;
};
struct Ping {
  int n = 0;
};

// Records every observer call as "<observer>:<detail>".
struct Journal {
  std::vector<std::string> lines;
};

TEST(Observers, AddFiresOnlyForNewComponentsInsertForEveryInsertion) {
  ecs::World world;
  world.init_resource<Journal>();
  world.add_observer([](ecs::Trigger<ecs::Add<Marker>>, ecs::ResMut<Journal> j) { j->lines.push_back("add"); });
  world.add_observer([](ecs::Trigger<ecs::Insert<Marker>>, ecs::ResMut<Journal> j) { j->lines.push_back("insert"); });

  // A spawn fires Add and then Insert, which gives the first two lines; the replacement below adds
  // the third.
  Entity e = world.spawn(Marker{1});
  world.insert(e, Marker{2});  // replacement: Insert only
  EXPECT_THAT(world.resource<Journal>().lines, ElementsAre("add", "insert", "insert"));
}

TEST(Observers, WholeBundleIsStoredBeforeAnyObserverRuns) {
  ecs::World world;
  bool saw_other = false;
  world.add_observer(
      [&](ecs::Trigger<ecs::Add<Marker>> t, ecs::Query<ecs::Has<Other>> q) { saw_other = *q.get(t.entity()); });
  // Marker comes first in the bundle on purpose. If components were stored and announced one at a
  // time, its observer would run before Other was there and saw_other would stay false.
  world.spawn(Marker{}, Other{});
  EXPECT_TRUE(saw_other);
}

TEST(Observers, RemoveRunsBeforeTheValueIsGoneAndTellsDespawnApart) {
  ecs::World world;
  std::vector<std::string> seen;
  // Looking up the label and using it unchecked works only because the value is still stored while
  // Remove observers run.
  world.add_observer([&](ecs::Trigger<ecs::Remove<Label>> t, ecs::Query<const Label&> labels) {
    seen.push_back(labels.get(t.entity())->text + (t.despawning() ? " despawned" : " removed"));
  });
  Entity a = world.spawn(Label{"a"});
  Entity b = world.spawn(Label{"b"});
  world.remove<Label>(a);
  world.despawn(b);
  EXPECT_THAT(seen, ElementsAre("a removed", "b despawned"));
}

TEST(Observers, DespawnRunsRemoveObserversInTheOrderComponentsWereAdded) {
  ecs::World world;
  std::vector<std::string> order;
  world.add_observer([&](ecs::Trigger<ecs::Remove<Marker>>) { order.push_back("Marker"); });
  world.add_observer([&](ecs::Trigger<ecs::Remove<Label>>) { order.push_back("Label"); });
  world.add_observer([&](ecs::Trigger<ecs::Remove<Other>>) { order.push_back("Other"); });
  // Label and Other arrive with the spawn and Marker later, while the observers above were
  // registered as Marker, Label, Other. The expected order therefore cannot come from
  // registration.
  Entity e = world.spawn(Label{}, Other{});
  world.insert(e, Marker{});
  world.insert(e, Label{"again"});  // a replaced component keeps its place
  world.despawn(e);
  EXPECT_THAT(order, ElementsAre("Label", "Other", "Marker"));
}

TEST(Observers, SeveralObserversOfOneEventRunInRegistrationOrder) {
  ecs::World world;
  std::vector<int> order;
  // The index is captured by value so that each observer reports its own number; the four share
  // only the order vector.
  for (int i = 0; i < 4; ++i) world.add_observer([&order, i](ecs::Trigger<Ping>) { order.push_back(i); });
  world.trigger(Ping{});
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3));
}

TEST(Observers, TargetedObserversSeeOnlyTheirEntityAndGoWithIt) {
  ecs::World world;
  Entity a = world.spawn_empty();
  Entity b = world.spawn_empty();
  std::vector<std::string> calls;
  world.add_observer([&](ecs::Trigger<Ping> t) { calls.push_back(fmt::format("global {}", t->n)); });
  // Bound to entity a, so it hears Ping 1 but neither the ping aimed at b nor the untargeted one.
  // For Ping 1 it runs after the global observer.
  world.add_observer(a, [&](ecs::Trigger<Ping> t) { calls.push_back(fmt::format("a {}", t->n)); });

  world.trigger_targets(Ping{1}, a);
  world.trigger_targets(Ping{2}, b);
  world.trigger(Ping{3});
  // This also ends the observer bound to a. The ping that follows reaches not even the global
  // observer, because its target no longer exists.
  world.despawn(a);
  world.trigger_targets(Ping{4}, a);  // target gone: nothing at all
  EXPECT_THAT(calls, ElementsAre("global 1", "a 1", "global 2", "global 3"));
}

// The commands an observer queues are applied right after it returns, before the next
// command of the queue that set it off.
TEST(Observers, ObserverCommandsApplyBeforeTheOuterQueueGoesOn) {
  ecs::World world;
  world.init_resource<Journal>();
  world.add_observer([](ecs::Trigger<ecs::Add<Marker>> t, ecs::Commands cmd, ecs::ResMut<Journal> j) {
    j->lines.push_back(fmt::format("observer {}", t.entity().index));
    cmd.queue([](ecs::World& w) { w.resource_mut<Journal>().lines.push_back("observer command"); });
  });
  // The expected text "observer 0" relies on this spawn getting index 0, so no other entity may be
  // spawned in this world first.
  world.run_system_once([](ecs::Commands cmd) {
    cmd.spawn(Marker{});
    // Already queued when the spawn is applied, yet it runs last: the spawn's observer and that
    // observer's own commands are finished first.
    cmd.queue([](ecs::World& w) { w.resource_mut<Journal>().lines.push_back("second command"); });
  });
  EXPECT_THAT(world.resource<Journal>().lines, ElementsAre("observer 0", "observer command", "second command"));
}

TEST(Observers, DirectWorldEditsAndNestedObserversRunDepthFirst) {
  ecs::World world;
  std::vector<std::string> order;
  // Adding Marker adds Other elsewhere, whose observer runs before the outer insert goes on.
  world.add_observer([&](ecs::Trigger<ecs::Add<Marker>> t, ecs::Commands cmd) {
    order.push_back("marker");
    cmd.spawn(Other{});
    (void)t;
  });
  world.add_observer([&](ecs::Trigger<ecs::Add<Other>>) { order.push_back("other"); });
  // Landing after "other" shows that the Add observer's commands are applied between the Add and
  // the Insert of one and the same component, not after both.
  world.add_observer([&](ecs::Trigger<ecs::Insert<Marker>>) { order.push_back("marker inserted"); });
  world.spawn(Marker{});
  EXPECT_THAT(order, ElementsAre("marker", "other", "marker inserted"));
}

TEST(Observers, AnObserverWhoseCommandsSetItselfOffAgainRunsDepthFirst) {
  ecs::World world;
  std::vector<std::string> order;
  world.add_observer(
      [&](ecs::Trigger<ecs::Add<Marker>> t, ecs::Query<const Marker&> q, ecs::Commands cmd, ecs::Local<int> calls) {
        int value = q.get(t.entity())->value;
        // The Local belongs to the observer and not to one call, so nested runs go on counting 1,
        // 2, 3 instead of starting again.
        order.push_back(fmt::format("enter {} (call {})", value, ++*calls));
        // Ends the recursion: values 1 and 2 spawn a successor, 3 does not.
        if (value < 3) cmd.spawn(Marker{value + 1});
        // Queued behind the spawn, so it waits for everything the spawn sets off. Call 3 has no
        // spawn and logs "after 3" at once, then call 2 and call 1 reach theirs.
        cmd.queue([&order, value](ecs::World&) { order.push_back(fmt::format("after {}", value)); });
      });
  world.spawn(Marker{1});
  EXPECT_THAT(order,
              ElementsAre("enter 1 (call 1)", "enter 2 (call 2)", "enter 3 (call 3)", "after 3", "after 2", "after 1"));
  EXPECT_EQ(world.query<const Marker&>().count(), 3U);
}

TEST(Observers, SingletonMaintenanceByAnAddObserver) {
  // The shape of the program's singleton observers: adding the marker to one entity
  // removes it from every other.
  ecs::World world;
  world.add_observer([](ecs::Trigger<ecs::Add<Marker>> t, ecs::Query<Entity, ecs::With<Marker>> q, ecs::Commands cmd) {
    for (Entity e : q) {
      // The new entity already has its Marker when this runs, so the query finds it too and it
      // must be left out. The removals are queued and so do not disturb the loop.
      if (e != t.entity()) cmd.entity(e).remove<Marker>();
    }
  });
  Entity a = world.spawn(Marker{});
  Entity b = world.spawn(Marker{});
  // Spawning b took the marker from a, so this insert is a real addition and fires Add. Had a kept
  // its marker, it would be a replacement and b would not be stripped.
  world.run_system_once([&](ecs::Commands cmd) { cmd.entity(a).insert(Marker{}); });
  EXPECT_TRUE(world.has<Marker>(a));
  EXPECT_FALSE(world.has<Marker>(b));
}

TEST(Commands, EveryKindIsAppliedInOrder) {
  ecs::World world;
  world.init_resource<Journal>();
  world.add_observer([](ecs::Trigger<Ping> t, ecs::ResMut<Journal> j) {
    // A ping sent without a target carries a placeholder entity, which is how the two pings below
    // are told apart.
    j->lines.push_back(fmt::format("ping {} at {}", t->n, t.entity().is_placeholder() ? "none" : "entity"));
  });
  Entity doomed = world.spawn(Marker{});
  Entity spawned;
  ecs::SystemId oneshot;
  // Nothing queued in here touches the world until the lambda returns, so its effects are checked
  // only after the call.
  world.run_system_once([&](ecs::Commands cmd) {
    spawned = cmd.spawn(Label{"new"}).id();
    EXPECT_TRUE(cmd.contains(spawned)) << "a spawned id is known at once";
    cmd.entity(spawned).insert(Marker{5});
    cmd.entity(spawned).remove<Label>();
    cmd.entity(doomed).despawn();
    cmd.entity(doomed).insert(Label{"late"});  // dead by then: dropped
    cmd.trigger(Ping{1});
    cmd.entity(spawned).trigger(Ping{2});
    // One type can serve as component and as resource. This Label is stored apart from the one
    // just removed from the spawned entity.
    cmd.insert_resource(Label{"resource"});
    cmd.init_resource<Other>();
    // The id is handed out at once although the registration is only queued, so the next two
    // commands can already refer to it. Queue order makes them register, run and unregister.
    oneshot = cmd.register_system([](ecs::ResMut<Journal> j) { j->lines.push_back("one-shot"); });
    cmd.run_system(oneshot);
    cmd.unregister_system(oneshot);
    cmd.queue([](ecs::World& w) { w.resource_mut<Journal>().lines.push_back("closure"); });
  });
  EXPECT_FALSE(world.contains(doomed));
  // An ASSERT, because the next line uses the component pointer without checking it.
  ASSERT_TRUE(world.contains(spawned));
  EXPECT_EQ(world.get<Marker>(spawned)->value, 5);
  EXPECT_FALSE(world.has<Label>(spawned));
  EXPECT_EQ(world.resource<Label>().text, "resource");
  EXPECT_TRUE(world.has_resource<Other>());
  EXPECT_FALSE(world.has_system(oneshot));
  EXPECT_THAT(world.resource<Journal>().lines,
              ElementsAre("ping 1 at none", "ping 2 at entity", "one-shot", "closure"));
}

TEST(OneShotSystems, RegisterRunUnregisterAndOwnTheirCaptures) {
  ecs::World world;
  world.init_resource<Journal>();
  auto text = std::make_unique<std::string>("owned");
  // The closure owns a unique_ptr, so it can be moved but not copied, and the system has to take
  // it over and keep it between runs.
  ecs::SystemId id =
      world.register_system([text = std::move(text)](ecs::ResMut<Journal> j, ecs::Local<int> runs, ecs::Commands cmd) {
        j->lines.push_back(fmt::format("{} {}", *text, ++*runs));
        cmd.spawn(Marker{});
      });
  EXPECT_EQ(world.run_system(id), ecs::RunSystemResult::Ran);
  EXPECT_EQ(world.run_system(id), ecs::RunSystemResult::Ran);
  EXPECT_THAT(world.resource<Journal>().lines, ElementsAre("owned 1", "owned 2"));
  EXPECT_EQ(world.query<const Marker&>().count(), 2U) << "its commands are applied";
  EXPECT_TRUE(world.unregister_system(id));
  // Running an id that has been unregistered is reported as a result and does nothing else.
  EXPECT_EQ(world.run_system(id), ecs::RunSystemResult::NotFound);
}

TEST(OneShotSystems, ASystemMayUnregisterItself) {
  ecs::World world;
  ecs::SystemId id;
  // The id must be captured by reference, because it is assigned only after register_system
  // returns; a copy would hold the default id. Unregistering through commands also waits until the
  // running body has finished.
  id = world.register_system([&](ecs::Commands cmd) { cmd.unregister_system(id); });
  EXPECT_EQ(world.run_system(id), ecs::RunSystemResult::Ran);
  EXPECT_FALSE(world.has_system(id));
}

}  // namespace observer_test
}  // namespace
