// The desktop commands over the scripted bridge: target resolution, the commands on Desktops,
// the window commands with their refusals, the strips and the focus that follow, pinned
// windows joining new Desktops and the desktop key of window rules.
#include <gmock/gmock.h>

#include <functional>

#include "src/ecs/desktop/commands.h"
#include "src/types/debug_text.h"
#include "tests/src/ecs/desktop/desktop_world.h"
#include "tests/support/config_text.h"

namespace {
namespace commands_test {

using namespace desktop_world;
using logging::Level;
using manager::spaces::CensusSpace;
using manager::spaces::SpaceKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Check = DesktopOpCheck;
using FollowUp = DesktopFollowUp;
using Kind = BridgeError::Kind;
using D = DesktopOperation;
using T = DesktopTarget;

// Desktop numbers count from one and skip fullscreen Spaces: over the Spaces 1, 2, 5, 3 with 5
// fullscreen, number(3) is Space 3, and number(0) resolves to nothing. With no display given, the
// number counts on the reference display handed to the resolver.
T number(std::uint32_t n, std::optional<std::uint32_t> display = std::nullopt) { return T{T::Number{n, display}}; }
T direction(Direction d, std::optional<std::uint32_t> display = std::nullopt) {
  return T{T::Direction{std::move(d), display}};
}
T space_id(std::uint64_t id) { return T{T::SpaceId{id}}; }

// Fixture for the command tests. A test sets up census, windows and strips, sends operations
// through desktop_command_system, then reads three traces: the bridge calls recorded by the fake,
// the queue of operations still to be confirmed, and the changes made to the world. The bridge
// starts out Available and confirmed, so commands are neither dropped as unavailable nor judged as
// a first attempt; the create test overrides that state to reach those paths.
class DesktopCommands : public DesktopWorldTest {
 protected:
  explicit DesktopCommands(std::string_view config_text = "") {
    world.insert_resource(test::config_of(config_text));
    world.init_resource<FocusHistory>();
    application = world.spawn(Application{fakes::FakeApplication::make(1)});
    use_census(fake->census.value());
    state().status = BridgeStatus::Available;
    state().confirmed = true;
  }

  // The census lives in two places, the fake bridge and the DesktopCensus resource, and both must
  // agree whichever one the code under test reads. The copy has to come before the move, or the
  // fake would receive an emptied census.
  void use_census(Census census) {
    fake->census = census;
    world.resource_mut<DesktopCensus>().displays = std::move(census);
  }
  // A window on `space`, `width` points wide, not in any strip yet.
  ecs::Entity win(WindowId id, SpaceId space = 1, std::int32_t width = 400) {
    const ecs::Entity e = world.spawn(Window{fakes::FakeWindow::make(id)}, ecs::ChildOf{application}, Position{},
                                      Bounds{width, 300}, LayoutPosition{}, WidthRatio{});
    // This entry is the Space membership the bridge reports for the window. Without one the
    // membership query fails with query_failed, which some tests bring about on purpose by erasing
    // it.
    fake->window_spaces[id] = {space};
    return e;
  }
  // Spawns one strip for a Space. Several rows may share a Space and are told apart by their
  // index, so the index and not the order of spawning gives their order. The strip becomes a child
  // of display1 unless another display entity is passed.
  ecs::Entity row(SpaceId space, std::uint32_t index, std::vector<Column> columns, bool active = false,
                  Position origin = {}, std::optional<ecs::Entity> display = std::nullopt) {
    LayoutStrip s;
    s.id = space;
    s.virtual_index = index;
    s.columns.assign(columns.begin(), columns.end());
    const ecs::Entity e = world.spawn(std::move(s), origin, ecs::ChildOf{display.value_or(display1)});
    if (active) world.insert(e, ActiveWorkspaceMarker{});
    return e;
  }
  static std::vector<Column> singles(std::initializer_list<ecs::Entity> windows) {
    std::vector<Column> out;
    for (ecs::Entity w : windows) out.push_back(Column::single(w));
    return out;
  }
  // Only adds the marker to this entity and takes it from no other, so a test that changes the
  // focused window has to deal with the earlier holder itself.
  void focus(ecs::Entity e) { world.insert(e, FocusedMarker{}); }
  void command(D op) { commands({std::move(op)}); }
  // Hands all operations to a single run of the system as events, in order and with no time
  // passing. Later operations therefore meet the queue as the earlier ones left it, which the
  // quick focus test depends on.
  void commands(std::vector<D> ops) {
    std::vector<Event> events;
    for (D& op : ops) events.push_back(Event{Event::Command{Command{Command::Desktop{std::move(op)}}}});
    run<&desktop_command_system>(ecs::Duration::zero(), std::move(events));
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const PendingDesktopOp& op : ops().queue) out.push_back(op.label);
    return out;
  }
  // The bridged changes asked for, without the queries.
  std::vector<std::string> changes() {
    // Filters by the start of the recorded call, so "move_windows" also catches
    // "move_windows_to_space". No prefix here begins another one, so a call is listed once at
    // most. A new kind of change must be added to the list, otherwise the tests that expect no
    // changes would pass without noticing it.
    std::vector<std::string> out;
    for (const std::string& call : fake->calls) {
      for (std::string_view prefix : {"show_space", "create_space", "destroy_space", "move_windows", "add_windows",
                                      "assign_process", "move_space"}) {
        if (call.starts_with(prefix)) out.push_back(call);
      }
    }
    return out;
  }
  std::size_t flashes() {
    std::size_t n = 0;
    // The comparison yields a bool that is added as 0 or 1, so flashes with another text do not
    // count.
    for (const FlashMessage& flash : world.query<const FlashMessage&>()) n += flash.text == kDesktopUnavailableText;
    return n;
  }
  std::vector<ecs::Entity> heads(ecs::Entity strip) { return world.get<LayoutStrip>(strip)->column_heads(); }
  // Returns the first strip found for the Space, in whatever order the query yields them. It gives
  // a definite answer only where the Space has a single row; tests with several rows keep the
  // entities instead.
  std::optional<ecs::Entity> strip_on(SpaceId space) {
    for (auto [e, s] : world.query<ecs::Entity, const LayoutStrip&>()) {
      if (s.id == space) return e;
    }
    return std::nullopt;
  }
  manager::spaces::DesktopBridge& bridge() { return **world.get_main_resource_mut<DesktopBridgeBox>(); }
  // The fixed message "x" shows up again in the expected log lines, as in "operation_failed: x
  // (may_have_applied=true)".
  static BridgeError failure(Kind kind, bool may_have_applied = false) { return BridgeError{kind, "x", may_have_applied}; }

