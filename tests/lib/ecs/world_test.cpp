/*
 * Checks the storage rules of World through its public calls: entity ids, components and their
 * ticks, queries, resources, parent links and removal readers. Each test builds its own World and
 * fills it with the small component types below. Observers, systems run once and a log capture act
 * as probes, recording what a change set off so that the test can compare it afterwards. Ticks are
 * copied before a change, then compared with those read after it.
 */
#include "ecs/world.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/log.h"

namespace {
namespace world_test {

using ecs::Entity;
using ::testing::ElementsAre;

// Two-field component whose defaulted equality lets tests compare whole values.
struct Pos {
  int x = 0;
  int y = 0;
  bool operator==(const Pos&) const = default;
};
struct Vel {
  int dx = 0;
};
// Holds no data, so only its presence on an entity matters.
struct Tag {};
struct Name {
  std::string text;
};
// Movable only, with a resource to catch leaks and double frees under the sanitizers.
struct Owned {
  std::unique_ptr<int> value;
};

TEST(Entities, FreedSlotIsReusedWithANewGeneration) {
  ecs::World world;
  Entity a = world.spawn_empty();
  EXPECT_TRUE(world.contains(a));
  EXPECT_TRUE(world.despawn(a));
  EXPECT_FALSE(world.contains(a));
  // A second despawn of the same id reports false and must leave the freed slot as it is, or the
  // generation would move on by more than one.
  EXPECT_FALSE(world.despawn(a));
  Entity b = world.spawn_empty();
  EXPECT_EQ(b.index, a.index);
  // The slot is the same but the generation is one higher, and that difference is what makes the
  // old id stale. The text form is the index, a v and the generation, so slot 0 on its second use
  // reads 0v1.
  EXPECT_EQ(b.generation, a.generation + 1);
  EXPECT_FALSE(world.contains(a)) << "a stale id must not see the new occupant";
  EXPECT_EQ(b.to_string(), "0v1");
  EXPECT_EQ(world.entity_count(), 1U);
}

TEST(Components, InsertGetRemoveAndTakeMovableOnlyValues) {
  ecs::World world;
  Entity e = world.spawn(Pos{1, 2}, Owned{std::make_unique<int>(7)});
  ASSERT_NE(world.get<Pos>(e), nullptr);
  EXPECT_EQ(*world.get<Pos>(e), (Pos{1, 2}));
  EXPECT_TRUE(world.has<Owned>(e));

  // take moves the value out and removes the component, so a second take comes back empty.
  std::optional<Owned> taken = world.take<Owned>(e);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken->value, 7);
  EXPECT_FALSE(world.has<Owned>(e));
  EXPECT_FALSE(world.take<Owned>(e).has_value());

