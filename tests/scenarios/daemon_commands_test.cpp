// Commands as the client sends them, on the simulated desktop: a window moved to another
// display, the manage toggle, quit, and a window rule copied to the pasteboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/commands/rule_snippet.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/overlay/flash.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace daemon_commands_test {

using namespace lumvik;
using lumvik::test::entity_of;
using lumvik::test::frame_of;
using lumvik::test::Harness;

constexpr std::string_view kCommands = "lumvik::commands";

// Without the 25-point menu bars the usable areas are 2000 x 1000 and 3000 x 1600. Their sizes
// differ on purpose of the checks below: a window 1000 wide fills half of the first display and
// needs 1500 for half of the second.
const std::string kTwoDisplays = R"(
[[display]]
bounds = [0, 0, 2000, 1025]
menubar_height = 25
dock = "hidden"
[[display]]
bounds = [2000, 0, 3000, 1625]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
bundle_id = "com.example.editor"
)";

// W is focused last and the result has settled, so a command sent next acts on W, with V left as
// the other window of the first display.
Harness two_windows(std::string config = "[options]\n") {
  auto h = lumvik::test::with_editor_windows({.desktop = kTwoDisplays, .config = std::move(config)},
                                             {{"V", 800}, {"W", 1000}});
  h.focus_window("W");
  h.settle();
  return h;
}

// The display entity whose bounds start at x.
ecs::Entity display_at(Harness& h, std::int32_t x) {
  for (auto [entity, display] : h.world().query<ecs::Entity, const manager::Display&>()) {
    if (display.bounds.min.x == x) return entity;
  }
  // This failure does not stop the test: the caller goes on with a default entity, so later checks
  // may fail as well.
  ADD_FAILURE() << "no display at x " << x;
  return {};
}

// The display entity whose strip is active (each, when several).
std::vector<ecs::Entity> active_strip_displays(Harness& h) {
  // A strip is a child of its display, so the parent is the display entity. Nothing is merged: two
  // active strips give two entries, and a check for exactly one element catches the surplus.
  std::vector<ecs::Entity> out;
  for (auto [strip, parent] :
       h.world().query<const LayoutStrip&, const ecs::ChildOf&, ecs::With<ActiveWorkspaceMarker>>()) {
    out.push_back(parent.parent);
  }
  return out;
}

// Read from the displays' own marker, independently of the strips, so that a test notices when the
// two disagree about which display is active.
std::vector<ecs::Entity> active_displays(Harness& h) {
  std::vector<ecs::Entity> out;
  for (const ecs::Entity entity : h.world().query<ecs::Entity, ecs::With<ActiveDisplayMarker>>()) out.push_back(entity);
  return out;
}

TEST(DaemonCommands, NextDisplayTakesTheWindowThePointerAndTheFocusAcross) {
  auto h = two_windows();
  // The starting share, 1000 of 2000, is what the expected 1500 below is worked out from.
  ASSERT_EQ(frame_of(h, "W").size.width, 1000);
  const ecs::Entity second = display_at(h, 2000);
  const auto second_id = h.world().get<manager::Display>(second)->id;
  const auto w = entity_of(h, "W");
  ASSERT_TRUE(w.has_value());
  h.command("window nextdisplay");
  h.frame();
  h.frame();
  EXPECT_TRUE(h.log().contains(logging::Level::debug, kCommands,
                               fmt::format("moving window (id {}, {}) to display {}: 1500.", h.window_id("W"), *w,
                                           second_id)));
  // The middle of the second display's usable area: 2000 + 3000 / 2 = 3500 across and 25 + 1600 /
  // 2 = 825 down.
  EXPECT_EQ(sys::sim::cursor().x, 3500);
  EXPECT_EQ(sys::sim::cursor().y, 825);
  h.advance(ecs::Duration::millis(200));
  h.settle();
  // The window keeps its share of the width, 1000 / 2000 * 3000 = 1500, and takes the full usable
  // height, 1625 - 25 = 1600.
  EXPECT_EQ(frame_of(h, "W").size.width, 1500);
  EXPECT_EQ(frame_of(h, "W").size.height, 1600);
  EXPECT_GE(frame_of(h, "W").origin.x, 2000);
  EXPECT_EQ(h.strip(1), "W*");
  EXPECT_EQ(h.focused(), "W");
  // Exactly one entry each: the first display must have lost both its active strip and its own
  // marker.
  EXPECT_THAT(active_strip_displays(h), ::testing::ElementsAre(second));
  EXPECT_THAT(active_displays(h), ::testing::ElementsAre(second));
}