  ecs::Entity application;
};

// ---- targets -----------------------------------------------------------------------------

TEST(DesktopTargets, ResolveOverACensusWithFullscreenSpaces) {
  // Four displays cover the shapes that matter: a fullscreen Space between Desktops, a single
  // Space with no neighbours, a current Space of 0 that matches none in the list, and a fullscreen
  // Space at the end. The resolver is always asked from display 1.
  Census census{fakes::census_display(1, "UUID-1", {1, 2, 5, 3}, 2, {5}), fakes::census_display(2, "UUID-2", {9}, 9),
                fakes::census_display(3, "UUID-3", {20, 21}, 0), fakes::census_display(4, "UUID-4", {30, 31}, 30, {31})};
  // any_kind decides whether directions may land on a fullscreen Space. From Space 2 in 1, 2, 5,
  // 3, east gives 5 with it, while south gives 3 without it. An explicit Space id ignores the
  // flag: id 5 resolves even when it is false.
  struct Case {
    T target;
    bool any_kind;
    std::optional<SpaceId> expected;
  };
  const Direction east{Direction::East{}}, west{Direction::West{}}, south{Direction::South{}}, north{Direction::North{}};
  // Nth counts from zero where number() counts from one, so Nth{2} and number(3) both mean Space
  // 3. The huge Nth value has to end as not found and must not wrap round to a valid position. An
  // id is looked up across displays: 9 is found on display 2 although the reference is display 1.
  const Case cases[] = {
      {direction(east), true, 5},
      {direction(south), false, 3},
      {direction(west), true, 1},
      {direction(north), false, 1},
      {direction(east, 2), true, std::nullopt},  // no wrap-around
      {direction(west, 2), false, std::nullopt},
      {direction(east, 3), true, std::nullopt},  // no current Space
      {direction(east, 7), true, std::nullopt},  // unknown display
      {direction(Direction{Direction::First{}}), true, 1},
      {direction(Direction{Direction::Last{}}), true, 3},
      {direction(Direction{Direction::Last{}}, 4), true, 31},
      {direction(Direction{Direction::Last{}}, 4), false, 30},  // the reference itself
      {direction(Direction{Direction::Nth{0}}), false, 1},
      {direction(Direction{Direction::Nth{2}}), true, 3},  // numbers skip the fullscreen Space
      {direction(Direction{Direction::Nth{4294967295ULL}}), true, std::nullopt},
      {number(0), false, std::nullopt},
      {number(3), false, 3},
      {number(1, 2), false, 9},
      {number(1, 7), false, std::nullopt},
      {space_id(0), true, std::nullopt},
      {space_id(5), false, 5},
      {space_id(9), false, 9},
  };
  for (const Case& c : cases) {
    // The result is reduced to its Space id, so one comparison covers both a wrong Space and a
    // target that should not have resolved at all.
    const auto got = resolve_desktop_target(census, 1, c.target, c.any_kind);
    EXPECT_EQ(got ? std::optional<SpaceId>(got->space_id) : std::nullopt, c.expected)
        << debug_string(c.target) << " any_kind=" << c.any_kind;
  }
}

TEST(DesktopTargets, ReorderTargetRefusals) {
  Census mismatched{fakes::census_display(1, "UUID-1", {1, 2}, 1)};
  // The Space now names a display that the census does not list, although it sits in the list of
  // display 1. The refusal quotes display 8, which shows that the check follows the display id
  // stored in the Space.
  mismatched[0].spaces[1].display_id = 8;
  struct Case {
    Census census;
    T target;
    std::string expected;
  };
  const Case cases[] = {
      {{fakes::census_display(1, "UUID-1", {1, 2}, 1)}, number(9),
       fmt::format("target {} out of range or not found", debug_string(number(9)))},
      {mismatched, space_id(2), "display 8 missing from census"},
      {{fakes::census_display(1, "UUID-1", {1, 2, 5}, 1, {5})}, number(2),
       "display 1 contains fullscreen Spaces; desktop reorder/swap unsupported"},
      {{fakes::census_display(1, "UUID-1", {1, 2}, 42)}, number(2), "active space 42 missing on display 1"},
  };
  for (const Case& c : cases) {
    auto plan = check_reorder_target(c.target, c.census, 1);
    // Has to stop the test, because reading the error of an expected that holds a value is
    // undefined.
    ASSERT_FALSE(plan.has_value()) << c.expected;
    EXPECT_EQ(plan.error(), c.expected);
  }
  // Both indexes in the plan count from zero: the active Space 3 is at index 2, and Desktop number
  // 2 is at index 1.
  auto plan = check_reorder_target(number(2), {fakes::census_display(1, "UUID-1", {1, 2, 3}, 3)}, 1);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->current_index, 2u);
  EXPECT_EQ(plan->target_index, 1u);
}

TEST_F(DesktopCommands, FocusEastSelectsAFullscreenSpaceWhileMoveEastSkipsIt) {
  // The current Space is 2 and its eastern neighbour 5 is fullscreen. The focus command may show
  // 5, but a window can only be sent to a Desktop, so the move goes on to 3. The move still starts
  // from 2 although the activation of 5 is pending, because the census has not changed yet.
  use_census({fakes::census_display(1, "UUID-1", {1, 2, 5, 3}, 2, {5})});
  const ecs::Entity w = win(7, 2);
  row(2, 0, singles({w}), true);
  focus(w);
  command(D{D::Focus{direction(Direction{Direction::East{}})}});
  command(D{D::MoveWindow{direction(Direction{Direction::East{}}), MoveFocus::Stay}});
  // The list after the shown Space holds the other Spaces of that display, here 1, 2 and 3.
  EXPECT_THAT(changes(), ElementsAre("show_space UUID-1 5 [1,2,3]", "move_windows_to_space [7] 3"));
  EXPECT_THAT(labels(), ElementsAre("activate space 5", "send windows [7] to 3"));
}

TEST_F(DesktopCommands, QuickFocusCommandsLeaveOneActivationPerDisplay) {
  use_census({fakes::census_display(1, "UUID-1", {1, 2, 3}, 1), fakes::census_display(2, "UUID-2", {9, 10}, 10)});
  // A pending activation on display 2. It must survive the two focus commands on display 1, which
  // shows that replacing works per display and does not empty the whole queue.
  add_op("activate space 9", Check{Check::SpaceActive{9}}, FollowUp{FollowUp::SettleOnSpace{9, std::nullopt}});
  commands({D{D::Focus{number(2)}}, D{D::Focus{number(3)}}});
  EXPECT_THAT(labels(), ElementsAre("activate space 9", "activate space 3"));
  // Both requests still reach the bridge; only the pending entry of the first is dropped.
  // Otherwise the queue would go on waiting for Space 2 after Space 3 had been asked for.
  EXPECT_THAT(changes(), ElementsAre("show_space UUID-1 2 [1,3]", "show_space UUID-1 3 [1,2]"));
}

// ---- reorder and swap ----------------------------------------------------------------------

