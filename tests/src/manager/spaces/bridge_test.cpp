/*
 * Runs the SkyLight bridge against the simulator and checks both what it reports and what happens
 * to the simulated Spaces. A change is made through an Objective-C operation object and takes
 * effect only when the run loop is pumped, so tests call land() between a change and a look at its
 * result. Faults are injected by the name of the call they hit, and the journal shows which calls
 * were made. Errors carry a kind, a message and a flag that tells whether the change may have been
 * applied in spite of the failure.
 */
#include "src/manager/spaces/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sys/skylight.h"
#include "tests/src/manager/manager_fixture.h"

namespace {
namespace bridge_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using manager::spaces::BridgedClass;
using manager::spaces::SkyLightDesktopBridge;
using sys::sim::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace sim = sys::sim;
using Kind = BridgeError::Kind;

// One display with three Desktops (the first current) and an application with two windows.
class Bridge : public ManagerTest {
 protected:
  // The three Spaces are what the index of space() refers to, and the two windows are found in the
  // order given here.
  sim::Scenario scenario() override {
    sim::Scenario s;
    sim::DisplaySpec d;
    d.bounds = {{0, 0}, {1920, 1080}};
    d.spaces = {sim::SpaceSpec{}, sim::SpaceSpec{}, sim::SpaceSpec{}};
    s.displays = {d};
    sim::AppSpec app;
    app.name = "Editor";
    app.windows = {sim::standard_window("one", {{0, 30}, {400, 300}}),
                   sim::standard_window("two", {{400, 30}, {400, 300}})};
    s.apps = {app};
    return s;
  }
  void SetUp() override {
    ManagerTest::SetUp();
    // The bridge is created while the session and the classes are in order. What a test alters
    // later meets a bridge that already exists.
    auto created = SkyLightDesktopBridge::create();
    ASSERT_TRUE(created.has_value());
    bridge = std::move(*created);
    // A snapshot from before any change. Tests that need the present state ask sim::displays()
    // again.
    display = sim::displays().front();
    const pid_t pid = *sim::pid_of("Editor");
    windows = sim::windows_of(pid);
    ASSERT_EQ(windows.size(), 2u);
  }
  // Indexes the original order, so space(2) names the same Space even after it was moved or
  // destroyed.
  std::uint64_t space(std::size_t i) const { return display.spaces[i]; }
  // Lands the effects of bridged changes made so far.
  static void land() {
    sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, false);
  }

  // Members go before the base class's destructor counts the platform objects, so the bridge is
  // released by then.
  std::unique_ptr<SkyLightDesktopBridge> bridge;
  sim::DisplayState display;
  std::vector<sys::CGWindowID> windows;
};

TEST_F(Bridge, NoConnectionMeansNoBridge) {
  // Set after SetUp has made its bridge, so it is the second creation that gets connection 0.
  sim::set_main_connection_sequence({0});
  auto created = SkyLightDesktopBridge::create();
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().to_string(), "no_gui_session: SLSMainConnectionID returned 0 (may_have_applied=false)");
}

// One bridge goes through all rows, so the check has to read the session anew on each call instead
// of keeping its first answer.
TEST_F(Bridge, SessionCheckTable) {
  struct Row {
    std::optional<sim::SessionSpec> session;
    std::optional<BridgeError> expected;
  };
  // The default session counts as unlocked and logged in; each later row differs from it in one
  // key.
  sim::SessionSpec unlocked;
  sim::SessionSpec no_lock_key = unlocked;
  // A missing lock key means unlocked, whereas a missing login key below means no active login.
  no_lock_key.screen_locked.reset();
  sim::SessionSpec locked = unlocked;
  locked.screen_locked = Value::boolean(true);
  sim::SessionSpec no_login = unlocked;
  no_login.login_done.reset();
  sim::SessionSpec text_flag = unlocked;
  text_flag.on_console = Value::string("yes");
  sim::SessionSpec integer_lock = unlocked;
  // The integer 1 is taken as true, like a boolean. The text "yes" is not interpreted and makes
  // the query fail.
  integer_lock.screen_locked = Value::integer(1);
  const std::vector<Row> rows = {
      {unlocked, std::nullopt},
      {no_lock_key, std::nullopt},
      {locked, BridgeError{Kind::SessionLocked, "screen is locked", false}},
      {integer_lock, BridgeError{Kind::SessionLocked, "screen is locked", false}},
      {no_login, BridgeError{Kind::NoGuiSession, "current session is not an active console login", false}},
      {text_flag, BridgeError{Kind::QueryFailed, "unparseable session flag kCGSSessionOnConsoleKey", false}},
      {std::nullopt, BridgeError{Kind::NoGuiSession, "CGSessionCopyCurrentDictionary returned null", false}},
  };
  for (const Row& row : rows) {
    sim::set_session(row.session);
    auto result = bridge->ensure_session_active();
    if (row.expected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *row.expected);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    }
  }
}

