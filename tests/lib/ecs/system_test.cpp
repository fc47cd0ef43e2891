/*
 * Exercises system parameters, change detection and message queues on a bare ecs::World. Systems
 * that need memory between runs are built with make_system and run by hand, so each test decides
 * exactly when they run; run_system_once serves for single edits in between. What counts as added,
 * changed or unread is judged from a system's own last run, so a test has to keep running the same
 * system object. A parameter that cannot be filled shows up in the RunOutcome, in last_failure
 * and, for some kinds, in the world's error handler.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecs/world.h"
#include "log/log.h"

namespace {
namespace system_test {

using ecs::Entity;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

struct Pos {
  int x = 0;
  bool operator==(const Pos&) const = default;
};
struct Active {};
struct Display {
  int id = 0;
};
struct ActiveDisplay {};
struct Config {
  int value = 0;
  bool operator==(const Config&) const = default;
};

// What a change-detecting system saw on its last run.
struct Seen {
  std::vector<int> added;
  std::vector<int> changed;
};

void watch_positions(ecs::Query<const Pos&, ecs::Added<Pos>> added, ecs::Query<const Pos&, ecs::Changed<Pos>> changed,
                     ecs::ResMut<Seen> seen) {
  // Clearing first makes the lists describe this run alone, so a run that finds nothing leaves
  // them empty.
  seen->added.clear();
  seen->changed.clear();
  for (const Pos& p : added) seen->added.push_back(p.x);
  for (const Pos& p : changed) seen->changed.push_back(p.x);
}

TEST(ChangeDetection, FirstRunSeesEverythingAsAddedAndChanged) {
  ecs::World world;
  world.init_resource<Seen>();
  world.spawn(Pos{1});
  world.spawn(Pos{2});
  auto system = ecs::make_system(ecs::sys<watch_positions>);
  // Both entities were spawned before the system ever ran, and for a first run everything that
  // exists is new.
  system->run(world);
  EXPECT_THAT(world.resource<Seen>().added, ElementsAre(1, 2));
  EXPECT_THAT(world.resource<Seen>().changed, ElementsAre(1, 2));
  // Nothing was touched in between, so empty lists show that the first run moved the system's
  // starting point forward.
  system->run(world);
  EXPECT_TRUE(world.resource<Seen>().added.empty());
  EXPECT_TRUE(world.resource<Seen>().changed.empty());
}

TEST(ChangeDetection, ASkippedSystemSeesEveryChangeSinceItLastRan) {
  ecs::World world;
  world.init_resource<Seen>();
  Entity a = world.spawn(Pos{1});
  Entity b = world.spawn(Pos{2});
  auto watcher = ecs::make_system(ecs::sys<watch_positions>);
  // Sets the starting point: from here on Pos 1 and 2 are old, and only what happens later may be
  // reported.
  watcher->run(world);

  // Several "frames" in which the watcher does not run, while others change things.
  auto writer = ecs::make_system([&](ecs::Query<Entity, Pos&> q) {
    for (auto [e, p] : q) {
      if (e == a) p->x = 10;
    }
  });
  writer->run(world);
  world.spawn(Pos{3});
  writer->run(world);
  // Inserting over an existing Pos replaces it, so b turns up as changed with 20 but not as added.
  world.run_system_once([&](ecs::Commands cmd) { cmd.entity(b).insert(Pos{20}); });

  watcher->run(world);
  EXPECT_THAT(world.resource<Seen>().added, ElementsAre(3));
  // The writer ran twice on a, yet 10 is listed once: a run reports which components changed, not
  // how often. Pos 3 is in both lists because an addition also counts as a change.
  EXPECT_THAT(world.resource<Seen>().changed, ElementsAre(10, 20, 3));
}

TEST(ChangeDetection, ReadsBypassAndSetIfNeqDoNotMarkChanged) {
  ecs::World world;
  world.init_resource<Seen>();
  Entity e = world.spawn(Pos{1});
  auto watcher = ecs::make_system(ecs::sys<watch_positions>);
  watcher->run(world);

  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need from the Mut.
    void (*write)(ecs::Mut<Pos>);
    bool marks;
  };
  const Case cases[] = {
      {"read through get()", [](ecs::Mut<Pos> p) { (void)p.get().x; }, false},
      {"write bypassing detection", [](ecs::Mut<Pos> p) { p.bypass_change_detection().x += 100; }, false},
      {"set_if_neq with the same value", [](ecs::Mut<Pos> p) { p.set_if_neq(Pos{p.get().x}); }, false},
      {"set_if_neq with a new value", [](ecs::Mut<Pos> p) { p.set_if_neq(Pos{p.get().x + 1}); }, true},
      {"write through ->", [](ecs::Mut<Pos> p) { p->x += 1; }, true},
  };
  for (const Case& c : cases) {
    // The cases build on each other, as all write to the same entity: x goes 1, 1, 101, 101, 102,
    // 103. The set_if_neq cases therefore compare with the current value, not with a fixed one.
    world.run_system_once([&](ecs::Query<Pos&> q) { c.write(*q.get(e)); });
    // Running the watcher after each case also resets its starting point, so one case's mark
    // cannot leak into the next.
    watcher->run(world);
    EXPECT_EQ(world.resource<Seen>().changed.size(), c.marks ? 1U : 0U) << c.what;
  }
}

TEST(ChangeDetection, ResourcesTrackAddedAndChanged) {
  ecs::World world;
  std::vector<std::pair<bool, bool>> seen;
  auto system = ecs::make_system([&](ecs::Res<Config> c) { seen.emplace_back(c.is_added(), c.is_changed()); });
  world.insert_resource(Config{1});
  system->run(world);
  system->run(world);
  // Equal to the stored value, so nothing is marked and the third run still reports neither added
  // nor changed.
  world.run_system_once([](ecs::ResMut<Config> c) { c.set_if_neq(Config{1}); });
  system->run(world);
  // Writing through -> marks a change but does not make the resource new, hence false and true in
  // the last pair.
  world.run_system_once([](ecs::ResMut<Config> c) { c->value = 2; });
  system->run(world);
  EXPECT_THAT(seen, ElementsAre(std::pair{true, true}, std::pair{false, false}, std::pair{false, false},
                                std::pair{false, true}));
}

// The shape of the program's parameter groups: fields validated in declaration order, the
// first failing one named in the message.
struct ActiveScene {
  // Single needs exactly one match. None or several make the system skip its run, whereas a
  // missing resource is an invalid parameter.
  ecs::Single<Entity, const Pos&, ecs::With<Active>> strip;
  ecs::Single<Entity, const Display&, ecs::With<ActiveDisplay>> display;
  ecs::Res<Config> config;

  // Lists the members in declaration order. Each string ends up behind the failure text, as in "No
  // matching entities::strip".
  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("strip", &ActiveScene::strip), ecs::field("display", &ActiveScene::display),
                      ecs::field("config", &ActiveScene::config)};
  }
};

TEST(ParameterGroups, TheFirstFailingFieldDecidesAndIsNamed) {
  struct Case {
    const char* what;
    int strips;
    int displays;
    bool config;
    ecs::RunOutcome outcome;
    std::string message;
  };
  // The row with two strips and no display breaks two fields at once, and the message names strip
  // because that field is checked first.
  const Case cases[] = {
      {"all present", 1, 1, true, ecs::RunOutcome::Ran, ""},
      {"no strip", 0, 1, true, ecs::RunOutcome::SkippedByParam, "No matching entities::strip"},
      {"two strips", 2, 1, true, ecs::RunOutcome::SkippedByParam, "Multiple matching entities::strip"},
      {"two strips, no display", 2, 0, true, ecs::RunOutcome::SkippedByParam, "Multiple matching entities::strip"},
      {"two displays", 1, 2, true, ecs::RunOutcome::SkippedByParam, "Multiple matching entities::display"},
      {"no config", 1, 1, false, ecs::RunOutcome::InvalidParam, "Resource does not exist::config"},
  };
  for (const Case& c : cases) {
    // A fresh world per row keeps the entity counts exact; leftovers from an earlier row would
    // turn one match into several.
    ecs::World world;
    std::vector<std::string> reported;
    world.set_error_handler([&](std::string_view, std::string_view message) { reported.emplace_back(message); });
    // Numbering starts at 0, so whenever exactly one strip exists its x is 0, the value the system
    // body expects. The inactive 99 would fail that check if it ever matched.
    for (int i = 0; i < c.strips; ++i) world.spawn(Pos{i}, Active{});
    for (int i = 0; i < c.displays; ++i) world.spawn(Display{i}, ActiveDisplay{});
    world.spawn(Pos{99});  // not active: never matches
    if (c.config) world.insert_resource(Config{7});

    int runs = 0;
    auto system = ecs::make_system([&](ActiveScene scene) {
      ++runs;
      auto [e, pos] = *scene.strip;
      EXPECT_EQ(pos.x, 0);
      EXPECT_EQ(scene.config->value, 7);
      (void)e;
    });
    EXPECT_EQ(system->run(world), c.outcome) << c.what;
    EXPECT_EQ(runs, c.outcome == ecs::RunOutcome::Ran ? 1 : 0) << c.what;
    EXPECT_EQ(system->last_failure() ? system->last_failure()->message : "", c.message) << c.what;
    // Only an invalid parameter reaches the error handler; a skip is quiet.
    EXPECT_EQ(reported.size(), c.outcome == ecs::RunOutcome::InvalidParam ? 1U : 0U) << c.what;
  }
}

// A resource that may be absent, inside a group: present when the world has it.
struct MaybeConfig {
  // Wrapped in an optional, a missing Config leaves the field empty instead of failing the group,
  // so the system runs either way.
  std::optional<ecs::Res<Config>> config;
  static constexpr auto ecs_fields() { return std::tuple{ecs::field("config", &MaybeConfig::config)}; }
};

TEST(ParameterGroups, AnOptionalResourceFieldIsFilledWhenPresent) {
  for (const bool present : {false, true}) {
    ecs::World world;
    if (present) world.insert_resource(Config{7});
    std::optional<int> seen;
    bool ran = false;
    auto system = ecs::make_system([&](MaybeConfig group) {
      ran = true;
      // The first dereference opens the optional, the second the Res. Without a Config, seen keeps
      // its nullopt.
      if (group.config) seen = (*group.config)->value;
    });
    EXPECT_EQ(system->run(world), ecs::RunOutcome::Ran);
    EXPECT_TRUE(ran);
    EXPECT_EQ(seen, present ? std::optional(7) : std::nullopt) << present;
  }
}

TEST(Parameters, DefaultErrorHandlerWarnsOncePerSystemAndMessage) {
  logging::Capture capture;
  ecs::World world;
  auto system = ecs::make_system(ecs::named("needs_config", [](ecs::Res<Config>) {}));
  system->run(world);
  system->run(world);
  // Both runs fail in the same way, but the second repeats the same system and message and is not
  // logged again.
  EXPECT_EQ(capture.records(logging::Level::warn, "ecs::schedule").size(), 1U);
  EXPECT_TRUE(
      capture.contains(logging::Level::warn, "ecs::schedule", "needs_config did not run: Resource does not exist"));
}

TEST(Parameters, LocalsAreOwnedPerSystemAndOptionalResourcesNeverFail) {
  ecs::World world;
  std::vector<int> counts;
  // Both systems are made from this one closure. Each gets its own Local, while counts is shared
  // by reference and records the runs in the order they happen.
  auto counter = [&](ecs::Local<int> n, std::optional<ecs::ResMut<Config>> config) {
    counts.push_back(++*n);
    if (config) (*config)->value = *n;
  };
  auto first = ecs::make_system(counter);
  auto second = ecs::make_system(counter);
  first->run(world);
  first->run(world);
  second->run(world);
  world.insert_resource(Config{});
  // The third run of first and the only one that finds a Config, so it appends 3 and stores 3 in
  // the resource.
  first->run(world);
  EXPECT_THAT(counts, ElementsAre(1, 2, 1, 3));
  EXPECT_EQ(world.resource<Config>().value, 3);
}

TEST(Parameters, SingleAndOptionalSingle) {
  ecs::World world;
  std::vector<std::string> calls;
  auto single = ecs::make_system(
      [&](ecs::Single<const Pos&, ecs::With<Active>> p) { calls.push_back(fmt::format("single {}", p->x)); });
  auto optional = ecs::make_system([&](std::optional<ecs::Single<const Pos&, ecs::With<Active>>> p) {
    calls.push_back(p ? fmt::format("optional {}", (*p)->x) : "optional none");
  });
  // No entity matches yet, so this system is skipped and logs nothing, while the optional form
  // below runs with an empty value.
  single->run(world);
  optional->run(world);
  world.spawn(Pos{4}, Active{});
  single->run(world);
  optional->run(world);
  EXPECT_THAT(calls, ElementsAre("optional none", "single 4", "optional 4"));
}

TEST(Messages, ReadersHaveTheirOwnCursorsAndWritersWorkOutsideSystems) {
  ecs::World world;
  world.add_messages<int>();
  std::vector<int> a_seen;
  std::vector<int> b_seen;
  auto a = ecs::make_system([&](ecs::MessageReader<int> r) {
    for (int m : r.read()) a_seen.push_back(m);
  });
  auto b = ecs::make_system([&](ecs::MessageReader<int> r) {
    if (const int* m = r.next()) b_seen.push_back(*m);  // one per run
  });
  // Both readers are set up before anything is written, so each follows the queue from its start
  // with a cursor of its own.
  a->initialize(world);
  b->initialize(world);
  world.write_message(1);
  world.write_message(2);
  world.run_system_once([](ecs::MessageWriter<int> w) { w.write(3); });
  a->run(world);
  // This run takes only 1 but sees all three. Having been seen is what keeps 2 and 3 for this
  // reader through the three updates below.
  b->run(world);
  world.update_messages();
  world.update_messages();
  world.update_messages();  // long past the two-update window: b has not read them yet
  b->run(world);
  b->run(world);
  EXPECT_THAT(a_seen, ElementsAre(1, 2, 3));
  EXPECT_THAT(b_seen, ElementsAre(1, 2, 3)) << "a slow reader does not lose a burst";
}

TEST(Messages, AMessageIsReadableInItsUpdateAndTheNextOnly) {
  ecs::World world;
  auto& messages = world.add_messages<int>();
  messages.write(1);
  EXPECT_EQ(messages.len(), 1U);
  world.update_messages();
  messages.write(2);
  EXPECT_EQ(messages.len(), 2U);
  // Message 1 has now been through two updates and goes, while 2 has been through one and stays,
  // so the length falls from 2 to 1.
  world.update_messages();
  EXPECT_EQ(messages.len(), 1U);
  world.update_messages();
  EXPECT_TRUE(messages.is_empty());

  // Without readers holding them, they are gone; a new reader starts at the window.
  std::vector<int> seen;
  messages.write(3);
  // The reader is created for this one run, after 1 and 2 have gone, and so starts with 3.
  world.run_system_once([&](ecs::MessageReader<int> r) {
    for (int m : r.read()) seen.push_back(m);
  });
  EXPECT_THAT(seen, ElementsAre(3));
}

TEST(Messages, TheQueueIsBoundedAndWarnsOnce) {
  logging::Capture capture;
  ecs::World world;
  auto& messages = world.add_messages<std::string>();
  auto stalled = ecs::make_system([](ecs::MessageReader<std::string>) {});
  stalled->initialize(world);
  // Going ten past the cap gives the warning several chances to repeat, yet a single record is
  // expected.
  for (std::size_t i = 0; i < ecs::Messages<std::string>::kCapacity + 10; ++i) {
    messages.write(std::string(32, 'x'));  // heap payloads: dropping must free them
    stalled->run(world);                   // sees every message, never reads one
    world.update_messages();
  }
  EXPECT_EQ(messages.all().size(), ecs::Messages<std::string>::kCapacity);
  EXPECT_EQ(capture.records(logging::Level::warn, "ecs::messages").size(), 1U);
}

TEST(Exclusive, WorldParameterGivesDirectAccess) {
  ecs::World world;
  // A system that takes the World edits it directly, so the spawn happens inside the call and not
  // through queued commands.
  world.run_system_once([](ecs::World& w) { w.spawn(Pos{3}); });
  EXPECT_EQ(world.query<const Pos&>().count(), 1U);
}

}  // namespace system_test
}  // namespace