TEST_F(DesktopCommands, ReorderAndSwapOrders) {
  use_census({fakes::census_display(1, "UUID-1", {10, 11, 12, 13}, 10)});
  // Desktop 3 is Space 12 at index 2, and the current Space 10 is at index 0. Taking 10 out and
  // putting it in at index 2 gives 11, 12, 10, 13. Space 12 must then go to index 0, which gives
  // 12, 11, 10, 13 and completes the swap.
  command(D{D::Swap{number(3)}});
  ASSERT_EQ(ops().queue.size(), 1u);
  EXPECT_THAT(changes(), ElementsAre("move_space_to_display_index 10 UUID-1 2"));
  // Refers into the queue, as do the references taken from it below, so none of them may be read
  // once the queue is cleared.
  const PendingDesktopOp& apart = ops().queue.front();
  EXPECT_EQ(apart.label, "swap desktop step 1 (10 -> 2)");
  const auto& order = std::get<Check::DisplayOrder>(apart.check.value);
  EXPECT_THAT(order.order, ElementsAre(11, 12, 10, 13));
  EXPECT_EQ(order.active, 10u);
  ASSERT_TRUE(apart.follow_up.has_value());
  // The second move is not sent along with the first. It is stored as the follow-up with its
  // target order, Space, index and display, so that it can be issued without planning the swap
  // again.
  const auto& second = std::get<FollowUp::SwapSecondStep>(apart.follow_up->value);
  EXPECT_THAT(second.order, ElementsAre(12, 11, 10, 13));
  EXPECT_EQ(second.space, 12u);
  EXPECT_EQ(second.index, 0u);
  EXPECT_EQ(second.display_identifier, "UUID-1");

  ops().queue.clear();
  fake->calls.clear();
  command(D{D::Swap{number(2)}});
  ASSERT_EQ(ops().queue.size(), 1u);
  EXPECT_THAT(changes(), ElementsAre("move_space_to_display_index 10 UUID-1 1"));
  EXPECT_FALSE(ops().queue.front().follow_up.has_value()) << "neighbours need one move";
  EXPECT_THAT(std::get<Check::DisplayOrder>(ops().queue.front().check.value).order, ElementsAre(11, 10, 12, 13));

  ops().queue.clear();
  fake->calls.clear();
  // The same target as the first swap and the same single move, but a reorder is complete at that
  // point: the Desktops in between shift one place and no second step exists.
  command(D{D::Reorder{number(3)}});
  EXPECT_THAT(changes(), ElementsAre("move_space_to_display_index 10 UUID-1 2"));
  EXPECT_THAT(labels(), ElementsAre("reorder desktop 10 to index 2"));
  EXPECT_THAT(std::get<Check::DisplayOrder>(ops().queue.front().check.value).order, ElementsAre(11, 12, 10, 13));

  ops().queue.clear();
  fake->calls.clear();
  // Desktop 1 is the current Space 10 itself. Neither operation may send a call or leave a pending
  // entry, since there would be no change to confirm.
  commands({D{D::Swap{number(1)}}, D{D::Reorder{number(1)}}});
  EXPECT_TRUE(changes().empty()) << "the current Desktop as target does nothing";
  EXPECT_TRUE(ops().queue.empty());
}

// ---- create --------------------------------------------------------------------------------

TEST_F(DesktopCommands, ACreateRefusedBeforeAnyConfirmationDisablesOnlyBelowSixteenDesktops) {
  // The same refusal is played twice, with only the number of Desktops different. With 3 it counts
  // as a sign that the bridge does not work here; with 16 it is an ordinary failure of that one
  // command.
  for (std::size_t count : {3u, 16u}) {
    SCOPED_TRACE(count);
    std::vector<SpaceId> spaces;
    for (std::size_t i = 1; i <= count; ++i) spaces.push_back(i);
    use_census({fakes::census_display(1, "UUID-1", spaces, 1)});
    // Replaces the fixture's confirmed state, and also undoes the Disabled status that the first
    // pass leaves behind. Without it the second pass would ignore the command instead of trying
    // it.
    state() = DesktopBridgeState{false, false, BridgeStatus::Available};
    ops().queue.clear();
    capture.clear();
    // An unrelated operation that is already waiting. It tells the two outcomes apart: disabling
    // the bridge clears the whole queue, while a plain failure leaves this entry alone.
    add_op("older", Check{Check::DesktopPresent{1}});
    fake->change_results = {std::unexpected(failure(Kind::OperationFailed, true))};
    command(D{D::Create{true}});
    if (count == 3) {
      EXPECT_EQ(state().status, BridgeStatus::Disabled);
      EXPECT_TRUE(ops().queue.empty());
      EXPECT_THAT(capture.messages(Level::warn),
                  ElementsAre("native macOS Desktop controls disabled: desktop create rejected by WindowManager "
                              "(operation_failed: x (may_have_applied=true)). Read-only Desktop queries and Lumvik "
                              "virtual workspaces remain active."));
      // Once the bridge is disabled, a further create is logged at debug level and not tried. The
      // count of one flash covers both creates, so the user gets the notice a single time here.
      command(D{D::Create{false}});
      EXPECT_TRUE(capture.contains(Level::debug, kDesktopOpsTarget,
                                   fmt::format("desktop command {} ignored: WMBridge mutations unavailable",
                                               debug_string(D{D::Create{false}}))));
      EXPECT_EQ(flashes(), 1u);
    } else {
      EXPECT_EQ(state().status, BridgeStatus::Available);
      EXPECT_THAT(labels(), ElementsAre("older"));
      EXPECT_THAT(capture.messages(Level::warn),
                  ElementsAre("desktop create failed: operation_failed: x (may_have_applied=true)"));
    }
  }
}

TEST_F(DesktopCommands, CreateRegistersTheNewDesktopUnlessTheIdIsKnown) {
  command(D{D::Create{true}});
  ASSERT_THAT(labels(), ElementsAre("create desktop 1000"));
  // Read before the next command runs, because the reference points into the queue and a change
  // there could invalidate it.
  const auto& follow = std::get<FollowUp::FocusCreated>(ops().queue.front().follow_up->value);
  EXPECT_TRUE(follow.focus);
  // Makes the fake answer the next create with an id the census already holds. No second entry may
  // be queued for it: its check could find Space 2 present at once and confirm a Desktop that was
  // never created.
  fake->next_space = 2;
  command(D{D::Create{false}});
  EXPECT_THAT(labels(), ElementsAre("create desktop 1000"));
  EXPECT_TRUE(capture.contains(Level::warn, kDesktopLifecycleTarget,
                               "desktop create returned pre-existing space 2; resyncing census"));
}

// ---- destroy -------------------------------------------------------------------------------

