// The event pump in the assembled app: wait bounds, drain budgets, coalescing and exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/resources.h"
#include "src/ecs/sets.h"
#include "src/ecs/systems.h"
#include "src/manager/enhanced_ui.h"
#include "src/platform/application.h"
#include "src/platform/input.h"
#include "src/util/ax_ui_wrapper.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "sys/threads.h"
#include "tests/support/harness.h"

namespace {
namespace pump_events_test {

using namespace lumvik;
using lumvik::test::Harness;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The wait of each of the next `n` frames, in milliseconds of the uptime clock.
std::vector<std::int64_t> frame_waits(Harness& h, int n) {
  std::vector<std::int64_t> waits;
  for (int i = 0; i < n; ++i) {
    // The wait is read as the clock's advance across one whole frame. The division drops fractions
    // of a millisecond.
    const auto before = h.now();
    h.frame();
    waits.push_back((h.now() - before).as_nanos() / 1'000'000);
  }
  return waits;
}

// A settled harness that has just taken one event.
Harness after_one_event() {
  auto h = Harness::start();
  // Lets the startup work finish first. The event then resets the growing wait, so measurements
  // from here start at 2 ms.
  h.settle();
  h.send(Event{Event::SpaceChanged{}});
  h.frame();
  return h;
}

TEST(PumpEvents, IdleWaitsGrowByHalfUpToTheirCap) {
  struct Row {
    const char* what;
    bool low_power;
    bool moving;
    std::vector<std::int64_t> waits;
  };
  // Each bound is one and a half times the last, rounded down to whole milliseconds: 9 gives 13,
  // 13 gives 19. The cap then cuts in: 474 would give 711, which stays in low power but becomes
  // 500 when idle, and while something moves 13 goes to 16 instead of 19.
  const std::vector<Row> rows = {
      {"idle", false, false, {2, 3, 4, 6, 9, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 500, 500}},
      {"low power", true, false, {2,  3,   4,   6,   9,   13,  19,   28,   42,   63,
                                  94, 141, 211, 316, 474, 711, 1066, 1599, 2000, 2000}},
      {"moving", false, true, {2, 3, 4, 6, 9, 13, 16, 16, 16}},
  };
  for (const Row& row : rows) {
    auto h = after_one_event();
    h.world().resource_mut<LowPowerMode>().value = row.low_power;
    // The simulated system is set to match the resource, because the app also polls the system for
    // this value and a poll during the run must not change it back.
    sys::sim::set_low_power(row.low_power);
    if (row.moving) {
      h.world().spawn(RepositionMarker{10, 10});
      // Without an active display nothing paces the frames: the bound alone shows.
      std::vector<ecs::Entity> active;
      for (ecs::Entity entity : h.world().query<ecs::Entity, ecs::With<ActiveDisplayMarker>>()) active.push_back(entity);
      // Done in a second pass over the collected entities, since removing a component while the
      // query is being walked would change what the query is walking over.
      for (const ecs::Entity entity : active) h.world().remove<ActiveDisplayMarker>(entity);
    }
    EXPECT_THAT(frame_waits(h, static_cast<int>(row.waits.size())), ElementsAreArray(row.waits)) << row.what;
  }
}

// The queued operation is never confirmed, so the queue stays occupied for the whole run. The
// growth is the same as when idle up to 42; the next step would be 63 and is held at 50.
TEST(PumpEvents, PendingDesktopOperationsBoundTheWaitTo50Ms) {
  auto h = after_one_event();
  PendingDesktopOps ops;
  ops.queue.emplace_back("never confirmed", DesktopOpCheck{DesktopOpCheck::DesktopPresent{0}}, std::nullopt, true);
  h.world().insert_resource(std::move(ops));
  EXPECT_THAT(frame_waits(h, 14), ElementsAre(2, 3, 4, 6, 9, 13, 19, 28, 42, 50, 50, 50, 50, 50));
}

TEST(PumpEvents, AScheduledEnhancedUiSwitchBackBoundsTheWait) {
  auto h = after_one_event();
  // An application whose switch-back is due in 120 ms, as the guard leaves it.
  const pid_t pid = *sys::sim::pid_of("Notes");
  auto record = manager::enhanced_ui_record(pid);
  auto app = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(pid));
  ASSERT_TRUE(app.has_value());
  // The first eight waits add up to 84 ms, which leaves 36 of the 120. That is less than the 42
  // due next, so the ninth wait is 36.
  record->deferred_restore =
      manager::DeferredRestore{sys::uptime_nanoseconds() + 120'000'000, manager::RestoreAction{*app, pid, 0}};
  // The waits grow as usual until the switch-back is nearer; the frame in which it is due
  // polls after a millisecond and runs it, and the waits grow again.
  EXPECT_THAT(frame_waits(h, 11), ElementsAre(2, 3, 4, 6, 9, 13, 19, 28, 36, 1, 2));
  {
    // The inner block releases the lock before the next frames run; held any longer, it would make
    // the record look busy to the pump.
    std::lock_guard lock(record->mutex);
    EXPECT_FALSE(record->deferred_restore.has_value());
    // Due at once, so that from here on only the lock can hold it back.
    record->deferred_restore = manager::DeferredRestore{sys::uptime_nanoseconds(), manager::RestoreAction{*app, pid, 0}};
  }
  // A record busy right now is skipped, by the pump and by the switch-back: the waits grow
  // and the switch-back waits for a frame in which the record is free (each frame waits the
  // bound its predecessor's pump computed).
  {
    std::lock_guard busy(record->mutex);
    // The waits go on growing from the 2 measured last, although the switch-back is already due: a
    // busy record does not shorten the bound.
    EXPECT_THAT(frame_waits(h, 2), ElementsAre(3, 4));
  }
  // The 6 still comes from the last frame that found the record busy. With the lock free the due
  // switch-back brings the wait down to 1, and after it has run the growth starts again at 2.
  EXPECT_THAT(frame_waits(h, 3), ElementsAre(6, 1, 2));
  std::lock_guard lock(record->mutex);
  EXPECT_FALSE(record->deferred_restore.has_value());
}

// One frame takes at most 256 events. The ids show that the cut keeps the order: 0 to 255 arrive
// first, and 256 to 299, which are 44 events, in the next frame.
TEST(PumpEvents, ThreeHundredEventsTake256ThenTheRestAfterAOneMillisecondWait) {
  auto h = Harness::start();
  h.settle();
  // Empties the record of events seen during startup, so that the counts below cover the 300 sent
  // here.
  h.take_events();
  for (std::uint32_t i = 0; i < 300; ++i) h.send(Event{Event::DisplayConfigured{i}});
  h.frame();
  const auto first = h.take_events();
  ASSERT_EQ(first.size(), 256u);
  EXPECT_EQ(first.front(), "DisplayConfigured { display_id: 0 }");
  EXPECT_EQ(first.back(), "DisplayConfigured { display_id: 255 }");
  auto traces = h.log().records(logging::Level::trace, "lumvik::ecs::systems");
  // The log target is shared with other systems, so only the pump's own messages are kept before
  // counting.
  std::erase_if(traces, [](const auto& record) { return !record.message.starts_with("pump_events"); });
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].message, "pump_events: yielding the frame with 256 events taken");
  // This call also runs the frame that takes the remaining events. Its wait is 1 ms because the
  // frame before stopped at its budget with events still queued.
  EXPECT_THAT(frame_waits(h, 1), ElementsAre(1));
  const auto rest = h.take_events();
  ASSERT_EQ(rest.size(), 44u);
  EXPECT_EQ(rest.back(), "DisplayConfigured { display_id: 299 }");
}