TEST_F(Bridge, ExceptionsDuringReadsBecomeOperationFailed) {
  // An Objective-C exception must not unwind into the C++ callers, so it comes back as an error.
  // The flag is false because a read changes nothing.
  sim::inject(sim::Fault::exception("SLSCopyManagedDisplaySpaces", "NSRangeException", "index 3 beyond bounds"));
  auto census = bridge->display_spaces();
  ASSERT_FALSE(census.has_value());
  EXPECT_EQ(census.error(), (BridgeError{Kind::OperationFailed,
                                         "Objective-C exception in SkyLight: NSRangeException: index 3 beyond bounds",
                                         false}));
  sim::clear_faults();
  // Without a name and a reason the message falls back to a general text.
  sim::inject(sim::Fault::exception("SLSCopyWindowsWithOptionsAndTags", "", ""));
  auto listed = bridge->windows_on_space(space(0), false);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), (BridgeError{Kind::OperationFailed, "unknown Objective-C exception in SkyLight", false}));
}

// The last argument decides what happens to a window without Core Graphics metadata: true makes
// the whole call fail, false leaves the window out.
TEST_F(Bridge, WindowsOnSpaceKeepsTiledLayersAndNamesWindowsWithoutMetadata) {
  auto listed = bridge->windows_on_space(space(0), true);
  ASSERT_TRUE(listed.has_value());
  EXPECT_THAT(*listed, ElementsAre(static_cast<WindowId>(windows[0]), static_cast<WindowId>(windows[1])));

  // A status item at layer 25 is never returned, here nor by windows_of_pid.
  sim::set_window_server_fields(windows[1], 25, 0x1, 0x2, 0);
  EXPECT_THAT(*bridge->windows_on_space(space(0), true), ElementsAre(static_cast<WindowId>(windows[0])));
  EXPECT_THAT(bridge->windows_of_pid(*sim::pid_of("Editor")), ElementsAre(static_cast<WindowId>(windows[0])));

  // Listed by SkyLight, missing from the Core Graphics window list.
  sim::inject(sim::Fault::malformed("CGWindowListCopyWindowInfo", Value::array({})));
  auto strict = bridge->windows_on_space(space(0), true);
  ASSERT_FALSE(strict.has_value());
  // Both windows lack metadata at this point; the error names the first one listed.
  EXPECT_EQ(strict.error().message, fmt::format("missing CGWindow metadata for window {}", windows[0]));
  // The fault is still in force, so the same listing now loses both windows and succeeds with an
  // empty result.
  auto lenient = bridge->windows_on_space(space(0), false);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_THAT(*lenient, IsEmpty());
}