TEST_F(DesktopCommands, DestroyRefusals) {
  struct Case {
    Census census;
    D op;
    std::function<void()> setup;
    std::string expected;
  };
  // A destroy without a target means the current Space, which is fullscreen in the first case. In
  // the last two cases the operation asks for an empty Desktop; one ordinary window such as 8 is
  // enough to refuse it, even next to the sticky window 7.
  const Case cases[] = {
      {{fakes::census_display(1, "UUID-1", {1, 5}, 5, {5})}, D{D::Destroy{std::nullopt, false}}, [] {},
       "desktop destroy refused: space 5 is not a Desktop"},
      {two_displays(1, 9), D{D::Destroy{space_id(9), false}}, [] {},
       "desktop destroy refused: 9 is the last Desktop on display 2"},
      {two_displays(1, 9), D{D::Destroy{number(3), true}}, [this] { fake->window_spaces[7] = {3}; },
       "desktop destroy refused: desktop 3 is not empty; refusing --empty-only destroy"},
      {two_displays(1, 9), D{D::Destroy{number(3), true}},
       [this] {
         fake->window_spaces[7] = {3};
         fake->window_spaces[8] = {3};
         fake->sticky = {{7, true}};
       },
       "desktop destroy refused: desktop 3 is not empty; refusing --empty-only destroy"},
  };
  for (const Case& c : cases) {
    fake->window_spaces.clear();
    fake->sticky.clear();
    capture.clear();
    // The census comes before the setup, so that a case can build on it. The windows and sticky
    // tags of the previous case are cleared first, or they would decide the emptiness check of the
    // next one.
    use_census(c.census);
    c.setup();
    command(c.op);
    EXPECT_THAT(capture.messages(Level::warn), ElementsAre(c.expected));
  }
  // The calls are not cleared between the cases, so this one check covers all the refusals.
  EXPECT_TRUE(changes().empty());
  fake->window_spaces = {{7, {3}}};
  // Window 7 is the only one on Space 3 and is sticky, so the Desktop counts as empty and the
  // destroy goes ahead.
  fake->sticky = {{7, true}};
  command(D{D::Destroy{number(3), true}});
  EXPECT_THAT(changes(), ElementsAre("destroy_space 3")) << "only windows shown on every Desktop";
}

TEST_F(DesktopCommands, DestroyingTheCurrentDesktopVacatesToTheNearestDesktopBefore) {
  struct Case {
    std::vector<SpaceId> spaces;
    std::set<SpaceId> fullscreen;
    SpaceId current;
    std::string shown;
    std::string label;
  };
  // The nearest Desktop before the current one is chosen, and the one after it only when the
  // current one is first. With 1, 5, 2 and 5 fullscreen, leaving 2 skips 5 and shows 1.
  const Case cases[] = {
      {{1, 2, 3}, {}, 2, "show_space UUID-1 1 [2,3]", "vacate desktop 2 -> 1"},
      {{1, 2, 3}, {}, 1, "show_space UUID-1 2 [1,3]", "vacate desktop 1 -> 2"},
      {{1, 5, 2}, {5}, 2, "show_space UUID-1 1 [5,2]", "vacate desktop 2 -> 1"},
  };
  for (const Case& c : cases) {
    fake->calls.clear();
    ops().queue.clear();
    use_census({fakes::census_display(1, "UUID-1", c.spaces, c.current, c.fullscreen)});
    command(D{D::Destroy{std::nullopt, false}});
    // Only the switch is requested at this point. The destroy itself waits in the follow-up, which
    // remembers the vacated Space, so no destroy_space call may appear yet.
    EXPECT_THAT(changes(), ElementsAre(c.shown));
    ASSERT_THAT(labels(), ElementsAre(c.label));
    const auto& vacated = std::get<FollowUp::DestroyVacated>(ops().queue.front().follow_up->value);
    EXPECT_EQ(vacated.vacated, c.current);
    EXPECT_TRUE(vacated.display_was_active);
  }
}

TEST_F(DesktopCommands, DestroyingAnotherDesktopFoldsItsRowsIntoTheSelectedRowOfTheCurrentOne) {
  const ecs::Entity a = win(1), b = win(2, 3), c = win(3, 3), d = win(4, 3);
  const ecs::Entity current = row(1, 0, singles({a}), true);
  // A second row on the receiving Space. The marker on the other row decides which one takes the
  // windows, so they must not end up here.
  row(1, 1, {});
  world.insert(current, SelectedVirtualMarker{});
  // The rows of Space 3 are spawned in the order 2, 0, 3, 1 on purpose. The expected result a, b,
  // c, d follows their indexes, so a fold in spawning order would fail. The empty row adds nothing
  // and must do no harm.
  const ecs::Entity third = row(3, 2, singles({d}));
  const ecs::Entity first = row(3, 0, singles({b}));
  const ecs::Entity empty = row(3, 3, {});
  const ecs::Entity second = row(3, 1, singles({c}));
  command(D{D::Destroy{number(3), false}});
  EXPECT_THAT(changes(), ElementsAre("destroy_space 3"));
  EXPECT_THAT(heads(current), ElementsAre(a, b, c, d));
  // The old strips still exist after the command and are only emptied, so none of these windows
  // stands in two strips at once.
  for (ecs::Entity s : {first, second, third, empty}) EXPECT_TRUE(world.get<LayoutStrip>(s)->columns.empty());
  ASSERT_THAT(labels(), ElementsAre("destroy desktop 3"));
  EXPECT_TRUE(std::holds_alternative<FollowUp::ForgetDestroyed>(ops().queue.front().follow_up->value));
}

// ---- windows that cannot lose their strip --------------------------------------------------

// Without the destination display's entity there is nowhere to put the windows: they stay.
TEST_F(DesktopCommands, WithoutTheDisplayEntityNoTiledWindowLeavesItsStrip) {
  const ecs::Entity a = win(1), b = win(2, 3);
  // The focused window's strip stands on the other display (and another Space), so that
  // neither Space 2 nor Space 1 has a strip.
  const ecs::Entity held = row(9, 0, singles({a}), true, {}, display2);
  const ecs::Entity doomed = row(3, 0, singles({b}), false, {}, display2);
  focus(a);
  // Both strips hang on display2, so they do not depend on the display entity that is removed. The
  // census still lists display 1, so the targets resolve and only the step that places the windows
  // has nowhere to go.
  world.despawn(display1);
  command(D{D::MoveWindow{space_id(2), MoveFocus::Stay}});
  // The bridged move is still requested. What is held back is the change to the strips, so window
  // 1 keeps a place in the model.
  EXPECT_THAT(changes(), ElementsAre("move_windows_to_space [1] 2"));
  EXPECT_THAT(heads(held), ElementsAre(a));
  EXPECT_TRUE(capture.contains(Level::warn, kDesktopTarget,
                               "no display 1 for the windows moved to space 2; leaving them in their strips"));
  command(D{D::Destroy{space_id(3), false}});
  EXPECT_THAT(heads(doomed), ElementsAre(b));
  EXPECT_TRUE(capture.contains(Level::warn, kDesktopTarget,
                               "no display 1 to take the windows of destroyed space 3; leaving them in place"));
  // No strip may have been made for either destination, since it would have no display as its
  // parent.
  EXPECT_FALSE(strip_on(2).has_value());
  EXPECT_FALSE(strip_on(1).has_value());
}