  // Removing a bundle removes whichever members are present.
  EXPECT_TRUE((world.remove<Pos, Vel, Tag>(e)));
  EXPECT_FALSE(world.has<Pos>(e));
  // An entity lives on without components: Owned was taken and Pos removed, yet the id is still
  // valid.
  EXPECT_TRUE(world.contains(e));
}

TEST(Components, InsertIntoADeadEntityIsDroppedSilently) {
  // The capture is set up before the world so that anything logged during the inserts below would
  // be recorded.
  logging::Capture capture;
  ecs::World world;
  Entity e = world.spawn_empty();
  world.despawn(e);
  bool observed = false;
  // An insert that went through would trigger this observer, so the flag shows that the dead
  // entity was turned down before observers ran.
  world.add_observer([&](ecs::Trigger<ecs::Add<Pos>>) { observed = true; });

  EXPECT_FALSE(world.insert(e, Pos{1, 1}));
  ecs::CommandQueue queue;
  // The same insert by way of a queue: the command carries the id by value and meets the dead
  // entity only when the queue is applied.
  queue.push([e](ecs::World& w) { w.insert(e, Pos{2, 2}); });
  queue.apply(world);

  EXPECT_FALSE(observed);
  EXPECT_EQ(world.query<const Pos&>().count(), 0U);
  EXPECT_TRUE(capture.records().empty());
}

TEST(Components, ReplacementKeepsAddedTickAndGetsNewChangedTick) {
  ecs::World world;
  Entity e = world.spawn(Pos{1, 1});
  // Copied out, because the insert below changes the stored ticks.
  ecs::ComponentTicks first = *world.component_ticks<Pos>(e);
  world.insert(e, Pos{2, 2});
  ecs::ComponentTicks second = *world.component_ticks<Pos>(e);
  EXPECT_EQ(second.added, first.added);
  EXPECT_GT(second.changed, first.changed);
  EXPECT_EQ(world.get<Pos>(e)->x, 2);
}

TEST(Query, VisitsEntitiesInAscendingIndexWhateverTheInsertionOrder) {
  ecs::World world;
  std::vector<Entity> entities;
  for (int i = 0; i < 200; ++i) entities.push_back(world.spawn_empty());
  // Give the component in a scrambled order, and free and reuse some low slots.
  for (int i = 199; i >= 0; i -= 3) world.insert(entities[static_cast<std::size_t>(i)], Pos{i, 0});
  for (int i = 0; i < 200; i += 3) world.insert(entities[static_cast<std::size_t>(i)], Pos{i, 0});
  world.despawn(entities[5]);
  // Slot 5 had no Pos until now, so it is the last to receive one, yet the query must still yield
  // it between 4 and 6.
  Entity reused = world.spawn(Pos{5, 0});
  ASSERT_EQ(reused.index, 5U);

  std::vector<std::uint32_t> order;
  for (auto [e, pos] : world.query<Entity, const Pos&>()) {
    // Each x was set to the entity's index, so a mismatch would mean that a value was paired with
    // the wrong entity.
    EXPECT_EQ(static_cast<std::uint32_t>(pos.x), e.index);
    order.push_back(e.index);
  }
  EXPECT_TRUE(std::ranges::is_sorted(order));
  EXPECT_FALSE(order.empty());
}

TEST(Query, FiltersAndOptionalTerms) {
  ecs::World world;
  Entity a = world.spawn(Pos{1, 0}, Vel{1});
  Entity b = world.spawn(Pos{2, 0}, Tag{});
  Entity c = world.spawn(Pos{3, 0}, Vel{3}, Tag{});
  // The only entity without Pos; it is the third match of the Or query below.
  world.spawn(Vel{4});

  // Several types in one With must all be present, which leaves a and c.
  EXPECT_EQ((world.query<Entity, ecs::With<Pos, Vel>>().entities()), (std::vector{a, c}));
  EXPECT_EQ((world.query<Entity, ecs::With<Pos>, ecs::Without<Tag>>().entities()), (std::vector{a}));
  // b and c match by their Tag, and the entity with only Vel matches by lacking Pos.
  EXPECT_EQ((world.query<Entity, ecs::Or<ecs::With<Tag>, ecs::Without<Pos>>>().entities().size()), 3U);

  std::vector<std::pair<int, bool>> seen;
  // Opt and Has describe an entity without filtering it, so all three with Pos appear. An absent
  // Vel tests as false and is recorded as -1.
  for (auto [pos, vel, tagged] : world.query<const Pos&, ecs::Opt<const Vel&>, ecs::Has<Tag>>()) {
    seen.emplace_back(vel ? vel->dx : -1, tagged);
    (void)pos;
  }
  EXPECT_THAT(seen, ElementsAre(std::pair{1, false}, std::pair{-1, true}, std::pair{3, true}));
  (void)b;
}

TEST(Query, KeyedLookupAndItsErrorText) {
  ecs::World world;
  Entity e = world.spawn(Pos{4, 5});
  Entity bare = world.spawn_empty();
  auto q = world.query<const Pos&, ecs::Opt<const Vel&>>();
  ASSERT_TRUE(q.get(e));
  EXPECT_EQ(std::get<0>(*q.get(e)).x, 4);

  auto missing = q.get(bare);
  ASSERT_FALSE(missing);
  // The error names the missing required term; the absent Vel is optional and is not reported.
  EXPECT_EQ(missing.error().to_string(),
            fmt::format("entity {} does not match the query (missing {})", bare, ecs::type_name<Pos>()));
  world.despawn(bare);
  // The query was made before the despawn, yet it reports the entity as gone, so the lookup checks
  // the world at the time of the call.
  EXPECT_EQ(q.get(bare).error().to_string(), fmt::format("entity {} does not exist", bare));
}

TEST(Query, TwoMutableItemsAtOnce) {
  ecs::World world;
  Entity a = world.spawn(Pos{1, 0});
  Entity b = world.spawn(Pos{2, 0});
  auto q = world.query<Pos&>();
  auto both = q.get_many(a, b);
  ASSERT_TRUE(both.has_value());
  // Both items are references into the world, so the swap shows up in the stored components.
  std::swap(both->first->x, both->second->x);
  EXPECT_EQ(world.get<Pos>(a)->x, 2);
  EXPECT_EQ(world.get<Pos>(b)->x, 1);
  // The same entity twice would give two mutable references to one component, so the call returns
  // nothing.
  EXPECT_FALSE(q.get_many(a, a).has_value());
}

TEST(Resources, InsertInitRemoveAndChangeTicks) {
  ecs::World world;
  EXPECT_FALSE(world.has_resource<Name>());
  // init_resource creates the value by default and returns a reference to the stored one, through
  // which the text is set.
  world.init_resource<Name>().text = "first";
  world.init_resource<Name>();  // present: left alone
  EXPECT_EQ(world.resource<Name>().text, "first");

  // Copied before the replacement, which keeps the added tick and raises the changed one.
  ecs::ComponentTicks before = *world.resource_ticks<Name>();
  world.insert_resource(Name{"second"});  // replaces, counts as a change
  ecs::ComponentTicks after = *world.resource_ticks<Name>();
  EXPECT_EQ(after.added, before.added);
  EXPECT_GT(after.changed, before.changed);

  EXPECT_EQ(world.remove_resource<Name>()->text, "second");
  EXPECT_FALSE(world.has_resource<Name>());
  EXPECT_FALSE(world.remove_resource<Name>().has_value());
}

TEST(Resources, MainThreadResourcesLiveInTheirOwnStore) {
  ecs::World world;
  world.insert_main_resource(Name{"main"});
  EXPECT_TRUE(world.has_main_resource<Name>());
  EXPECT_FALSE(world.has_resource<Name>());
  bool ran = false;
  // MainRes reads the main-thread store, while the optional Res looks in the shared one and comes
  // up empty instead of stopping the system from running.
  world.run_system_once([&](ecs::MainRes<Name> name, std::optional<ecs::Res<Name>> shared) {
    ran = true;
    EXPECT_EQ(name->text, "main");
    EXPECT_FALSE(shared.has_value());
  });
  // Without this check the expectations inside the system would pass unnoticed if it had not run.
  EXPECT_TRUE(ran);
}

TEST(Hierarchy, ChildrenFollowLinksAndReparenting) {
  ecs::World world;
  Entity p1 = world.spawn_empty();
  Entity p2 = world.spawn_empty();
  Entity c1 = world.spawn(ecs::ChildOf{p1});
  Entity c2 = world.spawn(ecs::ChildOf{p1});
  ASSERT_NE(world.get<ecs::Children>(p1), nullptr);
  // Inserting ChildOf on a child is enough to build Children on the parent, in the order the links
  // were made.
  EXPECT_EQ(world.get<ecs::Children>(p1)->entities(), (std::vector{c1, c2}));

  // Replacing the link takes c1 off the old parent's list and adds it to the new one, so it is
  // listed under one parent.
  world.insert(c1, ecs::ChildOf{p2});
  EXPECT_EQ(world.get<ecs::Children>(p1)->entities(), (std::vector{c2}));
  EXPECT_EQ(world.get<ecs::Children>(p2)->entities(), (std::vector{c1}));

  world.remove<ecs::ChildOf>(c2);
  EXPECT_FALSE(world.has<ecs::Children>(p1)) << "Children is present exactly while a child exists";
  // Despawning a child unlinks it just as removing ChildOf does, and the parent, now childless,
  // loses Children.
  world.despawn(c1);
  EXPECT_FALSE(world.has<ecs::Children>(p2));
}

TEST(Hierarchy, DespawnCascadesToDescendants) {
  ecs::World world;
  Entity root = world.spawn(Name{"root"});
  Entity child = world.spawn(Name{"child"}, ecs::ChildOf{root});
  Entity grandchild = world.spawn(Name{"grandchild"}, ecs::ChildOf{child});
  Entity other = world.spawn(Name{"other"});

  std::vector<std::string> removed;
  // The observer runs before the component is gone, so the query can still read the name. The
  // trigger also tells that the removal is part of a despawn.
  world.add_observer([&](ecs::Trigger<ecs::Remove<Name>> t, ecs::Query<const Name&> names) {
    EXPECT_TRUE(t.despawning());
    removed.push_back(names.get(t.entity())->text);
  });
  world.despawn(root);

  EXPECT_FALSE(world.contains(root));
  EXPECT_FALSE(world.contains(child));
  EXPECT_FALSE(world.contains(grandchild));
  EXPECT_TRUE(world.contains(other));
  // Descendants first, deepest first: a child's observers still find its parent alive.
  EXPECT_THAT(removed, ElementsAre("grandchild", "child", "root"));
}

TEST(Hierarchy, SpawnWithADeadParentHappensWithoutTheLink) {
  logging::Capture capture;
  ecs::World world;
  Entity parent = world.spawn_empty();
  world.despawn(parent);
  // Only the link is dropped: the child exists and keeps Pos. Unlike an insert into a dead entity,
  // this leaves one warning.
  Entity child = world.spawn(Pos{1, 1}, ecs::ChildOf{parent});
  EXPECT_TRUE(world.contains(child));
  EXPECT_TRUE(world.has<Pos>(child));
  EXPECT_FALSE(world.has<ecs::ChildOf>(child));
  EXPECT_EQ(capture.records(logging::Level::warn, "ecs::world").size(), 1U);
}

TEST(RemovalReaders, EachReaderSeesEveryRemovalSinceItsLastRead) {
  ecs::World world;
  Entity a = world.spawn(Pos{});
  Entity b = world.spawn(Pos{});
  Entity c = world.spawn(Pos{});

  std::vector<Entity> seen_by_first;
  std::vector<Entity> seen_by_second;
  auto first = ecs::make_system([&](ecs::RemovedComponents<Pos> removed) {
    for (Entity e : removed.read()) seen_by_first.push_back(e);
  });
  auto second = ecs::make_system([&](ecs::RemovedComponents<Pos> removed) {
    for (Entity e : removed.read()) seen_by_second.push_back(e);
  });
  // Each system is initialised once and then run several times, so its reader keeps its place
  // between runs.
  first->initialize(world);
  second->initialize(world);

  // The three removals take different routes: remove, despawn and take. The first reader sees a in
  // one run and b and c in the next, without a again; the second reads all three at once.
  world.remove<Pos>(a);
  first->run(world);
  world.despawn(b);  // removals by despawn count
  world.take<Pos>(c);
  first->run(world);
  second->run(world);

  EXPECT_EQ(seen_by_first, (std::vector{a, b, c}));
  EXPECT_EQ(seen_by_second, (std::vector{a, b, c}));
  seen_by_first.clear();
  // Nothing was removed since the last run, so the reader yields nothing.
  first->run(world);
  EXPECT_TRUE(seen_by_first.empty());
}

}  // namespace world_test
}  // namespace