TEST_F(Bridge, StickinessOfUnlistedWindowsIsAbsent) {
  sim::set_window_server_fields(windows[0], 0, 0x1 | 0x800, 0x2, 0);
  // The window whose tags were given the 0x800 bit reads as sticky; the other one keeps its tags
  // and does not.
  EXPECT_EQ(bridge->is_window_sticky(static_cast<WindowId>(windows[0])), true);
  EXPECT_EQ(bridge->is_window_sticky(static_cast<WindowId>(windows[1])), false);
  // An unknown window gives no answer instead of false, so a caller can tell "not sticky" from
  // "not there". The map below leaves such an id out in the same way.
  EXPECT_EQ(bridge->is_window_sticky(99999), std::nullopt);
  const WindowId asked[] = {static_cast<WindowId>(windows[0]), 99999, static_cast<WindowId>(windows[1])};
  EXPECT_EQ(bridge->window_stickiness(asked),
            (std::map<WindowId, bool>{{static_cast<WindowId>(windows[0]), true},
                                      {static_cast<WindowId>(windows[1]), false}}));
  // A negative id is turned away before Core Graphics is asked. The empty journal proves that, and
  // also that the stickiness questions above did not use the window list.
  EXPECT_EQ(bridge->window_info(-5), std::nullopt);
  EXPECT_THAT(sim::journal("CGWindowListCopyWindowInfo"), IsEmpty());
}

TEST_F(Bridge, ShowSpaceLandsOnThePumpAndIsJournalled) {
  // The Space to hide is the current one, which the new Space replaces.
  const SpaceId hide[] = {space(0)};
  ASSERT_TRUE(bridge->show_space(display.uuid, space(1), hide).has_value());
  EXPECT_EQ(sim::displays().front().current_space, space(0)) << "nothing lands inside the call";
  land();
  EXPECT_EQ(sim::displays().front().current_space, space(1));
  // The journal files the call under the operation's class, so one entry means that the change was
  // performed once.
  const auto performed = sim::journal("SLSBridgedManagedDisplaySetCurrentSpaceOperation");
  ASSERT_EQ(performed.size(), 1u);
  EXPECT_EQ(performed[0].args,
            fmt::format("performWithWMBridgeDelegate display={} space={}", display.uuid, space(1)));
}

// Follows one window and the order of the Spaces through a chain of changes. Each group is landed
// before it is checked, and the later groups build on the earlier ones.
TEST_F(Bridge, ChangesMoveWindowsAndSpaces) {
  const WindowId one[] = {static_cast<WindowId>(windows[0])};
  ASSERT_TRUE(bridge->move_windows_to_space(one, space(2)).has_value());
  ASSERT_TRUE(bridge->add_windows_to_space(one, space(1), false).has_value());
  // Putting Space 2 at index 0 turns the order 0, 1, 2 into 2, 0, 1.
  ASSERT_TRUE(bridge->move_space_to_display_index(space(2), display.uuid, 0).has_value());
  land();
  // The move put the window on Space 2 and the addition kept it there, so it is on both.
  EXPECT_EQ(*bridge->spaces_for_windows(one[0]), (std::vector<SpaceId>{space(2), space(1)}));
  EXPECT_EQ(sim::displays().front().spaces, (std::vector<std::uint64_t>{space(2), space(0), space(1)}));

  auto created = bridge->create_space();
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(bridge->destroy_space(space(2)).has_value());
  land();
  // With Space 2 gone and the new Space at the end, the order is 0, 1, new. The window had two
  // Spaces and keeps the one that is left.
  EXPECT_EQ(sim::displays().front().spaces, (std::vector<std::uint64_t>{space(0), space(1), *created}));
  EXPECT_EQ(*bridge->spaces_for_windows(one[0]), (std::vector<SpaceId>{space(1)}));

  const pid_t pid = *sim::pid_of("Editor");
  ASSERT_TRUE(bridge->assign_process_to_space(pid, {manager::spaces::ProcessSpaceAssignment::AllSpaces{}}));
  land();
  EXPECT_EQ(bridge->is_window_sticky(one[0]), true);
  ASSERT_TRUE(bridge->assign_process_to_space(pid, {manager::spaces::ProcessSpaceAssignment::NoSpace{}}));
  land();
  EXPECT_EQ(bridge->is_window_sticky(one[0]), false);
  // Taking the assignment back puts the window on the current Space 0, not on Space 1 where it was
  // before it became sticky.
  EXPECT_EQ(*bridge->spaces_for_windows(one[0]), (std::vector<SpaceId>{space(0)}));
  // The process assignment was used twice in this test, and its second use adds no lookup to the
  // count.
  EXPECT_EQ(sim::journal("objc_getClass").size(), 8u) << "each class is looked up once";
}