// ---- window checks -----------------------------------------------------------------------

TEST_F(DesktopCommands, WindowMovableChecks) {
  Census census{fakes::census_display(1, "UUID-1", {1, 2, 5}, 1, {5}), fakes::census_display(2, "UUID-2", {9}, 9)};
  // Gives the fullscreen Space an owner, window 50, which the associated-windows cases below
  // compare against. The three references after it point into the census, so its lists must not
  // change size from here on.
  census[0].spaces[2].kind.value = SpaceKind::Fullscreen{50, true};
  const CensusSpace& two = census[0].spaces[1];
  const CensusSpace& five = census[0].spaces[2];
  const CensusSpace& nine = census[1].spaces[0];
  struct Case {
    std::function<void()> setup;
    const CensusSpace* destination;
    std::string expected;  // empty: movable
    // The value returned on success: true only when the window is already on the destination and
    // nowhere else, as in the last case, where window 7 is on Space 2 alone.
    bool sole = false;
  };
  // A window on fullscreen Space 5 may move to Space 2 on the same display if it is not tied to
  // the fullscreen owner, but not to Space 9 on another display. On several Spaces the sticky tag
  // must be known first: with no answer for 1 and 2 the move is refused, and with a clear tag the
  // mix of 1 and 5 is refused for its fullscreen part.
  const Case cases[] = {
      {[] {}, &five, "destination space 5 is not a Desktop"},
      {[this] { fake->layers[7] = 25; }, &two, "window 7 is not a manageable application window"},
      {[this] { fake->window_spaces.erase(7); }, &two, "reading spaces for window 7: query_failed"},
      {[this] { fake->window_spaces[7] = {}; }, &two, "window 7 has no managed Space membership"},
      {[this] { fake->sticky[7] = true; }, &two, "window 7 is sticky (0x800) and cannot be moved"},
      {[this] { fake->window_spaces[7] = {1, 2}; }, &two, "cannot verify sticky tag on multi-Space window 7"},
      {[this] {
         fake->window_spaces[7] = {1, 5};
         fake->sticky[7] = false;
       },
       &two, "window 7 is on a fullscreen or unsupported Space"},
      {[this] { fake->window_spaces[7] = {5}; }, &two, ""},
      {[this] { fake->window_spaces[7] = {5}; }, &nine, "window 7 is on a fullscreen or unsupported Space"},
      {[this] {
         fake->window_spaces[7] = {5};
         fake->associated[7] = std::vector<WindowId>{50};
       },
       &two, "window 7 is associated with fullscreen owner 50"},
      {[this] {
         fake->window_spaces[7] = {5};
         fake->associated[7] = std::unexpected(failure(Kind::QueryFailed));
       },
       &two, "associated windows for 7: query_failed"},
      {[this] { fake->window_spaces[7] = {2}; }, &two, "", true},
  };
  for (const Case& c : cases) {
    // Each case starts from a window that could be moved, on Space 1 with nothing else set, so the
    // setup introduces the only reason for a refusal.
    fake->window_spaces = {{7, {1}}};
    fake->sticky.clear();
    fake->layers.clear();
    fake->associated.clear();
    c.setup();
    auto got = check_window_movable(bridge(), 7, *c.destination, census);
    if (c.expected.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.sole);
    } else {
      ASSERT_FALSE(got.has_value()) << c.expected;
      EXPECT_THAT(got.error(), HasSubstr(c.expected));
    }
  }
}

TEST_F(DesktopCommands, WindowMembership) {
  manager::spaces::DesktopBridge& bridge = this->bridge();
  const Census census = two_displays(1, 9);
  struct Case {
    std::optional<std::vector<SpaceId>> spaces;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "reading spaces for window 7: query_failed"},
      {std::vector<SpaceId>{77}, "window 7 space 77 missing from census"},
      {std::vector<SpaceId>{1, 9}, "window 7 is not exclusively on ordinary Desktops of display 1"},
  };
  for (const Case& c : cases) {
    // Erasing comes first so that the case without a list leaves no entry at all, which makes the
    // query fail. That differs from an empty list, tested below.
    fake->window_spaces.erase(7);
    if (c.spaces) fake->window_spaces[7] = *c.spaces;
    auto got = window_desktop_membership(bridge, 7, census);
    ASSERT_FALSE(got.has_value()) << c.expected;
    EXPECT_THAT(got.error(), HasSubstr(c.expected));
  }
  fake->window_spaces[7] = {};
  // A window on no Space is not an error here. The call succeeds and holds an empty optional, so
  // callers have to check twice before they read the membership.
  EXPECT_EQ(window_desktop_membership(bridge, 7, census).value(), std::nullopt);
  fake->window_spaces[7] = {2, 1};
  auto both = window_desktop_membership(bridge, 7, census);
  ASSERT_TRUE(both.has_value() && both->has_value());
  EXPECT_EQ((*both)->display, 1u);
  // The Spaces keep the order in which the bridge reported them and are not sorted.
  EXPECT_THAT((*both)->spaces, ElementsAre(2, 1));
}

