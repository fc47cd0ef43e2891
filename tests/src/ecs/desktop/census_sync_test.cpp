// The census refresh, the bridge probe and the reporting of bridged changes.
#include <gmock/gmock.h>

#include "tests/src/ecs/desktop/desktop_world.h"

namespace {
namespace census_sync_test {

using namespace desktop_world;
using logging::Level;
using Kind = BridgeError::Kind;

// A constant function pointer, so that it can be given to run as a template argument.
constexpr auto kSync = &sync_desktop_census;

// Carries the answer from the watching system out to the test, which cannot ask for change
// detection outside a system.
struct CensusChanged {
  bool changed = false;
};
void watch_census(ecs::Res<DesktopCensus> census, ecs::ResMut<CensusChanged> seen) {
  // Assigned and not accumulated, so the flag speaks for the latest run alone.
  seen->changed = census.is_changed();
}

class CensusSync : public DesktopWorldTest {
 protected:
  // The watching system takes this resource as a parameter, so it has to exist before the first
  // run.
  CensusSync() { world.init_resource<CensusChanged>(); }
  // Whether DesktopCensus changed since the last call.
  bool census_changed() {
    system<&watch_census>().run(world);
    return world.resource<CensusChanged>().changed;
  }
};

TEST_F(CensusSync, CensusEventsRefreshAndOtherEventsDoNot) {
  run<kSync>(ecs::Duration::zero(), {Event{Event::ProcessesLoaded{}}});
  EXPECT_EQ(census(), two_displays(1, 9));
  EXPECT_EQ(fake->count("display_spaces"), 1u);
  EXPECT_EQ(state().status, BridgeStatus::Available) << "the first good census probes";
  EXPECT_EQ(fake->count("copy_space_values 1"), 1u);

  struct Row {
    Event event;
    bool reads;
  };
  const std::vector<Row> rows = {
      {Event{Event::MouseMoved{}}, false},
      {Event{Event::SpaceMembershipChanged{}}, false},
      {Event{Event::DisplayMoved{}}, false},
      {Event{Event::SpaceCurrentChanged{2}}, true},
      {Event{Event::DisplayChanged{}}, true},
  };
  for (const Row& row : rows) {
    // Emptied for each row, so that a count of 1 or 0 belongs to that row's event.
    fake->calls.clear();
    run<kSync>(ecs::Duration::zero(), {row.event});
    EXPECT_EQ(fake->count("display_spaces"), row.reads ? 1u : 0u) << debug_string(row.event);
  }
  EXPECT_EQ(fake->count("copy_space_values"), 0u) << "the probe decided once";
}

TEST_F(CensusSync, AnEqualCensusIsNotStoredAgain) {
  run<kSync>(ecs::Duration::zero(), {Event{Event::ProcessesLoaded{}}});
  // Also uses up the change made by the first refresh; without this call the check after the
  // second run would still see it.
  ASSERT_TRUE(census_changed());
  // The fake still gives the same census, so this run does read it, finds it equal and leaves the
  // stored one unmarked.
  run<kSync>(ecs::Duration::zero(), {Event{Event::SpaceChanged{}}});
  EXPECT_FALSE(census_changed());
  fake->census = two_displays(2, 9);
  run<kSync>(ecs::Duration::zero(), {Event{Event::SpaceChanged{}}});
  EXPECT_TRUE(census_changed());
  EXPECT_EQ(census(), two_displays(2, 9));
}

TEST_F(CensusSync, AFailingReadIsRetriedThreeTimesThenWaitsForACensusEvent) {
  // The failure stays in place for the whole test, so the number of reads depends on the retry
  // limit alone.
  fake->census = std::unexpected(BridgeError{Kind::QueryFailed, "SLSCopyManagedDisplaySpaces returned null", false});
  run<kSync>(ecs::Duration::zero(), {Event{Event::ProcessesLoaded{}}});
  EXPECT_TRUE(capture.contains(Level::debug, kDesktopTarget,
                               "desktop census refresh skipped: query_failed: SLSCopyManagedDisplaySpaces returned "
                               "null (may_have_applied=false)"));
  // Five runs without events, two more than the retries allowed: 1 read for the event plus 3
  // retries make 4, and the last two runs read nothing.
  for (int i = 0; i < 5; ++i) run<kSync>();
  EXPECT_EQ(fake->count("display_spaces"), 4u) << "the event's read and exactly three retries";
  // A new census event restores the full allowance: another 1 + 3 reads bring the total to 8.
  run<kSync>(ecs::Duration::zero(), {Event{Event::DisplayAdded{2}}});
  for (int i = 0; i < 5; ++i) run<kSync>();
  EXPECT_EQ(fake->count("display_spaces"), 8u);
  EXPECT_TRUE(census().empty());
}

TEST_F(CensusSync, ProbeOutcomes) {
  struct Row {
    // Three kinds of answer: true for accepted, false for rejected, and an error when the probe
    // could not tell. The error's kind then decides between trying again later and giving up on
    // probing.
    manager::spaces::BridgeResult<bool> answer;
    BridgeStatus status;
    std::string log;
  };
  const std::vector<Row> rows = {
      {true, BridgeStatus::Available, "WMBridge probe succeeded on space 1"},
      {false, BridgeStatus::Disabled,
       "native macOS Desktop controls disabled: WindowManager rejected bridged Space probe (macOS 27.3+ requires "
       "private Apple entitlements). Read-only Desktop queries and Lumvik virtual workspaces remain active."},
      {std::unexpected(BridgeError{Kind::SessionLocked, "screen is locked", false}), BridgeStatus::Unprobed,
       "WMBridge probe deferred (session_locked: screen is locked (may_have_applied=false)); will retry when session "
       "is active"},
      {std::unexpected(BridgeError{Kind::Unsupported, "missing SkyLight class X", false}),
       BridgeStatus::Inconclusive,
       "WMBridge probe inconclusive (unsupported: missing SkyLight class X (may_have_applied=false)); falling back to "
       "runtime detection"},
  };
  for (const Row& row : rows) {
    // Both are put back, since a status decided by the previous row would keep this one from
    // probing.
    world.resource_mut<DesktopBridgeState>() = {};
    world.resource_mut<DesktopCensus>() = {};
    capture.clear();
    fake->copy_values = row.answer;
    run<kSync>(ecs::Duration::zero(), {Event{Event::ProcessesLoaded{}}});
    EXPECT_EQ(state().status, row.status) << row.log;
    // Only a rejection is logged as a warning. The last message is taken because others at the
    // same level may come before it.
    EXPECT_EQ(capture.messages(row.status == BridgeStatus::Disabled ? Level::warn : Level::debug).back(), row.log);
  }
  // A deferred probe runs again after the next refresh; nothing probes once a change was confirmed.
  fake->copy_values = true;
  run<kSync>(ecs::Duration::zero(), {Event{Event::SpaceChanged{}}});
  // The last row left Inconclusive. The fake would now accept, so a second probe would have turned
  // this into Available.
  EXPECT_EQ(state().status, BridgeStatus::Inconclusive) << "decided probes stay decided";
  world.resource_mut<DesktopBridgeState>() = {true, false, BridgeStatus::Available};
  fake->calls.clear();
  // A probe would now be rejected and change the status to Disabled, so both the call count and
  // the status would show it.
  fake->copy_values = false;
  run<kSync>(ecs::Duration::zero(), {Event{Event::SpaceChanged{}}});
  EXPECT_EQ(fake->count("copy_space_values"), 0u);
  EXPECT_EQ(state().status, BridgeStatus::Available);
}

TEST_F(CensusSync, TheProbeFallsBackToTheFirstDisplaysCurrentSpace) {
  // The current space, 6, is not the first in the list {5, 6}, so a probe of 6 shows that the
  // current one is chosen and not simply the first.
  fake->census = Census{fakes::census_display(1, "UUID-1", {5, 6}, 6, {5, 6})};
  run<kSync>(ecs::Duration::zero(), {Event{Event::ProcessesLoaded{}}});
  EXPECT_EQ(fake->count("copy_space_values 6"), 1u);
}

TEST_F(CensusSync, WithoutABridgeNothingIsRead) {
  world.remove_main_resource<DesktopBridgeBox>();
  run<kSync>(ecs::Duration::zero(), {Event{Event::ProcessesLoaded{}}});
  // Further runs without events, so that a retry left pending by the first would have its chance
  // to show.
  for (int i = 0; i < 4; ++i) run<kSync>();
  EXPECT_TRUE(census().empty());
  EXPECT_EQ(state().status, BridgeStatus::Unprobed);
}

// log_desktop_op_result: kind x may_have_applied x commands given.
TEST_F(CensusSync, OperationResultsTable) {
  struct Row {
    Kind kind;
    bool may_have_applied;
    // Whether the call is given Commands. With a null pointer the controls can still be disabled,
    // but no flash message is spawned.
    bool commands;
    bool disables;
    bool refreshes;
  };
  // Two independent rules: the Unsupported kind disables the controls whatever the flag says, and
  // may_have_applied alone asks for a fresh census. The second row, Unsupported with the flag set,
  // does both.
  const std::vector<Row> rows = {
      {Kind::Unsupported, false, true, true, false},  {Kind::Unsupported, true, false, true, true},
      {Kind::OperationFailed, true, true, false, true}, {Kind::OperationFailed, false, true, false, false},
      {Kind::SessionLocked, false, false, false, false},
  };
  for (const Row& row : rows) {
    world.resource_mut<DesktopBridgeState>() = {};
    fake->calls.clear();
    capture.clear();
    const BridgeError e{row.kind, "boom", row.may_have_applied};
    bool ok = true;
    world.run_system_once([&](ecs::ResMut<DesktopCensus> c, ecs::ResMut<DesktopBridgeState> s,
                              ecs::MainResMut<DesktopBridgeBox> bridge, ecs::Commands commands) {
      // Keeps the first call's result. Both calls share one system run, so the second already sees
      // the state the first has changed.
      ok = log_desktop_op_result("desktop move to 3", std::unexpected(e), **bridge, c, *s,
                                 row.commands ? &commands : nullptr);
      // A second failure of the same kind reports nothing more.
      log_desktop_op_result("desktop move to 3", std::unexpected(e), **bridge, c, *s,
                            row.commands ? &commands : nullptr);
    });
    EXPECT_FALSE(ok);
    const auto warns = capture.messages(Level::warn);
    if (row.disables) {
      EXPECT_EQ(state().status, BridgeStatus::Disabled);
      // Disabling makes the second call silent, so one warning is left; a failure that does not
      // disable is logged by both calls, giving two.
      ASSERT_EQ(warns.size(), 1u);
      EXPECT_EQ(warns[0], fmt::format("native macOS Desktop controls disabled: desktop move to 3: {}. Read-only "
                                      "Desktop queries and Lumvik virtual workspaces remain active.",
                                      e));
    } else {
      EXPECT_EQ(warns, std::vector<std::string>(2, fmt::format("desktop move to 3 failed: {}", e)));
    }
    // Stays false when no commands were given, so the notice does not count as shown while nothing
    // was displayed.
    EXPECT_EQ(state().notice_shown, row.disables && row.commands);
    // Entities are gathered first and despawned after the loop, because removing them would change
    // the storage the query is walking.
    std::vector<ecs::Entity> flashes;
    for (auto [entity, flash] : world.query<ecs::Entity, const FlashMessage&>()) {
      EXPECT_EQ(flash.text, "Native Desktop controls unavailable on this macOS");
      flashes.push_back(entity);
    }
    // The world is shared by the rows, and a message left here would be counted in the next one.
    for (ecs::Entity e : flashes) world.despawn(e);
    EXPECT_EQ(flashes.size(), row.disables && row.commands ? 1u : 0u);
    // Each call refreshes on its own, hence 2, even when the first has already disabled the
    // controls.
    EXPECT_EQ(fake->count("display_spaces"), row.refreshes ? 2u : 0u);
  }
  bool ok = false;
  world.run_system_once([&](ecs::ResMut<DesktopCensus> c, ecs::ResMut<DesktopBridgeState> s,
                            ecs::MainResMut<DesktopBridgeBox> bridge) {
    // An empty result is success: it returns true and needs no commands.
    ok = log_desktop_op_result("fine", {}, **bridge, c, *s, nullptr);
  });
  EXPECT_TRUE(ok);
}

}  // namespace census_sync_test
}  // namespace
