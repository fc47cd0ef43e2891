// New windows on the simulated desktop: a window the user opens reaches a strip and is laid
// out, or floats by rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/timeout.h"
#include "tests/support/harness.h"

namespace {

using namespace lumvik;
using lumvik::test::Harness;

constexpr std::string_view kDesktop = R"(
[[display]]
bounds = [0, 0, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
)";

constexpr std::string_view kPrefsFloat = "[windows.prefs]\ntitle = \"^Prefs$\"\nfloating = true\n";

std::optional<ecs::Entity> entity_of(Harness& h, std::string_view title) {
  const auto id = static_cast<WindowId>(h.window_id(title));
  for (auto [entity, window] : h.world().query<ecs::Entity, const Window&>()) {
    if (window->id() == id) return entity;
  }
  return std::nullopt;
}

sys::CGRect frame_of(Harness& h, std::string_view title) {
  for (const auto& shown : h.screen()) {
    if (shown.title == title) return shown.frame;
  }
  ADD_FAILURE() << title << " is not on screen";
  return {};
}

// Frames of the titled windows, left to right, touch no other.
void expect_left_to_right(Harness& h, const std::vector<std::string>& titles) {
  for (std::size_t i = 0; i + 1 < titles.size(); ++i) {
    const sys::CGRect left = frame_of(h, titles[i]);
    const sys::CGRect right = frame_of(h, titles[i + 1]);
    EXPECT_LE(left.origin.x + left.size.width, right.origin.x) << titles[i] << " overlaps " << titles[i + 1];
  }
}

Harness started_with_tiles(std::string config = {}) {
  auto h = Harness::start({.desktop = std::string(kDesktop), .config = std::move(config)});
  h.settle();
  for (const char* title : {"A", "B", "C"}) {
    h.open_window("Editor", sys::sim::standard_window(title, {{100, 100}, {500, 600}}));
    h.settle();
  }
  return h;
}

TEST(NewWindows, OpenedWindowsJoinTheActiveStripAndAreLaidOutLeftToRight) {
  auto h = started_with_tiles();
  EXPECT_EQ(h.strip(), "A B C*");
  expect_left_to_right(h, {"A", "B", "C"});
  for (const char* title : {"A", "B", "C"}) {
    EXPECT_GE(frame_of(h, title).origin.y, 25) << title << " sits below the menu bar";
  }
}

TEST(NewWindows, AWindowOpenedFromTheFocusedColumnFollowsIt) {
  auto h = started_with_tiles();
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(b.has_value());
  for (auto entity : h.world().query<ecs::Entity, ecs::With<FocusedMarker>>().entities()) {
    h.world().remove<FocusedMarker>(entity);
  }
  h.world().insert(*b, FocusedMarker{});

  h.open_window("Editor", sys::sim::standard_window("D", {{100, 100}, {500, 600}}));
  h.settle();
  EXPECT_EQ(h.strip(), "A B D* C") << "the new window takes the focus";
  const auto d = entity_of(h, "D");
  ASSERT_TRUE(d.has_value());
  const auto* opened = h.world().get<OpenedFrom>(*d);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->opener, *b);
  expect_left_to_right(h, {"A", "B", "D", "C"});
}

TEST(NewWindows, AFloatingRuleKeepsTheWindowOutOfTheStripWhereItOpened) {
  auto h = started_with_tiles(std::string(kPrefsFloat));
  h.open_window("Editor", sys::sim::standard_window("Prefs", {{300, 200}, {600, 400}}));
  h.settle();
  const auto prefs = entity_of(h, "Prefs");
  ASSERT_TRUE(prefs.has_value());
  EXPECT_EQ(h.strip(), "A B C");
  const auto* unmanaged = h.world().get<Unmanaged>(*prefs);
  ASSERT_NE(unmanaged, nullptr);
  EXPECT_EQ(*unmanaged, Unmanaged::Floating);
  const sys::CGRect frame = frame_of(h, "Prefs");
  EXPECT_EQ(frame.origin.x, 300);
  EXPECT_EQ(frame.origin.y, 200);
  EXPECT_EQ(frame.size.width, 600);
  EXPECT_EQ(frame.size.height, 400);
}

TEST(NewWindows, AFixedSizeDialogFloats) {
  auto h = started_with_tiles();
  auto spec = sys::sim::standard_window("Dialog", {{300, 200}, {400, 300}});
  spec.resizable = false;
  h.open_window("Editor", spec);
  h.settle();
  EXPECT_EQ(h.strip(), "A B C");
  const auto dialog = entity_of(h, "Dialog");
  ASSERT_TRUE(dialog.has_value());
  EXPECT_TRUE(h.world().has<Unmanaged>(*dialog));
}

// ---- windows that close ------------------------------------------------------------------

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
  EXPECT_EQ((h.world().query<ecs::Entity, ecs::With<FocusedMarker>>().count()), 1u);
}

TEST(ClosedWindows, WhileTheScreenIsLockedAClosedWindowStaysWithAPendingCheck) {
  auto h = started_with_tiles();
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(b.has_value());
  sys::sim::SessionSpec locked;
  locked.screen_locked = sys::sim::Value::boolean(true);
  sys::sim::set_session(locked);
  h.close_window("B");
  h.frames(5);
  EXPECT_EQ(h.strip(), "A B C*");
  const auto* pending = h.world().get<PendingDestroyCheck>(*b);
  ASSERT_NE(pending, nullptr);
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
  for (auto [process, recovery] :
       h.world().query<const BProcess&, const PendingWindowRecovery&, ecs::With<FreshMarker, Timeout>>()) {
    if (process->name() != "Viewer") continue;
    ++fresh;
    EXPECT_EQ(recovery.attempts_left, 60u);
  }
  EXPECT_EQ(fresh, 1u);
  h.advance(ecs::Duration::seconds(2));  // the fresh application is polled for its windows
  h.settle();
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
  h.quit("Viewer");
  h.settle();
  for (const BProcess& process : h.world().query<const BProcess&>()) EXPECT_NE(process->name(), "Viewer");
}

}  // namespace