TEST_F(DesktopCommands, RefusalsOfPinUnpinAndAssign) {
  const D pin_all{D::Pin{DesktopAssignTarget{DesktopAssignTarget::All{}}}};
  const auto pin_to = [](T t) { return D{D::Pin{DesktopAssignTarget{DesktopAssignTarget::Desktop{std::move(t)}}}}; };
  // Without a pid the command takes the one of the focused window's application, which is 1 in
  // this fixture, hence "pid 1" in those messages. A given pid must be positive, so 0 and -3 are
  // refused even when the application has windows.
  const auto assign = [](AppAssignment a, std::optional<std::int32_t> pid) { return D{D::Assign{std::move(a), pid}}; };
  const AppAssignment all{AppAssignment::All{}};
  struct Case {
    std::function<void()> setup;
    D op;
    std::string expected;
  };
  // An assignment looks at all windows of the process, not just the focused one: window 8 on
  // display 2 is enough to refuse the move of pid 1. Pinning to Desktop 1 of display 2 resolves to
  // Space 9 and is refused because the window is on display 1.
  const Case cases[] = {
      {[this] { fake->sticky[7] = true; }, pin_to(number(2)),
       "desktop pin refused: window 7 already carries OS sticky tag (0x800)"},
      {[this] { fake->layers[7] = 25; }, pin_all, "desktop pin refused: window 7 is not a manageable application window"},
      {[this] { fake->window_spaces[7] = {}; }, pin_all, "desktop pin refused: window 7 has no managed Space membership"},
      {[this] { fake->window_spaces[7] = {77}; }, pin_all, "desktop pin refused: window 7 space 77 missing from census"},
      {[] {}, pin_to(number(1, 2)), "desktop pin refused: target 9 must be a Desktop on display 1"},
      {[this] { fake->sticky[7] = true; }, D{D::Unpin{}},
       "desktop unpin refused: window 7 is sticky (0x800); use desktop assign none"},
      {[this] { use_census({fakes::census_display(1, "UUID-1", {1, 5}, 5, {5})}); }, D{D::Unpin{}},
       "desktop unpin refused: active Space is not an ordinary Desktop"},
      {[] {}, assign(all, 0), "desktop assign: unable to resolve positive process pid"},
      {[this] { fake->pid_windows[1] = {7}; }, assign(all, -3), "desktop assign: unable to resolve positive process pid"},
      {[this] {
         fake->pid_windows[1] = {7};
         fake->window_spaces[7] = {};
       },
       assign(all, std::nullopt), "desktop assign refused: pid 1 has no managed Desktop windows"},
      {[this] {
         fake->pid_windows[1] = {7};
         use_census({fakes::census_display(1, "UUID-1", {1, 5}, 1, {5})});
         fake->window_spaces[7] = {5};
       },
       assign(all, std::nullopt),
       "desktop assign refused: pid 1: window 7 is not exclusively on ordinary Desktops of display 1"},
      {[this] {
         fake->pid_windows[1] = {7};
         use_census({fakes::census_display(1, "UUID-1", {1, 5}, 1, {5})});
       },
       assign(AppAssignment{AppAssignment::Desktop{space_id(5)}}, std::nullopt),
       "desktop assign refused: space 5 is not a Desktop"},
      {[this] {
         fake->pid_windows[1] = {7, 8};
         fake->window_spaces[8] = {9};
       },
       assign(AppAssignment{AppAssignment::Desktop{number(2)}}, 1),
       "desktop assign refused: pid 1 has windows on another display than 1"},
      {[this] {
         fake->pid_windows[1] = {7};
         fake->sticky[7] = true;
         use_census({fakes::census_display(1, "UUID-1", {1, 5}, 5, {5})});
       },
       assign(AppAssignment{AppAssignment::None{}}, 1),
       "desktop assign none refused: current space on display 1 is not a Desktop"},
  };
  for (const Case& c : cases) {
    use_census(two_displays(1, 9));
    fake->window_spaces = {{7, {1}}};
    fake->sticky.clear();
    fake->layers.clear();
    fake->pid_windows.clear();
    fake->calls.clear();
    capture.clear();
    const ecs::Entity w = win(7);
    focus(w);
    // Runs after the common state is in place, so a case can replace the census or the membership
    // that was just set, including the entry made by win().
    c.setup();
    command(c.op);
    EXPECT_THAT(capture.messages(Level::warn), ElementsAre(c.expected)) << debug_string(c.op);
    // A refusal must come before the first change. A command that stopped halfway would leave the
    // system and the model apart.
    EXPECT_TRUE(changes().empty()) << debug_string(c.op);
    // The next case spawns window 7 again. A leftover entity would give two windows with the same
    // id, both marked as focused.
    world.despawn(w);
  }
}

// ---- pin and unpin -------------------------------------------------------------------------

TEST_F(DesktopCommands, PinAllAddsTheMissingDesktopsAndUnpinKeepsTheWindowFloating) {
  const ecs::Entity w = win(7);
  const ecs::Entity strip = row(1, 0, singles({w}), true);
  focus(w);
  command(D{D::Pin{DesktopAssignTarget{DesktopAssignTarget::All{}}}});
  // The window is already on Space 1, so only 2 and 3 are added, while the check further down
  // expects all three. Spaces of the other display are left out.
  EXPECT_THAT(changes(), ElementsAre("add_windows_to_space [7] 2 false", "add_windows_to_space [7] 3 false"));
  EXPECT_TRUE(world.get<LayoutStrip>(strip)->columns.empty());
  EXPECT_EQ(*world.get<PinnedDesktopWindow>(w), (PinnedDesktopWindow{PinnedDesktopWindow::Scope::EveryDesktop, 1}));
  EXPECT_TRUE(world.has<StickyWindowMarker>(w));
  EXPECT_EQ(*world.get<Unmanaged>(w), Unmanaged::Floating);
  ASSERT_THAT(labels(), ElementsAre("pin window 7 to all desktops on display 1"));
  EXPECT_EQ(std::get<Check::WindowsOnSpaces>(ops().queue.front().check.value).spaces, (std::set<SpaceId>{1, 2, 3}));

  fake->calls.clear();
  command(D{D::Unpin{}});
  // Unpinning moves the window onto the current Desktop and removes both pin markers, but it stays
  // floating and is not put back into a strip.
  EXPECT_THAT(changes(), ElementsAre("move_windows_to_space [7] 1"));
  EXPECT_FALSE(world.has<PinnedDesktopWindow>(w));
  EXPECT_FALSE(world.has<StickyWindowMarker>(w));
  EXPECT_EQ(*world.get<Unmanaged>(w), Unmanaged::Floating);
  EXPECT_EQ(labels().back(), "unpin window 7 onto desktop 1");
}

// ---- moving windows and the focus ----------------------------------------------------------

TEST_F(DesktopCommands, FocusAfterASend) {
  // The next candidate of the old strip.
  {
    // The sent window is the first of two columns, so the focus goes to the one that remains. The
    // request is for b, and the pending entry is a send with no activation.
    const ecs::Entity a = win(1), b = win(2);
    row(1, 0, singles({a, b}), true);
    focus(a);
    command(D{D::MoveWindow{number(2), MoveFocus::Stay}});
    EXPECT_THAT(seen().focus, ElementsAre(b));
    EXPECT_THAT(labels(), ElementsAre("send windows [1] to 2"));
  }
  // A floating window: the first column of the active strip.
  seen().focus.clear();
  std::vector<ecs::Entity> gone;
  // Entities are collected first and despawned afterwards, because removing them while the query
  // is running would change what it walks over.
  for (ecs::Entity e : world.query<ecs::Entity, ecs::Or<ecs::With<LayoutStrip>, ecs::With<Window>>>()) gone.push_back(e);
  for (ecs::Entity e : gone) world.despawn(e);
  const ecs::Entity c = win(3), d = win(4);
  // A floating window has no column, so there is no neighbour to choose from and the active
  // strip's first column is used instead.
  world.insert(c, Unmanaged::Floating);
  const ecs::Entity active = row(1, 0, singles({d}), true);
  focus(c);
  command(D{D::MoveWindow{number(2), MoveFocus::Stay}});
  EXPECT_THAT(seen().focus, ElementsAre(d));
  // Nothing to focus: the sent window loses the marker.
  seen().focus.clear();
  world.remove<FocusedMarker>(d);
  // Window d still exists but stands in no strip any more, so there is no candidate left. The
  // marker must then come off c, or the model would call a window focused that was sent to another
  // Desktop.
  world.get_mut<LayoutStrip>(active)->columns.clear();
  command(D{D::MoveWindow{number(3), MoveFocus::Stay}});
  EXPECT_TRUE(seen().focus.empty());
  EXPECT_FALSE(world.has<FocusedMarker>(c));
}