TEST_F(Bridge, AssigningToAllSpacesReachesWindowsOpenedLater) {
  const pid_t pid = *sim::pid_of("Editor");
  const std::vector<SpaceId> every = {space(0), space(1), space(2)};
  ASSERT_TRUE(bridge->assign_process_to_space(pid, {manager::spaces::ProcessSpaceAssignment::AllSpaces{}}));
  // Opened between the call and its landing, so the window did not exist when the assignment was
  // asked for, yet it is covered.
  const auto before_landing = static_cast<WindowId>(sim::open_window(pid, sim::standard_window("early", {{0, 30}, {300, 200}})));
  land();
  EXPECT_EQ(bridge->is_window_sticky(before_landing), true);
  // Opened after the landing and sticky without another pump: the assignment stays with the
  // process.
  const auto later = static_cast<WindowId>(sim::open_window(pid, sim::standard_window("later", {{0, 30}, {300, 200}})));
  EXPECT_EQ(bridge->is_window_sticky(later), true);
  EXPECT_EQ(*bridge->spaces_for_windows(later), every);

  // Assigning one Space moves the windows that exist and ends the rule for all Spaces. It sets no
  // such rule for later windows, as the next one opens on Space 0 and not on Space 1.
  ASSERT_TRUE(bridge->assign_process_to_space(pid, {manager::spaces::ProcessSpaceAssignment::Space{space(1)}}));
  land();
  const auto after = static_cast<WindowId>(sim::open_window(pid, sim::standard_window("after", {{0, 30}, {300, 200}})));
  EXPECT_EQ(bridge->is_window_sticky(after), false);
  EXPECT_EQ(*bridge->spaces_for_windows(after), (std::vector<SpaceId>{space(0)})) << "opens on the current Space";
  EXPECT_EQ(*bridge->spaces_for_windows(later), (std::vector<SpaceId>{space(1)}));
}

// A call with nothing to change succeeds before the session is looked at.
TEST_F(Bridge, EmptyWindowListsNeedNoSession) {
  sim::SessionSpec locked;
  locked.screen_locked = Value::boolean(true);
  sim::set_session(locked);
  EXPECT_TRUE(bridge->move_windows_to_space({}, space(1)).has_value());
  EXPECT_TRUE(bridge->add_windows_to_space({}, space(1), true).has_value());
  // Shows that the lock was really in effect, so the two calls above succeeded because their lists
  // were empty.
  auto refused = bridge->destroy_space(space(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::SessionLocked);
}

TEST_F(Bridge, ClassResolutionFailuresAreKeptForTheRun) {
  sim::set_class_present("SLSBridgedHideSpacesOperation", false);
  // The hide class is required even though the list of Spaces to hide is empty.
  auto shown = bridge->show_space(display.uuid, space(1), {});
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(),
            (BridgeError{Kind::Unsupported, "missing SkyLight class SLSBridgedHideSpacesOperation", false}));
  // Both classes are resolved before either operation is built, so a missing one stops the call
  // before anything is shown. That is why the error's flag is false.
  EXPECT_THAT(sim::journal("SLSBridgedShowSpacesOperation"), IsEmpty());
  const auto lookups = sim::journal("objc_getClass").size();
  sim::set_class_present("SLSBridgedHideSpacesOperation", true);
  // The class is present again, but the first failure remains the answer.
  EXPECT_EQ(bridge->show_space(display.uuid, space(1), {}).error(), shown.error());
  EXPECT_EQ(sim::journal("objc_getClass").size(), lookups) << "a failed class is not looked up again";

  struct Mismatch {
    BridgedClass slot;
    const char* cls;
    const char* selector;
    const char* types;
  };
  // Each row changes the signature of one method; the first, for example, declares an initialiser
  // that returns void instead of an object. The rows must use classes that this bridge has not
  // resolved yet, because an earlier answer would be kept and the altered signature not seen.
  for (const Mismatch& m : {Mismatch{BridgedClass::SpaceDestroy, "SLSBridgedSpaceDestroyOperation",
                                     "initWithSpaceID:", "v24@0:8Q16"},
                            Mismatch{BridgedClass::MoveWindows, "SLSBridgedMoveWindowsToManagedSpaceOperation",
                                     "performWithWMBridgeDelegate", "v24@0:8@16"},
                            Mismatch{BridgedClass::AssignToSpace, "SLSBridgedProcessAssignToSpaceOperation",
                                     "initWithProcess:spaceID:", "@28@0:8q16Q20"}}) {
    sim::set_method_types(m.cls, m.selector, m.types);
    auto resolved = bridge->resolve_class(m.slot);
    ASSERT_FALSE(resolved.has_value()) << m.cls;
    // The message names the class but not the method that differs.
    EXPECT_EQ(resolved.error(), (BridgeError{Kind::Unsupported, fmt::format("SkyLight ABI mismatch on {}", m.cls), false}));
  }
}

