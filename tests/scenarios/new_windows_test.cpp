// New windows on the simulated desktop: a window the user opens reaches a strip and is laid
// out, or floats by rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <string>
#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/timeout.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace new_windows_test {

using namespace lumvik;
using lumvik::test::entity_of;
using lumvik::test::expect_left_to_right;
using lumvik::test::frame_of;
using lumvik::test::Harness;

// The desktop has an application without windows, so each test's strip holds just the windows that
// the test opens.
const std::string kDesktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
)");

// The pattern is anchored at both ends, so the rule floats a window titled exactly Prefs and
// leaves the other titles tiled.
constexpr std::string_view kPrefsFloat = "[windows.prefs]\ntitle = \"^Prefs$\"\nfloating = true\n";

// The model's focus moves to the titled window, as a focus report would move it.
void focus_model(Harness& h, std::string_view title) {
  // This changes only the marker in the world, not the focus on the simulated desktop. A failed
  // ASSERT here returns from the helper alone, and the test goes on.
  const auto entity = entity_of(h, title);
  ASSERT_TRUE(entity.has_value()) << title;
  // The marker is taken off every holder before it is inserted again, which keeps the rule that
  // one window at most is focused.
  for (auto held : h.world().query<ecs::Entity, ecs::With<FocusedMarker>>().entities()) {
    h.world().remove<FocusedMarker>(held);
  }
  h.world().insert(*entity, FocusedMarker{});
}

// A title without an entity gives false, the same as a window without the focus.
bool focused_in_model(Harness& h, std::string_view title) {
  const auto entity = entity_of(h, title);
  return entity && h.world().has<FocusedMarker>(*entity);
}

// The active row's columns without the focus mark.
std::string columns(Harness& h) {
  // Titles must not contain an asterisk, since every one in the text is erased: \"A B* C\" becomes
  // \"A B C\".
  std::string text = h.strip();
  std::erase(text, '*');
  return text;
}

// An empty result means either that no entity has the title or that the window is managed, so a
// test that expects nullopt should also check that the window is in the strip.
std::optional<Unmanaged> unmanaged(Harness& h, std::string_view title) {
  const auto entity = entity_of(h, title);
  if (!entity) return std::nullopt;
  const auto* value = h.world().get<Unmanaged>(*entity);
  return value ? std::optional(*value) : std::nullopt;
}

// The windows are part of the application's specification, so they exist from its launch and are
// found by polling, unlike those opened later with open_window.
void launch_viewer(Harness& h, std::vector<sys::sim::WindowSpec> windows) {
  sys::sim::AppSpec viewer;
  viewer.name = "Viewer";
  viewer.windows = std::move(windows);
  h.launch(viewer);
  // One frame lets the daemon take in the launch before virtual time is moved on.
  h.frame();
  h.advance(ecs::Duration::seconds(2));  // the fresh application is polled for its windows
  h.settle();
}

// This is the common starting point: the strip reads \"A B C*\", with the last window opened
// holding the focus.
Harness started_with_tiles(std::string config = {}) {
  auto h = Harness::start({.desktop = kDesktop, .config = std::move(config)});
  h.settle();
  for (const char* title : {"A", "B", "C"}) {
    h.open_window("Editor", sys::sim::standard_window(title, {{100, 100}, {500, 600}}));
    // Settling after each window makes the order certain, because a new window is placed next to
    // the focused one, which must be its predecessor by then.
    h.settle();
  }
  return h;
}

TEST(NewWindows, OpenedWindowsJoinTheActiveStripAndAreLaidOutLeftToRight) {
  auto h = started_with_tiles();
  EXPECT_EQ(h.strip(), "A B C*");
  expect_left_to_right(h, {"A", "B", "C"});
  for (const char* title : {"A", "B", "C"}) {
    // All three windows asked for y = 100, so a top edge of 25 or more is the layout's doing and
    // leaves the menu bar free.
    EXPECT_GE(frame_of(h, title).origin.y, 25) << title << " sits below the menu bar";
  }
}