TEST_F(DesktopCommands, MoveFollowsWithTheActivationAlone) {
  const ecs::Entity a = win(1), b = win(2);
  row(1, 0, singles({a, b}), true);
  focus(a);
  command(D{D::MoveWindow{number(2), MoveFocus::Follow}});
  EXPECT_THAT(changes(), ElementsAre("move_windows_to_space [1] 2", "show_space UUID-1 2 [1,3]"));
  // A move that follows queues only the activation, with the moved window in its follow-up to
  // receive the focus. There is no separate send entry, unlike a move that stays.
  ASSERT_THAT(labels(), ElementsAre("activate space 2"));
  EXPECT_EQ(std::get<FollowUp::SettleOnSpace>(ops().queue.front().follow_up->value).focus, a);
  // No row was set up for Space 2, so the strip found here was made by the command itself.
  const auto target = strip_on(2);
  ASSERT_TRUE(target.has_value()) << "a strip for the Space";
  EXPECT_THAT(heads(*target), ElementsAre(a));
}

// A column left of the focused window leaves a strip: the strip moves right by its width, but
// not past the display's left edge unless it is centred or placed by hand.
TEST_F(DesktopCommands, StripOffsetsWhenAColumnLeftOfTheFocusLeaves) {
  struct Case {
    std::string config;
    std::int32_t offset;  // from the usable left edge
    std::int32_t expected;
  };
  // The leaving column is 500 wide. From -300 the strip would go to 200 and is held at 0; from 0
  // it would go to 500 and is held at 0 as well. With auto_center the limit does not apply, so
  // -300 becomes 200.
  const Case cases[] = {
      {"", -300, 0},
      {"", 0, 0},
      {"[options]\nauto_center = true\n", -300, 200},
  };
  for (const Case& c : cases) {
    world.insert_resource(test::config_of(c.config));
    // The usable left edge is worked out under the configuration of the case, so it is read after
    // the resource is replaced, and the offsets are relative to it.
    const std::int32_t left = manager::actual_display_bounds(*world.get<manager::Display>(display1), nullptr,
                                                             world.resource<config::Config>())
                                  .min.x;
    const ecs::Entity a = win(1, 1, 500), b = win(2);
    const ecs::Entity strip = row(1, 0, singles({a, b}), true, Position{left + c.offset, 0});
    focus(b);
    // Process 2 owns only window 1. The assignment therefore takes the column to the left away
    // while b keeps the focus, which a plain move could not do because it sends the focused
    // window.
    fake->pid_windows[2] = {1};
    command(D{D::Assign{AppAssignment{AppAssignment::Desktop{number(2)}}, 2}});
    EXPECT_THAT(heads(strip), ElementsAre(b));
    EXPECT_EQ(world.get<Position>(strip)->x, left + c.expected) << c.config << c.offset;
    EXPECT_EQ(changes().back(), "assign_process_to_space 2 2");
    for (ecs::Entity e : {a, b, strip}) world.despawn(e);
    // The command made a strip for Space 2 as well. It has to go too, or the next case would find
    // it in place.
    if (auto s = strip_on(2)) world.despawn(*s);
  }
}

TEST_F(DesktopCommands, AssignAllThenNone) {
  const ecs::Entity a = win(1), b = win(2);
  const ecs::Entity strip = row(1, 0, singles({a, b}), true);
  focus(a);
  fake->pid_windows[1] = {1, 2, 3};
  // Window 3 belongs to the process but has no entity. It has to count in the checks all the same,
  // because the assignment applies to the whole process.
  fake->window_spaces[3] = {2};
  command(D{D::Assign{AppAssignment{AppAssignment::All{}}, std::nullopt}});
  EXPECT_THAT(changes(), ElementsAre("assign_process_to_space 1 all"));
  EXPECT_TRUE(world.get<LayoutStrip>(strip)->columns.empty());
  for (ecs::Entity w : {a, b}) EXPECT_TRUE(world.has<StickyWindowMarker>(w));
  ASSERT_THAT(labels(), ElementsAre("assign pid 1 to all desktops"));
  EXPECT_EQ(std::get<Check::OnEveryDesktop>(ops().queue.front().check.value).windows.size(), 3u)
      << "the window the model does not know is checked too";

  // Stands for the state after the assignment took effect on windows 1 and 2 only. Clearing it
  // then expects these two to lose the tag and be on the current Desktop 1, while window 3, which
  // never had the tag, is expected to remain on Space 2.
  fake->sticky = {{1, true}, {2, true}, {3, false}};
  command(D{D::Assign{AppAssignment{AppAssignment::None{}}, std::nullopt}});
  EXPECT_EQ(changes().back(), "assign_process_to_space 1 none");
  // Must hold before the variant is read below, since std::get throws when the entry carries
  // another kind of check.
  ASSERT_EQ(labels().back(), "clear desktop assignment for pid 1");
  const auto& expected = std::get<Check::WindowSpaces>(ops().queue.back().check.value);
  EXPECT_THAT(expected.not_sticky, ElementsAre(1, 2));
  EXPECT_EQ(expected.expected[2].second, (std::set<SpaceId>{2}));
  EXPECT_EQ(expected.expected[0].second, (std::set<SpaceId>{1}));
}

// ---- pinned windows on new Desktops ----------------------------------------------------------