// Goes through failures that come after the classes were resolved, and checks that no object is
// left behind on these paths.
TEST_F(Bridge, InitialiserAndResultFaults) {
  const auto baseline = sim::live_objects();
  sim::inject(sim::Fault::null("SLSBridgedHideSpacesOperation initWithSpaces:"));
  const SpaceId hide[] = {space(0)};
  auto shown = bridge->show_space(display.uuid, space(1), hide);
  ASSERT_FALSE(shown.has_value());
  // The show operation had already been performed when the hide initialiser failed, so the flag is
  // true and the caller has to expect a changed display.
  EXPECT_EQ(shown.error().to_string(),
            "operation_failed: SLSBridgedHideSpacesOperation initializer returned nil (may_have_applied=true)");
  EXPECT_EQ(sim::journal("SLSBridgedShowSpacesOperation").size(), 1u);

  sim::inject(sim::Fault::error("SLSBridgedSpaceCreateOperation spaceID", 0));
  // The id is read from the result after the creation was performed. An id of 0 is refused, but a
  // Space may exist by then, hence the true flag.
  auto created = bridge->create_space();
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), (BridgeError{Kind::OperationFailed, "created spaceID was 0", true}));

  sim::inject(sim::Fault::malformed("SLSBridgedSpaceCreateOperation performWithWMBridgeDelegate", Value::null()));
  EXPECT_EQ(bridge->create_space().error(),
            (BridgeError{Kind::Unsupported, "space create result missing -spaceID:Q", true}));

  sim::inject(sim::Fault::null("SLSBridgedSpaceCopyValuesOperation performWithWMBridgeDelegate"));
  // This call reports failure as plain false. It does so both when the operation gives no result
  // and when the result has no dictionary, as below.
  EXPECT_EQ(bridge->copy_space_values(space(0)), false);
  sim::clear_faults();
  EXPECT_EQ(bridge->copy_space_values(space(0)), true);
  sim::inject(sim::Fault::null("SLSBridgedSpaceCopyValuesOperation propertyListDictionary"));
  EXPECT_EQ(bridge->copy_space_values(space(0)), false);

  sim::inject(sim::Fault::exception("SLSBridgedSpaceDestroyOperation performWithWMBridgeDelegate", "NSGenericException",
                                    "denied"));
  auto destroyed = bridge->destroy_space(space(2));
  ASSERT_FALSE(destroyed.has_value());
  // An exception thrown while a change is being performed sets the flag, unlike the one thrown by
  // a read earlier, because the change may have got through before it.
  EXPECT_EQ(destroyed.error(),
            (BridgeError{Kind::OperationFailed, "Objective-C exception in SkyLight: NSGenericException: denied", true}));
  sim::clear_faults();
  // Lands the changes that are still queued, so the objects they hold are let go before the count
  // is compared.
  land();
  EXPECT_EQ(sim::live_objects(), baseline) << "every object of the operations is released";
}

}  // namespace bridge_test
}  // namespace