// The pointer is not to follow the focus to V: the command itself must leave it alone.
TEST(DaemonCommands, NextDisplaySendLeavesTheFocusAndThePointerBehind) {
  auto h = two_windows("[options]\nmouse_follows_focus = false\n");
  const ecs::Entity first = display_at(h, 0);
  const sys::CGPoint pointer = sys::sim::cursor();
  const auto v = entity_of(h, "V");
  ASSERT_TRUE(v.has_value());
  // The journal already holds calls from the setup, so only the difference between the counts
  // before and after the command tells whether it raised a window.
  const auto raised_before = std::ranges::count_if(sys::sim::journal(), [](const sys::sim::Call& call) {
    return call.name == "AXUIElementPerformAction";
  });
  h.command("window nextdisplaysend");
  h.settle();
  // No star here, unlike "W*" in the test above: the window has arrived but the focus has not come
  // with it.
  EXPECT_EQ(h.strip(1), "W");
  EXPECT_EQ(h.focused(), "V");
  EXPECT_TRUE(h.world().has<FocusedMarker>(*v));
  EXPECT_EQ(sys::sim::cursor().x, pointer.x);
  EXPECT_EQ(sys::sim::cursor().y, pointer.y);
  EXPECT_THAT(active_strip_displays(h), ::testing::ElementsAre(first));
  EXPECT_THAT(active_displays(h), ::testing::ElementsAre(first));
  const auto raised_after = std::ranges::count_if(sys::sim::journal(), [](const sys::sim::Call& call) {
    return call.name == "AXUIElementPerformAction";
  });
  EXPECT_EQ(raised_after, raised_before) << "V is focused without a raise";
}

// Tiled again, the window goes back to the column it floated from (the return of a managed
// window prefers its recorded place to the end of the strip).
TEST(DaemonCommands, ManageFloatsTheWindowInsideTheUsableAreaAndBringsItBack) {
  auto h = lumvik::test::with_editor_windows(
      {.desktop = lumvik::test::plain_display_desktop("[[app]]\nname = \"Editor\"\n"), .config = "[options]\n"},
      {{"A", 600}, {"B", 600}});
  h.focus_window("A");
  h.settle();
  h.command("window manage");
  h.settle();
  // The same entity is looked at again after the second toggle, so floating and tiling must change
  // the window's components without replacing its entity.
  const auto a = entity_of(h, "A");
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(h.world().has<Unmanaged>(*a));
  EXPECT_EQ(h.strip(), "B");
  const sys::CGRect floating = frame_of(h, "A");
  // The usable area runs from 0 to 1920 across and from 25, below the menu bar, to 1080 down. All
  // four edges of the window must lie within it.
  EXPECT_GE(floating.origin.x, 0);
  EXPECT_GE(floating.origin.y, 25);
  EXPECT_LE(floating.origin.x + floating.size.width, 1920);
  EXPECT_LE(floating.origin.y + floating.size.height, 1080);
  // The command names no window, so A is focused again to be the one that is toggled back.
  h.focus_window("A");
  h.settle();
  h.command("window manage");
  h.settle();
  EXPECT_FALSE(h.world().has<Unmanaged>(*a));
  // Appended at the end of the strip instead, A would give "B A*".
  EXPECT_EQ(h.strip(), "A* B");
}

TEST(DaemonCommands, QuitEndsTheRunAfterTheNextFrameWithTheWindowsOnScreen) {
  auto h = lumvik::test::with_editor_windows(
      {.desktop = lumvik::test::five_columns_desktop(), .config = "[options]\n"}, {});
  h.settle();
  h.command("quit");
  // A second quit while the first is still pending must not change the outcome.
  h.command("quit");
  // The limit of four frames turns a quit that is ignored into a failed check instead of an
  // endless loop.
  for (int i = 0; i < 4 && h.running(); ++i) h.frame();
  EXPECT_FALSE(h.running());
  ASSERT_TRUE(h.exit().has_value());
  EXPECT_TRUE(h.exit()->is_success());
  // Only the horizontal position counts, and a window may stick out: one at x -500 with width 600
  // ends at 100 and passes.
  for (const lumvik::test::ScreenWindow& window : h.screen()) {
    EXPECT_LT(window.frame.origin.x, 1920) << window.title << " is back on screen";
    EXPECT_GE(window.frame.origin.x + window.frame.size.width, 0) << window.title;
  }
}

TEST(DaemonCommands, CopyRuleFillsThePasteboardAndFlashes) {
  auto h = lumvik::test::with_editor_windows({.desktop = kTwoDisplays, .config = "[options]\n"}, {{"Inbox", 800}});
  h.focus_window("Inbox");
  h.settle();
  h.command("window copyrule");
  h.frame();
  h.frame();
  // The expected text comes from the snippet function itself, so this checks which values the
  // command collects and that they reach the pasteboard, not the format of the rule. The name and
  // bundle id are those in kTwoDisplays.
  const std::string snippet = commands::window_rule_snippet(
      {"Editor", "com.example.editor", "Inbox", "AXWindow", "AXStandardWindow"}, SnippetDialect::Toml);
  EXPECT_EQ(sys::sim::pasteboard_text(), snippet);
  std::vector<std::string> flashes;
  for (const FlashMessage& flash : h.world().query<const FlashMessage&>()) flashes.push_back(flash.text);
  EXPECT_THAT(flashes, ::testing::ElementsAre("Window rule copied"));
  h.advance(ecs::Duration::millis(1600));
  // The vector is used again, so the text found earlier has to go first or the check for emptiness
  // would fail.
  flashes.clear();
  for (const FlashMessage& flash : h.world().query<const FlashMessage&>()) flashes.push_back(flash.text);
  EXPECT_TRUE(flashes.empty()) << "gone after 1.5 s";
}

}  // namespace daemon_commands_test
}  // namespace