TEST(PumpEvents, RunsOfMouseMovesCollapseIntoTheirLast) {
  auto h = Harness::start();
  h.settle();
  h.take_events();
  auto move = [](double x) { return Event{Event::MouseMoved{{x, 0}, {}}}; };
  for (double x = 1; x <= 10; ++x) h.send(move(x));
  h.frame();
  EXPECT_THAT(h.take_events(), ElementsAre(HasSubstr("x: 10.0")));
  // The moves to 1 and 2 form a run and leave only 2. SpaceChanged ends that run, so the move to 3
  // stays separate and behind it; merging across other events would change their order.
  h.send(move(1));
  h.send(move(2));
  h.send(Event{Event::SpaceChanged{}});
  h.send(move(3));
  h.frame();
  EXPECT_THAT(h.take_events(), ElementsAre(HasSubstr("x: 2.0"), "SpaceChanged", HasSubstr("x: 3.0")));
}

// Events on both sides of Exit are lost: the two queued before it are dropped along with the one
// after it, so no reader acts on a batch that ends the app.
TEST(PumpEvents, ExitMidBatchDeliversNothingAndEndsTheAppAfterThatFrame) {
  auto h = Harness::start();
  h.settle();
  h.take_events();
  h.send(Event{Event::SpaceChanged{}});
  h.send(Event{Event::ThemeChanged{}});
  h.send(Event{Event::Exit{}});
  h.send(Event{Event::SpaceChanged{}});
  h.frame();
  EXPECT_EQ(h.exit(), ecs::AppExit::success());
  EXPECT_TRUE(h.take_events().empty());
}

