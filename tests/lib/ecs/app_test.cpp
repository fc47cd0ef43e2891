/*
 * Checks the frame loop of the ecs library: time, run conditions, ordering, stages, the trace,
 * plugins and how a run ends. Except for two tests on a bare App, each test builds a TestApp,
 * registers small systems and drives frames by hand or through the runner. Systems usually append
 * to the shared Probe resource, whose lines then show what ran and in which order; other tests
 * read the trace, a resource or a local counter. Time comes from a manual clock, so expected times
 * are exact to the nanosecond.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecs/ecs.h"
#include "log/log.h"

namespace {
namespace app_test {

using ecs::Duration;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the probe systems saw, in order.
struct Probe {
  std::vector<std::string> lines;
};

// Labels for system sets. The order of the values means nothing by itself: a test has to chain the
// sets it wants ordered.
enum class Phase : std::uint8_t { Early, Middle, Late };
struct Flag {
  bool on = false;
};
// Starts out absent from the world, so the condition tests can tell a missing resource from a
// changed one.
struct Counter {
  int n = 0;
};
// Carries no data; the tests only care whether an entity has it.
struct Item {};

// An app on a manual clock with the time and frame-count plugins and a trace.
class TestApp {
 public:
  TestApp() {
    // Copies of a ManualClock share one time, so advancing the member later also moves the app's
    // time source. The pump test at the end relies on the same sharing.
    app.insert_resource(ecs::TimeSource(clock));
    app.add_plugins(ecs::TimePlugin{}, ecs::FrameCountPlugin{});
    // Wide enough for the 5 s pause in the timer test to arrive whole, yet small enough for the 20
    // s gap in the time test to be cut.
    app.world().resource_mut<ecs::VirtualTime>().set_max_delta(Duration::seconds(10));
    app.init_resource<Probe>();
    app.world().trace().enable();
  }
  // The clock moves before the update, so `after` is the gap this very frame sees as its delta.
  void frame(Duration after = Duration::zero()) {
    clock.advance(after);
    app.update();
  }
  const std::vector<std::string>& lines() { return app.world().resource<Probe>().lines; }

  ecs::ManualClock clock;
  ecs::App app;
};

// A system that notes its label and the virtual elapsed time.
auto probe(std::string label) {
  // The label is captured by value because the system runs long after this function has returned.
  return ecs::named(label, [label](ecs::ResMut<Probe> p, ecs::Res<ecs::Time> time) {
    p->lines.push_back(fmt::format("{}@{}", label, time->elapsed().as_nanos()));
  });
}
// A system that only notes its label.
auto mark(std::string label) {
  return ecs::named(label, [label](ecs::ResMut<Probe> p) { p->lines.push_back(label); });
}

TEST(TimerCondition, FramesThreeHundredMillisecondsApartFireAtTheTable) {
  TestApp t;
  t.app.add_systems(ecs::Update, ecs::Configs(probe("tick")).run_if(ecs::on_timer(Duration::seconds(1))));
  t.frame();  // the first frame's delta is zero
  // A run comes in the first frame at or past each whole second: 1.2, 2.1, 3.0 and 4.2 s. The rest
  // is carried over: after 1.2 s the timer holds 0.2 s, so three more frames reach 1.1 s.
  // Restarting from zero would give 2.4 s for the second run.
  for (int i = 0; i < 14; ++i) t.frame(Duration::millis(300));
  EXPECT_THAT(t.lines(), ElementsAre("tick@1200000000", "tick@2100000000", "tick@3000000000", "tick@4200000000"));

  // After a 5 s pause: one run, not five.
  t.app.world().resource_mut<Probe>().lines.clear();
  // From 4.2 s this jumps to 9.2 s, past five whole seconds, and yields a single run. The next
  // frame, at 9.3 s, shows that the missed ones are not made up later.
  t.frame(Duration::seconds(5));
  t.frame(Duration::millis(100));
  EXPECT_THAT(t.lines(), ElementsAre("tick@9200000000"));
}

TEST(Time, FirstDeltaIsZeroAndTheVirtualClockClampsPausesAndScales) {
  TestApp t;
  auto delta = [&] { return t.app.world().resource<ecs::Time>().delta(); };
  t.clock.advance(Duration::seconds(100));  // time before the first frame does not count
  t.frame();
  EXPECT_EQ(delta(), Duration::zero());
  t.frame(Duration::seconds(20));
  EXPECT_EQ(delta(), Duration::seconds(10)) << "clamped to max_delta";
  // Only the virtual clock is clamped; the real one reports the full gap.
  EXPECT_EQ(t.app.world().resource<ecs::RealTime>().delta(), Duration::seconds(20));
  t.app.world().resource_mut<ecs::VirtualTime>().pause();
  t.frame(Duration::seconds(1));
  EXPECT_EQ(delta(), Duration::zero());
  t.app.world().resource_mut<ecs::VirtualTime>().unpause();
  t.app.world().resource_mut<ecs::VirtualTime>().set_relative_speed(0.5);
  t.frame(Duration::seconds(1));
  EXPECT_EQ(delta(), Duration::millis(500));
  // The sum of the virtual deltas: 10 s clamped, 0 s while paused and 0.5 s at half speed.
  EXPECT_EQ(t.app.world().resource<ecs::Time>().elapsed(), Duration::millis(10500));
  EXPECT_EQ(t.app.world().resource<ecs::Time>().wrap_period(), Duration::seconds(3600));
}

TEST(MessageCondition, FiresOncePerMessage) {
  TestApp t;
  t.app.add_message<int>();
  t.app.add_systems(ecs::Update, ecs::Configs(mark("handler")).run_if(ecs::on_message<int>()));
  t.app.world().write_message(1);  // before the first frame: still held, counts as new
  t.frame();
  t.frame();  // the message is still readable this frame, but not new to the condition
  t.app.world().write_message(2);
  t.app.world().write_message(3);
  // Two messages written before the same frame cause one run, since the condition asks whether
  // anything new has arrived, not how much.
  t.frame();
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("handler", "handler"));
  // The trace has an entry for each of the four frames, the two skipped ones included.
  EXPECT_EQ(t.app.world().trace().of("handler").size(), 4U);
}

// Plugins added in any order: the set chain decides.
void late_plugin(ecs::App& app) { app.add_systems(ecs::Update, ecs::Configs(mark("late")).in_set(Phase::Late)); }
void early_plugin(ecs::App& app) { app.add_systems(ecs::Update, ecs::Configs(mark("early")).in_set(Phase::Early)); }
void middle_plugin(ecs::App& app) { app.add_systems(ecs::Update, ecs::Configs(mark("middle")).in_set(Phase::Middle)); }

TEST(Sets, ProbesInChainedSetsRunInSetOrderWhateverThePluginOrder) {
  TestApp t;
  // The set order is configured after two of the plugins and before the third, so neither the
  // order of plugins nor that of configuration can explain the result.
  t.app.add_plugins(late_plugin, middle_plugin);
  t.app.configure_sets(ecs::Update, ecs::chain(Phase::Early, Phase::Middle, Phase::Late));
  t.app.add_systems(ecs::Update, mark("free"));  // in no set: no order against the sets
  t.app.add_plugins(early_plugin);
  t.frame();
  std::vector<std::string> ran = t.app.world().trace().ran(0, "Update");
  // A name that is missing gets the position ran.size(), so a lost "late" would still pass the
  // comparison with "middle". The count of four below rules that out.
  auto pos = [&](const std::string& name) { return std::ranges::find(ran, name) - ran.begin(); };
  EXPECT_LT(pos("early"), pos("middle"));
  EXPECT_LT(pos("middle"), pos("late"));
  EXPECT_EQ(ran.size(), 4U);
}

TEST(Sets, LabelsPrintTheirVariantAndUnknownOrderingTargetsAreIgnored) {
  EXPECT_EQ(ecs::Label(Phase::Middle).name(), "Middle");
  EXPECT_EQ(ecs::Label(ecs::Update).name(), "Update");
  // Labels compare by type as well as by value, so enums from different modules cannot collide.
  EXPECT_NE(ecs::Label(Phase::Early), ecs::Label(ecs::RuntimeSet::MessageUpdate)) << "same value, other type";

  TestApp t;
  // Neither target exists in this schedule: Phase::Late has no members, and late_plugin is just a
  // function that was never added as a system. Both constraints drop out, and the chain still
  // orders "a" before "b".
  t.app.add_systems(ecs::Update, ecs::chain(mark("a"), mark("b")).after(Phase::Late).before(ecs::sys<late_plugin>));
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("a", "b"));
}

// Plain functions rather than lambdas, so that ecs::sys can name them as ordering targets.
void first_step(ecs::ResMut<Probe> p) { p->lines.push_back("first"); }
void second_step(ecs::ResMut<Probe> p) { p->lines.push_back("second"); }

TEST(Sets, OrderingBySystemFunctionAndRegistrationTieBreak) {
  TestApp t;
  // Registered first on purpose, so only the `before` constraint can put first_step ahead of it.
  // The unconstrained x, y and z then run in the order in which they were registered.
  t.app.add_systems(ecs::Update, ecs::sys<second_step>);
  t.app.add_systems(ecs::Update, ecs::Configs(ecs::sys<first_step>).before(ecs::sys<second_step>));
  t.app.add_systems(ecs::Update, ecs::group(mark("x"), mark("y"), mark("z")));
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("first", "second", "x", "y", "z"));
  // A system made from a function appears in the trace under its qualified name.
  EXPECT_EQ(t.app.world().trace().ran(0, "Update").front(), "{anonymous}::app_test::first_step");
}

TEST(Sets, ACycleIsAClearErrorWhenTheScheduleIsBuilt) {
  logging::Capture capture;
  TestApp t;
  t.app.configure_sets(ecs::Update, ecs::chain(Phase::Early, Phase::Late));
  t.app.add_systems(ecs::Update, ecs::Configs(ecs::sys<first_step>).in_set(Phase::Late));
  // This closes the cycle: being in Early puts second_step ahead of first_step in Late, while
  // `after` demands the opposite.
  t.app.add_systems(ecs::Update, ecs::Configs(ecs::sys<second_step>).in_set(Phase::Early).after(ecs::sys<first_step>));
  auto built = t.app.stage(ecs::Update).build(t.app.world());
  // An assertion that ends the test, because error() may be read only when there is no value.
  ASSERT_FALSE(built.has_value());
  EXPECT_THAT(built.error(), HasSubstr("schedule Update has an ordering cycle"));
  EXPECT_THAT(built.error(), HasSubstr("first_step"));
  EXPECT_THAT(built.error(), HasSubstr("second_step"));
  // The same failure reaches a caller of update() as an exception instead of a returned error.
  EXPECT_THROW(t.frame(), ecs::ScheduleBuildError);
}

TEST(Conditions, AFalseGroupConditionStillLetsTheMembersTimerAdvance) {
  TestApp t;
  t.app.init_resource<Flag>();
  auto flag_on = ecs::named("flag_on", [](ecs::Res<Flag> f) { return f->on; });
  t.app.add_systems(
      ecs::Update,
      ecs::group(ecs::Configs(probe("timed")).run_if(ecs::on_timer(Duration::seconds(1)))).run_if(flag_on));
  t.frame();
  for (int i = 0; i < 3; ++i) t.frame(Duration::millis(300));  // 0.9 s while the group is off
  // Changed between frames, so the fifth frame is the first in which the group may run.
  t.app.world().resource_mut<Flag>().on = true;
  // If the closed group had also stopped the member's condition, the timer would stand at 0.3 s
  // here and nothing would run.
  t.frame(Duration::millis(300));  // 1.2 s: the timer kept counting, so it fires now
  EXPECT_THAT(t.lines(), ElementsAre("timed@1200000000"));
}

TEST(Conditions, AGroupConditionIsEvaluatedOncePerFrame) {
  TestApp t;
  int evaluations = 0;
  auto counted = ecs::named("counted", [&evaluations] {
    ++evaluations;
    return true;
  });
  t.app.add_systems(ecs::Update, ecs::chain(mark("a"), mark("b"), mark("c")).run_if(counted));
  t.frame();
  t.frame();
  // One evaluation per frame for the whole chain. Checking it for each member would give 6, the
  // number of lines that the three systems write.
  EXPECT_EQ(evaluations, 2);
  EXPECT_EQ(t.lines().size(), 6U);
}

TEST(Conditions, ShortCircuitVersusEagerOr) {
  TestApp t;
  std::vector<std::string> evaluated;
  // Makes a condition that holds and notes its own name, so the list shows which conditions were
  // asked and in which order.
  auto yes = [&evaluated](std::string name) {
    return ecs::named(name, [&evaluated, name] {
      evaluated.push_back(name);
      return true;
    });
  };
  // The chain fixes the order of the three systems and so that of their conditions. Only or_else
  // stops at the first true one, which is why "a2" is missing; or_eager and any_of ask both.
  t.app.add_systems(ecs::Update, ecs::chain(ecs::Configs(mark("lazy")).run_if(ecs::or_else(yes("a1"), yes("a2"))),
                                            ecs::Configs(mark("eager")).run_if(ecs::or_eager(yes("b1"), yes("b2"))),
                                            ecs::Configs(mark("any")).run_if(ecs::any_of(yes("c1"), yes("c2")))));
  t.frame();
  EXPECT_THAT(evaluated, ElementsAre("a1", "b1", "b2", "c1", "c2"));
  EXPECT_THAT(t.lines(), ElementsAre("lazy", "eager", "any"));
}

TEST(Conditions, EveryConditionIsEvaluatedEvenAfterOneIsFalse) {
  TestApp t;
  int second = 0;
  t.app.add_systems(ecs::Update, ecs::Configs(mark("never"))
                                     .run_if(ecs::named("no", [] { return false; }))
                                     .run_if(ecs::named("counted", [&second] {
                                       ++second;
                                       return true;
                                     })));
  t.frame();
  t.frame();
  // The second condition is asked in both frames although the first is false each time. A
  // condition with state, such as a timer, therefore keeps up even while its system is held back.
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(t.lines().empty());
}

TEST(Conditions, MissingResourceCountsAsFalseAndTheHandlerHearsTheConditionName) {
  TestApp t;
  std::vector<std::string> reported;
  t.app.world().set_error_handler([&](std::string_view name, std::string_view message) {
    reported.push_back(fmt::format("{}: {}", name, message));
  });
  // Counter is never inserted in this test. The condition then counts as false and the error goes
  // to the handler under the condition's name, while the frame carries on.
  t.app.add_systems(ecs::Update, ecs::Configs(mark("guarded")).run_if(ecs::resource_changed<Counter>()));
  t.frame();
  EXPECT_TRUE(t.lines().empty());
  EXPECT_THAT(reported,
              ElementsAre(fmt::format("resource_changed<{}>: Resource does not exist", ecs::type_name<Counter>())));
}

TEST(Conditions, ResourceAndComponentConditions) {
  TestApp t;
  t.app.add_systems(ecs::Update,
                    ecs::chain(ecs::Configs(mark("exists")).run_if(ecs::resource_exists<Counter>()),
                               ecs::Configs(mark("absent")).run_if(ecs::not_(ecs::resource_exists<Counter>())),
                               ecs::Configs(mark("changed")).run_if(ecs::resource_exists_and_changed<Counter>()),
                               ecs::Configs(mark("added")).run_if(ecs::any_component_added<Item>()),
                               ecs::Configs(mark("with")).run_if(ecs::any_with_component<Item>())));
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("absent"));
  t.app.world().resource_mut<Probe>().lines.clear();
  // A resource or entity added between frames counts as new in the next frame.
  t.app.init_resource<Counter>();
  t.app.world().spawn(Item{});
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("exists", "changed", "added", "with"));
  t.app.world().resource_mut<Probe>().lines.clear();
  t.frame();
  // Nothing changed since the previous frame, so the conditions about changes and additions turn
  // false while those about existence still hold.
  EXPECT_THAT(t.lines(), ElementsAre("exists", "with"));
}

TEST(Chains, CommandsOfAChainedPredecessorAreVisibleToTheNextMember) {
  TestApp t;
  auto spawner = ecs::named("spawner", [](ecs::Commands cmd) { cmd.spawn(Item{}); });
  auto counter = ecs::named("counter", [](ecs::Query<ecs::Entity, ecs::With<Item>> items, ecs::ResMut<Probe> p) {
    p->lines.push_back(fmt::format("items {}", items.count()));
  });
  // A spawn through Commands is deferred. The chain makes it take effect before the next member
  // runs, so the counter finds the item in the same frame.
  t.app.add_systems(ecs::Update, ecs::chain(spawner, counter));
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("items 1"));
}

TEST(Stages, StartupRunsOnceBeforeTheOthersAndFrameCountWraps) {
  TestApp t;
  t.app.add_systems(ecs::Startup, mark("startup"));
  t.app.add_systems(ecs::First, mark("first"));
  t.app.add_systems(ecs::Last, mark("last"));
  // Starts at the largest value: the first frame wraps it to 0 and the second brings it to 1.
  t.app.world().resource_mut<ecs::FrameCount>().value = UINT32_MAX;
  t.frame();
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("startup", "first", "last", "first", "last"));
  EXPECT_EQ(t.app.world().resource<ecs::FrameCount>().value, 1U);
}

TEST(Stages, StagesCanBeCreatedAndTheMainOrderEdited) {
  TestApp t;
  enum class Extra : std::uint8_t { Between };
  // Adding a system is enough to create the stage, but it does not run until its label is in the
  // main order. The first frame therefore shows only "pre" and "update".
  t.app.add_systems(Extra::Between, mark("between"));
  t.app.add_systems(ecs::PreUpdate, mark("pre"));
  t.app.add_systems(ecs::Update, mark("update"));
  t.frame();
  auto& order = t.app.main_order();
  // The main order is an ordinary list of labels edited in place. The new one goes just before
  // Update, and edits take effect with the next frame.
  order.insert(std::ranges::find(order, ecs::Label(ecs::Update)), ecs::Label(Extra::Between));
  std::erase(order, ecs::Label(ecs::PreUpdate));
  t.frame();
  EXPECT_THAT(t.lines(), ElementsAre("pre", "update", "between", "update"));
}

TEST(Trace, RecordsRanAndBothKindsOfSkip) {
  TestApp t;
  // The chain only orders its members: "on" still runs although both systems before it are
  // skipped. "single" asks for exactly one Item and there is none, so its parameter cannot be
  // filled.
  t.app.add_systems(ecs::Update, ecs::chain(ecs::Configs(mark("off")).run_if(ecs::named("no", [] { return false; })),
                                            ecs::named("single", [](ecs::Single<const Item&>) {}), mark("on")));
  t.frame();
  std::vector<std::string> rows;
  for (const auto& e : t.app.world().trace().entries()) {
    if (e.stage == "Update")
      rows.push_back(fmt::format("{} {} {} {}", e.frame, e.system, ecs::outcome_name(e.outcome), e.detail));
  }
  // An empty detail leaves a trailing space in the row, which belongs to the expected text.
  EXPECT_THAT(rows, ElementsAre("0 off skipped by condition ", "0 single skipped by parameter No matching entities",
                                "0 on ran "));
}

TEST(Trace, ObserversAreRecordedAndABuildRecordsTheLayout) {
  TestApp t;
  t.app.configure_sets(ecs::Update, ecs::chain(Phase::Early, Phase::Late));
  // Middle is nested in Late, so its members also follow Early. That is why "a" and "b" list both
  // sets below, and why "c" comes first although it was registered after them.
  t.app.configure_sets(ecs::Update, ecs::Configs(Phase::Middle).in_set(Phase::Late));
  const auto yes = [](std::string name) { return ecs::named(std::move(name), [] { return true; }); };
  t.app.add_systems(ecs::Update, ecs::chain(mark("a"), ecs::Configs(mark("b")).run_if(yes("own")))
                                     .run_if(yes("group"))
                                     .in_set(Phase::Middle));
  t.app.add_systems(ecs::Update, ecs::Configs(mark("c")).in_set(Phase::Early));
  t.app.add_systems(ecs::Update, mark("d"));
  t.app.add_observer(ecs::named("added", [](ecs::Trigger<ecs::Add<Item>>) {}));
  t.frame();
  std::vector<std::string> rows;
  for (const auto& e : t.app.world().trace().entries()) {
    if (e.stage == "Update build") rows.push_back(fmt::format("{}: {}", e.system, e.detail));
  }
  // Each row gives the sets, then the conditions inherited from the group, then the system's own.
  // "group" covers both chain members, while "own" belongs to "b" alone.
  EXPECT_THAT(rows, ElementsAre("c: Early |  | ", "a: Middle,Late | group | ", "b: Middle,Late | group | own",
                                "d:  |  | "));
  // Drops the rows of the frame, so the single entry counted below can only come from the spawn.
  // The observer runs during the spawn itself, without another frame.
  t.app.world().trace().clear();
  t.app.world().spawn(Item{});
  ASSERT_EQ(t.app.world().trace().entries().size(), 1u);
  EXPECT_EQ(t.app.world().trace().entries()[0].stage, "observer");
  EXPECT_EQ(t.app.world().trace().entries()[0].system, "added");
}

// ---- Plugins, runner and exit --------------------------------------------------------

struct SlowPlugin : ecs::Plugin {
  // Both records are shared pointers, so a copy of the plugin writes to the same ones and the test
  // can watch them from outside.
  std::shared_ptr<int> polls = std::make_shared<int>(0);
  std::shared_ptr<std::vector<std::string>> steps = std::make_shared<std::vector<std::string>>();
  void build(ecs::App&) override { steps->push_back("build"); }
  // Counts its own calls and turns true on the third, standing in for a plugin that needs time to
  // get ready.
  bool ready(ecs::App&) override { return ++*polls >= 3; }
  void finish(ecs::App&) override { steps->push_back("finish"); }
  void cleanup(ecs::App&) override { steps->push_back("cleanup"); }
};

TEST(Plugins, LifecycleStatesAndOneFinishAndCleanup) {
  ecs::App app;
  SlowPlugin plugin;
  auto steps = plugin.steps;
  app.add_plugins(plugin);
  EXPECT_THAT(*steps, ElementsAre("build")) << "build runs when the plugin is added";
  // Each query of the state polls the plugin once, so the three checks are steps of the test:
  // false, false, then true. An extra query here would shift the result.
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Adding);
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Adding);
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Ready);
  app.finish();
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Finished);
  app.cleanup();
  // Repeating both calls changes nothing: the steps below hold each one once.
  app.finish();
  app.cleanup();
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Cleaned);
  EXPECT_THAT(*steps, ElementsAre("build", "finish", "cleanup"));
}

TEST(Runner, AnExitWrittenMidFrameEndsRunAfterThatFrameWithLastStillRunning) {
  TestApp t;
  t.app.add_plugins(ecs::ScheduleRunnerPlugin{});
  auto quitter = ecs::named(
      "quitter", [](ecs::Res<ecs::FrameCount> frame, ecs::MessageWriter<ecs::AppExit> exit, ecs::ResMut<Probe> p) {
        p->lines.push_back(fmt::format("update {}", frame->value));
        // Written in the third frame, as the count starts at 0. The frame is still completed, so
        // "last" follows "update 2".
        if (frame->value == 2) exit.write(ecs::AppExit::success());
      });
  t.app.add_systems(ecs::Update, quitter);
  t.app.add_systems(ecs::Last, mark("last"));
  // The runner owns the app; what it saw is returned through the exit and a shared probe.
  auto seen = std::make_shared<std::vector<std::string>>();
  // Registered after the "last" marker, so within the stage it copies the lines once that marker
  // has been added.
  t.app.add_systems(ecs::Last, ecs::named("copy", [seen](ecs::Res<Probe> p) { *seen = p->lines; }));
  ecs::AppExit exit = t.app.run();
  EXPECT_TRUE(exit.is_success());
  EXPECT_THAT(*seen, ElementsAre("update 0", "last", "update 1", "last", "update 2", "last"));
}

TEST(Runner, AnErrorExitBeatsASuccessExit) {
  struct Case {
    std::vector<ecs::AppExit> written;
    std::optional<ecs::AppExit> expected;
  };
  // The first error wins over any success and over later errors, wherever it stands: error 4,
  // error 5 and a success give error 4. An error with code 0 is turned into code 1, so it cannot
  // pass for a success.
  const Case cases[] = {
      {{}, std::nullopt},
      {{ecs::AppExit::success()}, ecs::AppExit::success()},
      {{ecs::AppExit::success(), ecs::AppExit::error(3)}, ecs::AppExit::error(3)},
      {{ecs::AppExit::error(4), ecs::AppExit::error(5), ecs::AppExit::success()}, ecs::AppExit::error(4)},
      {{ecs::AppExit::error(0)}, ecs::AppExit::error(1)},
  };
  for (const Case& c : cases) {
    // A new app for each case, so no exit message carries over from the one before.
    ecs::App app;
    app.add_systems(ecs::Update, ecs::named("writer", [&c](ecs::MessageWriter<ecs::AppExit> w) {
                      for (ecs::AppExit e : c.written) w.write(e);
                    }));
    app.update();
    EXPECT_EQ(app.should_exit(), c.expected);
  }
}

TEST(Runner, NoExitRequestedUntilTheExitMessageIsWrittenAndWhileItIsHeld) {
  TestApp t;
  // First runs ahead of Update, so the pump still runs in frame 1, where the exit is written only
  // later. Frame 2 is the one it misses.
  t.app.add_systems(ecs::First, ecs::Configs(mark("pump")).run_if(ecs::no_exit_requested()));
  t.app.add_systems(ecs::Update,
                    ecs::named("quit", [](ecs::Res<ecs::FrameCount> f, ecs::MessageWriter<ecs::AppExit> w) {
                      if (f->value == 1) w.write(ecs::AppExit::success());
                    }));
  std::vector<bool> exit_after;
  for (int i = 0; i < 4; ++i) {
    t.frame();
    exit_after.push_back(t.app.should_exit().has_value());
  }
  std::vector<std::uint64_t> pumped;
  for (const auto& e : t.app.world().trace().of("pump")) {
    // The trace also lists the frames in which the condition held the pump back, so only actual
    // runs are collected.
    if (e.outcome == ecs::TraceOutcome::Ran) pumped.push_back(e.frame);
  }
  // Written in frame 1, readable in frames 1 and 2; gone by frame 3.
  EXPECT_THAT(pumped, ElementsAre(0U, 1U, 3U));
  EXPECT_THAT(exit_after, ElementsAre(false, true, true, false));
}

// The program's placement: a pump between the message update and the time update.
TEST(RuntimeSets, APumpBetweenMessageAndTimeUpdatesIsPartOfTheFrameDelta) {
  TestApp t;
  t.app.add_message<int>();
  // The captured clock is a copy that shares its time with the app's, so advancing it inside the
  // system moves the frame's time.
  auto pump = ecs::named("pump", [clock = t.clock](ecs::MessageWriter<int> w) mutable {
    clock.advance(Duration::millis(7));  // the pump's wait
    w.write(1);
  });
  t.app.add_systems(ecs::First,
                    ecs::Configs(pump).after(ecs::RuntimeSet::MessageUpdate).before(ecs::RuntimeSet::TimeUpdate));
  t.app.add_systems(ecs::Update,
                    ecs::named("reader", [](ecs::MessageReader<int> r, ecs::Res<ecs::Time> time, ecs::ResMut<Probe> p) {
                      p->lines.push_back(fmt::format("{} {}", r.read().size(), time->delta().as_nanos()));
                    }));
  t.frame();
  t.frame(Duration::millis(10));
  // The second frame's delta is 10 ms before the frame plus 7 ms in the pump, 17 ms in all. The
  // first delta stays zero despite the pump's wait, and each message is read in the frame that
  // wrote it.
  EXPECT_THAT(t.lines(), ElementsAre("1 0", "1 17000000"));
}

}  // namespace app_test
}  // namespace