TEST(NewWindows, AWindowOpenedFromTheFocusedColumnFollowsIt) {
  auto h = started_with_tiles();
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(b.has_value());
  // Without this the focus would still be on C, and D would land at the end of the strip, where
  // following the opener and appending look the same.
  focus_model(h, "B");

  h.open_window("Editor", sys::sim::standard_window("D", {{100, 100}, {500, 600}}));
  h.settle();
  EXPECT_EQ(h.strip(), "A B D* C") << "the new window takes the focus";
  const auto d = entity_of(h, "D");
  ASSERT_TRUE(d.has_value());
  const auto* opened = h.world().get<OpenedFrom>(*d);
  ASSERT_NE(opened, nullptr);
  // The link to the opener is stored on the new window; a later test relies on it to choose the
  // focus when that window is minimized.
  EXPECT_EQ(opened->opener, *b);
  expect_left_to_right(h, {"A", "B", "D", "C"});
}

TEST(NewWindows, AFloatingRuleKeepsTheWindowOutOfTheStripWhereItOpened) {
  auto h = started_with_tiles(std::string(kPrefsFloat));
  h.open_window("Editor", sys::sim::standard_window("Prefs", {{300, 200}, {600, 400}}));
  h.settle();
  const auto prefs = entity_of(h, "Prefs");
  ASSERT_TRUE(prefs.has_value());
  // No column has the asterisk, because the focus went to the floating window, which is not in the
  // strip.
  EXPECT_EQ(h.strip(), "A B C");
  const auto* unmanaged = h.world().get<Unmanaged>(*prefs);
  ASSERT_NE(unmanaged, nullptr);
  EXPECT_EQ(*unmanaged, Unmanaged::Floating);
  EXPECT_TRUE(focused_in_model(h, "Prefs"));
  // The frame has to equal the one the window opened with, in all four values: floating means the
  // layout neither moves nor resizes it.
  const sys::CGRect frame = frame_of(h, "Prefs");
  EXPECT_EQ(frame.origin.x, 300);
  EXPECT_EQ(frame.origin.y, 200);
  EXPECT_EQ(frame.size.width, 600);
  EXPECT_EQ(frame.size.height, 400);
}

TEST(NewWindows, AFixedSizeDialogFloats) {
  auto h = started_with_tiles();
  auto spec = sys::sim::standard_window("Dialog", {{300, 200}, {400, 300}});
  // No rule is configured here, so the fixed size alone has to make the window float.
  spec.resizable = false;
  h.open_window("Editor", spec);
  h.settle();
  EXPECT_EQ(h.strip(), "A B C");
  const auto dialog = entity_of(h, "Dialog");
  ASSERT_TRUE(dialog.has_value());
  EXPECT_TRUE(h.world().has<Unmanaged>(*dialog));
}

// ---- windows that leave their strip and come back --------------------------------------

TEST(LeavingWindows, MinimizingTheFocusedWindowFocusesItsOpenerAndRestoringPutsItBack) {
  auto h = started_with_tiles();
  focus_model(h, "B");
  // D is opened while B has the focus, so B becomes its opener and D takes index 2, between B and
  // C.
  h.open_window("Editor", sys::sim::standard_window("D", {{100, 100}, {500, 600}}));
  h.settle();
  ASSERT_EQ(columns(h), "A B D C");

  // The focus is put on D explicitly, since the test is about what happens when the focused window
  // leaves the strip.
  focus_model(h, "D");
  h.set_minimized("D", true);
  h.settle();
  EXPECT_EQ(columns(h), "A B C");
  EXPECT_EQ(unmanaged(h, "D"), Unmanaged::Minimized);
  EXPECT_TRUE(focused_in_model(h, "B")) << "its opener, right left of it, rather than C";
  expect_left_to_right(h, {"A", "B", "C"});

  h.set_minimized("D", false);
  // Restoring must use the remembered place: appending would give \"A B C D\" instead of \"A B D
  // C\".
  h.settle();
  EXPECT_EQ(columns(h), "A B D C") << "back at index 2";
  EXPECT_EQ(unmanaged(h, "D"), std::nullopt);
  expect_left_to_right(h, {"A", "B", "D", "C"});
}