TEST(PumpEvents, AnAbsentInputHandlerIsReportedAtEveryTapCheck) {
  auto h = Harness::start();
  // Removed before the first frame, so the very first check already finds no handler.
  h.world().get_main_resource_mut<PlatformHandles>()->input_handler.reset();
  h.advance(ecs::Duration::seconds(61));
  const auto warnings = h.log().records(logging::Level::warn, "lumvik::ecs::systems");
  ASSERT_EQ(warnings.size(), 3u) << "at the first frame, after 30 s and after 60 s";
  EXPECT_EQ(warnings[0].message, "input tap not healthy (woke=false), recovery: Failed");
  // A wake is checked in the frame that takes it, without waiting for the next 30-second check,
  // and the message carries woke=true.
  h.send(Event{Event::SystemWoke{"woke"}});
  h.frame();
  const auto after = h.log().records(logging::Level::warn, "lumvik::ecs::systems");
  ASSERT_EQ(after.size(), 4u) << "a wake from sleep checks at once";
  EXPECT_EQ(after[3].message, "input tap not healthy (woke=true), recovery: Failed");
}

TEST(PumpEvents, LowPowerModeIsFirstPolledAMinuteAfterStart) {
  auto h = Harness::start();
  // Switched on from the start, so the value still being false after 59 s can only mean that no
  // poll has taken place. Two seconds more pass the one-minute mark.
  sys::sim::set_low_power(true);
  h.advance(ecs::Duration::seconds(59));
  EXPECT_FALSE(h.world().resource<LowPowerMode>().value);
  h.advance(ecs::Duration::seconds(2));
  EXPECT_TRUE(h.world().resource<LowPowerMode>().value);
}

// An Update reader of InputEvent noting the frame and the frame's delta.
struct Heard {
  // The two lists are filled together, so an index refers to the same event in both.
  std::vector<std::uint64_t> frames;
  std::vector<ecs::Duration> deltas;
};