TEST_F(DesktopCommands, PinnedWindowsJoinNewDesktopsAndAFailedDisplayIsRetried) {
  use_census({fakes::census_display(1, "UUID-1", {1, 2, 3, 4}, 1), fakes::census_display(2, "UUID-2", {9}, 9)});
  // Only w should gain Desktops. The pin of the second window is Fixed, and the third is pinned on
  // display 2, whose single Desktop it is already on.
  const ecs::Entity w = win(7), fixed = win(8), other = win(9, 9);
  world.insert(w, PinnedDesktopWindow{PinnedDesktopWindow::Scope::EveryDesktop, 1});
  world.insert(fixed, PinnedDesktopWindow{PinnedDesktopWindow::Scope::Fixed, 1});
  world.insert(other, PinnedDesktopWindow{PinnedDesktopWindow::Scope::EveryDesktop, 2});
  // Results are used up in order: adding to Space 2 works and adding to Space 3 fails. Space 4 is
  // then not tried, and the queued check names only 1 and 2, the Spaces the window can really be
  // expected on.
  fake->change_results = {{}, std::unexpected(failure(Kind::QueryFailed))};
  run<&auto_join_pinned_windows>();
  EXPECT_THAT(changes(), ElementsAre("add_windows_to_space [7] 2 false", "add_windows_to_space [7] 3 false"))
      << "stops at the first failure";
  EXPECT_THAT(capture.messages(Level::warn),
              ElementsAre("auto-join pinned window failed adding 7 to 3: query_failed: x (may_have_applied=false)"));
  ASSERT_THAT(labels(), ElementsAre("auto-join pinned window 7 to new desktops"));
  EXPECT_FALSE(ops().queue.front().user_initiated);
  EXPECT_EQ(std::get<Check::WindowsOnSpaces>(ops().queue.front().check.value).spaces, (std::set<SpaceId>{1, 2}));

  fake->calls.clear();
  // Plays the part of the system having carried out the first call. Space 2 is then no longer
  // missing, and the second run asks for 3 and 4 only.
  fake->window_spaces[7] = {1, 2};
  run<&auto_join_pinned_windows>();
  EXPECT_THAT(changes(), ElementsAre("add_windows_to_space [7] 3 false", "add_windows_to_space [7] 4 false"))
      << "the display that failed counts as grown again";

  fake->calls.clear();
  // The window still lacks Space 3 according to the fake, yet nothing is added. The join depends
  // on the number of Desktops having grown, not just on a Desktop being missing.
  use_census({fakes::census_display(1, "UUID-1", {1, 2, 3}, 1), fakes::census_display(2, "UUID-2", {9}, 9)});
  run<&auto_join_pinned_windows>();
  EXPECT_TRUE(changes().empty()) << "a removed Desktop adds nothing";
}

// ---- desktop rules ---------------------------------------------------------------------------

constexpr std::string_view kRules = R"(
[windows.two]
title = "^R$"
desktop = 2
[windows.three]
title = "^R$"
desktop = 3
[windows.far]
title = "^F$"
desktop = 7
[windows.narrow]
title = "^N$"
desktop = 3
[windows.tiled]
title = "^T$"
desktop = 3
floating = false
)";

// Adds the rule configuration to the command fixture. Two rules match the title R, with Desktops 2
// and 3, so their order matters; the last rule sets floating to false, which decides how a window
// of fixed size is placed.
class DesktopRules : public DesktopCommands {
 protected:
  DesktopRules() : DesktopCommands(kRules) {}
  // Spawns a window with a title for the rules to match and without the layout components that
  // win() adds. It starts on Space 1, the current Desktop, so rules for Desktops 2 and 3 point to
  // inactive ones.
  ecs::Entity titled(WindowId id, std::string title, bool resizable = true) {
    auto window = fakes::FakeWindow::make(id);
    window->state().title = std::move(title);
    window->state().resizable = resizable;
    const ecs::Entity e = world.spawn(Window{std::move(window)}, ecs::ChildOf{application});
    fake->window_spaces[id] = {1};
    return e;
  }
  void rules() { run<&apply_desktop_rules>(); }
};

TEST_F(DesktopRules, TheFirstDecidingRuleSendsTheWindowToAnInactiveDesktop) {
  const ecs::Entity r = titled(1, "R");
  rules();
  // Both rules for R match, but only the first is carried out, so there is one move, to Space 2,
  // and none to Space 3.
  EXPECT_THAT(changes(), ElementsAre("move_windows_to_space [1] 2"));
  EXPECT_TRUE(world.has<SentToInactiveDesktop>(r));
  const auto strip = strip_on(2);
  ASSERT_TRUE(strip.has_value());
  EXPECT_THAT(heads(*strip), ElementsAre(r));
  ASSERT_THAT(labels(), ElementsAre("window rule desktop=2 for 1"));
  // Marks the operation as coming from a rule and not from a command of the user, as with the
  // automatic join of pinned windows.
  EXPECT_FALSE(ops().queue.front().user_initiated);
}

TEST_F(DesktopRules, SkipsAndFloatingDecisions) {
  const ecs::Entity far = titled(1, "F");
  const ecs::Entity sticky = titled(2, "R");
  fake->sticky[2] = true;
  const ecs::Entity tab = titled(3, "R");
  const ecs::Entity mate = win(4);
  // Both windows share one tabbed column. Moving one of them alone would pull it out of its group,
  // so the rule leaves such a window where it is.
  row(1, 0, {Column::tabs({tab, mate})}, true);
  const ecs::Entity narrow = titled(5, "N", false);
  const ecs::Entity tiled = titled(6, "T", false);
  rules();
  EXPECT_TRUE(capture.contains(Level::debug, kDesktopRulesTarget, "window rule desktop=7: out of range on display 1"));
  EXPECT_TRUE(capture.contains(Level::debug, kDesktopRulesTarget,
                               "skipping [windows] desktop rule for sticky (0x800) window 2"));
  EXPECT_TRUE(capture.contains(Level::debug, kDesktopRulesTarget, "skipping [windows] desktop rule for tabbed window 3"));
  // Windows 5 and 6 both move to Space 3, but only 6 gets a column there. Both have a fixed size;
  // the rule for 5 says nothing about floating, so it floats, while the rule for 6 turns floating
  // off.
  EXPECT_THAT(changes(), ElementsAre("move_windows_to_space [5] 3", "move_windows_to_space [6] 3"));
  const auto strip = strip_on(3);
  ASSERT_TRUE(strip.has_value());
  EXPECT_THAT(heads(*strip), ElementsAre(tiled)) << "the non-resizable window floats unless a rule says otherwise";
  // The floating window carries the marker too, so being sent to an inactive Desktop does not
  // depend on having a place in a strip.
  for (ecs::Entity w : {narrow, tiled}) EXPECT_TRUE(world.has<SentToInactiveDesktop>(w));
  for (ecs::Entity w : {far, sticky, tab}) EXPECT_FALSE(world.has<SentToInactiveDesktop>(w));
}

TEST_F(DesktopRules, WithoutTheDisplayEntityTheWindowIsLeftToTheNormalPlacement) {
  const ecs::Entity r = titled(1, "R");
  world.despawn(display1);
  rules();
  // The move has already been requested when the missing display is noticed. The marker is left
  // off and no strip is made, so nothing in the model claims that the rule has placed the window.
  EXPECT_THAT(changes(), ElementsAre("move_windows_to_space [1] 2"));
  EXPECT_FALSE(world.has<SentToInactiveDesktop>(r));
  EXPECT_FALSE(strip_on(2).has_value());
}

}  // namespace commands_test
}  // namespace