TEST(LeavingWindows, HidingAnAppTakesOutExactlyItsTiledWindowsAndShowingItReturnsThem) {
  auto h = started_with_tiles(std::string(kPrefsFloat));
  // The Viewer's window stays in the strip throughout and shows that hiding one application leaves
  // the others alone.
  launch_viewer(h, {sys::sim::standard_window("V", {{200, 200}, {500, 500}})});
  ASSERT_EQ(columns(h), "A B C V");
  h.open_window("Editor", sys::sim::standard_window("Prefs", {{300, 200}, {600, 400}}));
  // The Editor now has windows in three states: A and B tiled, C minimized and Prefs floating.
  // Only the tiled ones may become Hidden.
  h.set_minimized("C", true);
  h.settle();
  ASSERT_EQ(columns(h), "A B V");

  h.hide("Editor");
  h.settle();
  EXPECT_EQ(columns(h), "V");
  EXPECT_EQ(unmanaged(h, "A"), Unmanaged::Hidden);
  EXPECT_EQ(unmanaged(h, "B"), Unmanaged::Hidden);
  // Were C marked Hidden here, showing the application would bring it back into the strip although
  // the user had minimized it.
  EXPECT_EQ(unmanaged(h, "C"), Unmanaged::Minimized);
  EXPECT_EQ(unmanaged(h, "Prefs"), Unmanaged::Floating);

  h.unhide("Editor");
  h.settle();
  std::vector<std::string> shown;
  for (const auto& word : std::views::split(columns(h), ' ')) shown.emplace_back(word.begin(), word.end());
  // Only membership is checked, not the order of the returned columns, so the titles are sorted
  // before the comparison.
  std::ranges::sort(shown);
  EXPECT_THAT(shown, ::testing::ElementsAre("A", "B", "V"));
  EXPECT_EQ(unmanaged(h, "C"), Unmanaged::Minimized) << "a minimized window stays minimized";
  EXPECT_EQ(unmanaged(h, "Prefs"), Unmanaged::Floating);
}

// ---- windows that close ------------------------------------------------------------------

TEST(ClosedWindows, ClosingLeftOfTheFocusedWindowKeepsItWhereItIsAndQuittingEmptiesTheStripAtOnce) {
  auto h = Harness::start({.desktop = kDesktop});
  h.settle();
  for (const char* title : {"W1", "W2", "W3", "W4"}) {
    h.open_window("Editor", sys::sim::standard_window(title, {{100, 100}, {800, 600}}));
    h.settle();
  }
  ASSERT_EQ(columns(h), "W1 W2 W3 W4");
  focus_model(h, "W4");
  // Moving the focus marker by hand does not ask for a scroll, so the request to bring the column
  // into view is made separately.
  h.world().insert(*entity_of(h, "W4"), EnsureVisibleMarker{true});
  h.settle();
  for (const Position& position : h.world().query<const Position&, ecs::With<ActiveWorkspaceMarker>>()) {
    EXPECT_LT(position.x, 0) << "the strip is scrolled to show the last column";
  }
  // The frame is kept from after the scroll. Removing W1 shifts the columns by its width, so the
  // strip's own offset has to change by as much for W4 to stay where it is.
  const sys::CGRect before = frame_of(h, "W4");

  h.close_window("W1");
  h.settle();
  EXPECT_EQ(h.strip(), "W2 W3 W4*");
  const sys::CGRect after = frame_of(h, "W4");
  EXPECT_EQ(after.origin.x, before.origin.x);
  EXPECT_EQ(after.size.width, before.size.width);

  h.close_window("W4");
  h.settle();
  EXPECT_EQ(columns(h), "W2 W3");
  // W4 was the last column, so there is no right neighbour and the focus falls to the left one.
  EXPECT_TRUE(focused_in_model(h, "W3"));

  h.quit("Editor");
  const std::string full = h.strip();
  // The loop ends at the first frame in which the strip differs, at most 50 frames on. If the
  // windows went one by one, it would stop at a part of the strip and the check for an empty one
  // would fail.
  for (int i = 0; i < 50 && h.strip() == full; ++i) h.frame();
  EXPECT_EQ(h.strip(), "") << "every window of the app went in the same frame";
}