TEST(FrameSets, AnEventSentWhileThePumpWaitsReachesThisFramesReadersAndItsDelta) {
  auto h = Harness::start();
  h.settle();
  h.app().init_resource<Heard>();
  h.app().add_systems(
      ecs::Update, ecs::Configs(ecs::named("heard", [](ecs::MessageReader<InputEvent> input, ecs::Res<ecs::Time> time,
                                                       ecs::Res<ecs::FrameCount> count, ecs::ResMut<Heard> heard) {
                     for (const InputEvent& e : input.read()) {
                       (void)e;
                       heard->frames.push_back(count->value);
                       heard->deltas.push_back(time->delta());
                     }
                   })).in_set(UpdateSet::Input));
  // Growing from 2 ms, the waits need about 1.4 s to reach 474 and then the cap, so 3 s is enough
  // to have the long wait in place.
  h.advance(ecs::Duration::seconds(3));  // idle: the pump now waits 500 ms
  // Read between frames, this is the number that systems see during the next frame.
  const auto frame_before = h.world().resource<ecs::FrameCount>().value;
  auto sender = h.sender();
  auto producer = sys::spawn_thread("producer", [sender] {
    // Shorter than the 500 ms bound, so the event arrives while the pump is waiting and ends that
    // wait early.
    sys::sleep_for(std::chrono::milliseconds(100));
    (void)sender.send(Event{Event::MouseDown{{5, 5}, {}, MouseButton::Left}});
  });
  ASSERT_TRUE(producer.has_value());
  h.frame();
  producer->join();
  const Heard& heard = h.world().resource<Heard>();
  // A single entry with this number means that the event was not put off to the following frame.
  ASSERT_THAT(heard.frames, ElementsAre(frame_before)) << "heard in the frame whose pump took it";
  EXPECT_EQ(heard.deltas[0], ecs::Duration::millis(100)) << "the frame's delta holds the wait";
}

// Each probe is placed only in its set, with no ordering of its own, so the order seen in the
// trace comes from the sets and not from the order of adding.
TEST(FrameSets, ProbesAddedByPluginsInAnyOrderRunInTheSetsOrder) {
  auto h = Harness::start();
  std::vector<std::pair<ecs::Label, UpdateSet>> update = {
      {ecs::Update, UpdateSet::Housekeeping}, {ecs::Update, UpdateSet::Input}, {ecs::Update, UpdateSet::Layout},
      {ecs::Update, UpdateSet::Events},       {ecs::Update, UpdateSet::Focus}, {ecs::Update, UpdateSet::Workspace},
      {ecs::Update, UpdateSet::Spawn}};
  // Added in a scrambled order, each by its own "plugin".
  for (const auto& [stage, set] : update) {
    const std::string name = std::string("probe ") + std::string(ecs::Label(set).name());
    h.app().add_systems(stage, ecs::Configs(ecs::named(name, [] {})).in_set(set));
  }
  for (PresentSet set : {PresentSet::Ui, PresentSet::Bookkeeping, PresentSet::Animate}) {
    h.app().add_systems(ecs::PostUpdate,
                        ecs::Configs(ecs::named(std::string("probe ") + ecs::Label(set).name(), [] {})).in_set(set));
  }
  h.app().add_systems(ecs::PreUpdate, ecs::Configs(ecs::named("probe Dispatch", [] {})).in_set(DispatchSet::Dispatch));
  h.world().trace().enable();
  h.frame();
  // The frame counter has already moved past the frame just run, so its index is one less.
  const auto frame = h.app().frames() - 1;
  auto probes = [&](std::string_view stage) {
    std::vector<std::string> out;
    for (const auto& name : h.world().trace().ran(frame, stage)) {
      // Other systems run in these stages too. Only the probes and the two named systems are kept,
      // so adding an unrelated system does not break the comparison.
      if (name.rfind("probe ", 0) == 0 || name == "lumvik::route_events" || name == "lumvik::pump_events") {
        out.push_back(name);
      }
    }
    return out;
  };
  EXPECT_THAT(probes("PreUpdate"), ElementsAre("lumvik::route_events", "probe Dispatch"));
  EXPECT_THAT(probes("Update"), ElementsAre("probe Input", "probe Events", "probe Spawn", "probe Focus",
                                            "probe Workspace", "probe Layout", "probe Housekeeping"));
  EXPECT_THAT(probes("PostUpdate"), ElementsAre("probe Animate", "probe Ui", "probe Bookkeeping"));
  const auto first = h.world().trace().ran(frame, "First");
  // This stage is compared whole. The pump must come after the message queues are updated and
  // before the time is, since its wait would otherwise be missing from the frame's delta.
  EXPECT_THAT(first, ElementsAre(HasSubstr("update_message_queues"), "lumvik::pump_events", HasSubstr("update_time")));
}

}  // namespace pump_events_test
}  // namespace