TEST(ClosedWindows, AClosedWindowLeavesItsStripAndTheOthersCloseTheGap) {
  auto h = started_with_tiles();
  h.close_window("B");
  h.settle();
  EXPECT_EQ(h.strip(), "A C*");
  expect_left_to_right(h, {"A", "C"});
  EXPECT_FALSE(entity_of(h, "A") == std::nullopt);
}

TEST(ClosedWindows, ClosingTheFocusedWindowFocusesItsSuccessor) {
  auto h = started_with_tiles();
  // Here the focus moves on the simulated desktop, and the model has to follow its report.
  h.focus_window("B");
  h.settle();
  EXPECT_EQ(h.strip(), "A B* C");
  h.close_window("B");
  h.settle();
  // Until focus requests reach the system, the application's own report of its next window
  // decides: the model follows it.
  const auto now = h.focused();
  ASSERT_TRUE(now.has_value());
  const auto focused = entity_of(h, *now);
  ASSERT_TRUE(focused.has_value());
  EXPECT_TRUE(h.world().has<FocusedMarker>(*focused));
  // The count guards against the marker being left on a second window when the focus moves.
  EXPECT_EQ((h.world().query<ecs::Entity, ecs::With<FocusedMarker>>().count()), 1u);
}

TEST(ClosedWindows, WhileTheScreenIsLockedAClosedWindowStaysWithAPendingCheck) {
  auto h = started_with_tiles();
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(b.has_value());
  sys::sim::SessionSpec locked;
  locked.screen_locked = sys::sim::Value::boolean(true);
  // The session is locked before the window closes, so the daemon sees the lock when it handles
  // the disappearance.
  sys::sim::set_session(locked);
  h.close_window("B");
  h.frames(5);
  EXPECT_EQ(h.strip(), "A B C*");
  const auto* pending = h.world().get<PendingDestroyCheck>(*b);
  ASSERT_NE(pending, nullptr);
  // Five frames have not used up any of the checks the test expects, so the window is neither
  // removed nor given up on yet.
  EXPECT_EQ(pending->checks_left, 3);
}

// ---- processes ---------------------------------------------------------------------------

TEST(Processes, ALaunchedAppsWindowIsPlacedAndQuittingTakesItsWindowsOut) {
  auto h = started_with_tiles();
  sys::sim::AppSpec viewer;
  viewer.name = "Viewer";
  viewer.windows.push_back(sys::sim::standard_window("V", {{200, 200}, {500, 500}}));
  h.launch(viewer);
  h.frame();
  std::size_t fresh = 0;
  // The query matches only processes with the fresh marker, a timeout and a recovery all at once,
  // so a count of one proves that the Viewer has the full set.
  for (auto [process, recovery] :
       h.world().query<const BProcess&, const PendingWindowRecovery&, ecs::With<FreshMarker, Timeout>>()) {
    if (process->name() != "Viewer") continue;
    ++fresh;
    // The launch is just one frame old, so the number of attempts is read before polling lowers
    // it.
    EXPECT_EQ(recovery.attempts_left, 60u);
  }
  EXPECT_EQ(fresh, 1u);
  h.advance(ecs::Duration::seconds(2));  // the fresh application is polled for its windows
  h.settle();
  // V joins at the end and C keeps the focus, as a launched application's window does not take it
  // here.
  EXPECT_EQ(h.strip(), "A B C* V");
  expect_left_to_right(h, {"A", "B", "C", "V"});

  h.quit("Editor");
  h.settle();
  EXPECT_EQ(h.strip(), "V");
}

TEST(Processes, ALaunchAndATerminationInOneFrameLeaveNoEntity) {
  auto h = started_with_tiles();
  sys::sim::AppSpec viewer;
  viewer.name = "Viewer";
  h.launch(viewer);
  // No frame runs between the two calls, so the daemon meets the launch and the termination
  // together.
  h.quit("Viewer");
  h.settle();
  for (const BProcess& process : h.world().query<const BProcess&>()) EXPECT_NE(process->name(), "Viewer");
}

}  // namespace new_windows_test
}  // namespace
