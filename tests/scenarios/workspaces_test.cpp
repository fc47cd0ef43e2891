// Virtual workspace rows and native Spaces on the simulated desktop: adding and switching rows,
// moving a window to a new row, native fullscreen, a Desktop added and shown at once, a window
// moved to another Desktop, windows that vanish without a proper report, and a Desktop removed
// with its windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ecs/ecs.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "tests/support/harness.h"
#include "tests/support/queried_active.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace workspaces_test {

using namespace lumvik;
using lumvik::test::entity_of;
using lumvik::test::Harness;
using logging::Level;
namespace sim = sys::sim;

constexpr std::string_view kTarget = "lumvik::ecs::workspace";

// Two windows of one application on a display with two Desktops, both on the first.
const std::string kDesktop = lumvik::test::plain_display_desktop(R"(
spaces = 2
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [0, 25, 800, 1055]
[[app.window]]
title = "B"
frame = [800, 25, 800, 1055]
)");

// Started and settled; with a title, that window is focused and settled again.
Harness start(std::string_view focus = {}) {
  auto h = Harness::start({.desktop = kDesktop, .config = "[options]\n"});
  h.settle();
  if (!focus.empty()) {
    h.focus_window(focus);
    h.settle();
  }
  return h;
}

sys::CGRect system_frame(Harness& h, std::string_view title) {
  auto state = sim::window(h.window_id(title));
  return state ? state->frame : sys::CGRect{};
}

// The rows of a Space with their windows, in entity order.
std::vector<std::pair<ecs::Entity, const LayoutStrip*>> rows_of(Harness& h, std::uint64_t space) {
  std::vector<std::pair<ecs::Entity, const LayoutStrip*>> rows;
  for (auto [entity, strip] : h.world().query<ecs::Entity, const LayoutStrip&>()) {
    if (strip.id == space) rows.emplace_back(entity, &strip);
  }
  return rows;
}

std::optional<ecs::Entity> active_row(Harness& h) {
  auto active = h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>>().entities();
  if (active.size() != 1) return std::nullopt;
  return active.front();
}

// The native Space of the active row as a client's `query active` reports it.
std::optional<std::uint64_t> queried_space(Harness& h) {
  const auto active = lumvik::test::queried_active(h);
  if (!active) return std::nullopt;
  return active->native_workspace_id;
}

std::size_t lines(Harness& h, const std::string& text) {
  std::size_t n = 0;
  for (const auto& message : h.log().messages(Level::debug)) n += message == text;
  return n;
}

TEST(Workspaces, ANewRowParksTheOldOneAndSwitchingBackShowsIt) {
  auto h = start("A");
  const std::uint64_t desktop = sim::displays()[0].spaces[0];
  const auto before = system_frame(h, "A");

  h.command("window virtualadd");
  h.settle();
  const auto rows = rows_of(h, desktop);
  ASSERT_EQ(rows.size(), 2u);
  const auto now = active_row(h);
  ASSERT_TRUE(now);
  EXPECT_EQ(h.world().get<LayoutStrip>(*now)->virtual_index, 1u);
  EXPECT_TRUE(h.world().get<LayoutStrip>(*now)->columns.empty());
  for (const char* title : {"A", "B"}) {
    EXPECT_GE(system_frame(h, title).origin.x, 1910) << title;
    EXPECT_GE(system_frame(h, title).origin.y, 1070) << title;
  }

  h.command("window virtual north");
  h.settle();
  EXPECT_EQ(system_frame(h, "A").origin.x, before.origin.x);
  EXPECT_EQ(system_frame(h, "A").origin.y, before.origin.y);
  EXPECT_EQ(h.focused(), "A");
}

TEST(Workspaces, MovingAWindowSouthTakesItToANewRow) {
  auto h = start("A");
  const std::uint64_t desktop = sim::displays()[0].spaces[0];
  const auto a = entity_of(h, "A");
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(a && b);

  h.command("window virtualmove south");
  h.settle();
  const auto now = active_row(h);
  ASSERT_TRUE(now);
  const LayoutStrip& row1 = *h.world().get<LayoutStrip>(*now);
  EXPECT_EQ(row1.virtual_index, 1u);
  EXPECT_EQ(row1.all_windows(), std::vector<ecs::Entity>{*a});
  EXPECT_EQ(h.focused(), "A");
  const auto frame = system_frame(h, "A");
  EXPECT_GE(frame.origin.x, 0);
  EXPECT_LE(frame.origin.x + frame.size.width, 1920);

  for (const auto& [entity, strip] : rows_of(h, desktop)) {
    if (entity == *now) continue;
    EXPECT_EQ(strip->all_windows(), std::vector<ecs::Entity>{*b});
    const auto* parked = h.world().get<PreviousStripPosition>(entity);
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->focus, b);
  }
}

// A row command that comes while its bind cannot run (no active strip for some frames, as while
// a display is being replaced) waits for the bind instead of being lost.
TEST(Workspaces, RowCommandsWaitWhileTheirBindCannotRun) {
  auto h = start("A");
  const auto a = entity_of(h, "A");
  ASSERT_TRUE(a);
  const auto without_active_row = [&h](std::string_view words) {
    const auto row = active_row(h);
    ASSERT_TRUE(row);
    h.world().remove<ActiveWorkspaceMarker>(*row);
    h.command(words);
    h.frames(4);
    h.world().insert(*row, ActiveWorkspaceMarker{});
    h.settle();
  };

  without_active_row("window virtualmove south");
  auto now = active_row(h);
  ASSERT_TRUE(now);
  EXPECT_EQ(h.world().get<LayoutStrip>(*now)->virtual_index, 1u);
  EXPECT_EQ(h.world().get<LayoutStrip>(*now)->all_windows(), std::vector<ecs::Entity>{*a});

  without_active_row("window virtualnum 3");
  now = active_row(h);
  ASSERT_TRUE(now);
  EXPECT_EQ(h.world().get<LayoutStrip>(*now)->virtual_index, 2u);
}

TEST(Workspaces, NativeFullscreenGetsARowAndReturnsToItsColumn) {
  auto h = start("B");
  const std::uint64_t desktop = sim::displays()[0].spaces[0];
  const auto a = entity_of(h, "A");
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(a && b);
  const std::uint64_t fullscreen = h.enter_fullscreen("B");
  h.settle();
  const auto now = active_row(h);
  ASSERT_TRUE(now);
  const LayoutStrip& row = *h.world().get<LayoutStrip>(*now);
  EXPECT_EQ(row.id, fullscreen);
  EXPECT_TRUE(row.is_fullscreen());
  EXPECT_EQ(row.all_windows(), std::vector<ecs::Entity>{*b});
  ASSERT_EQ(rows_of(h, desktop).size(), 1u);
  EXPECT_EQ(rows_of(h, desktop).front().second->all_windows(), std::vector<ecs::Entity>{*a});
  EXPECT_EQ(queried_space(h), fullscreen);

  h.exit_fullscreen("B");
  h.settle();
  EXPECT_TRUE(rows_of(h, fullscreen).empty());
  ASSERT_EQ(rows_of(h, desktop).size(), 1u);
  EXPECT_EQ(rows_of(h, desktop).front().second->all_windows(), (std::vector<ecs::Entity>{*a, *b}));
  EXPECT_EQ(active_row(h), rows_of(h, desktop).front().first);
  EXPECT_EQ(queried_space(h), desktop);
}

// The window server creates a Desktop and shows it before the daemon runs a frame (as when
// the user adds a Desktop and goes to it at once): the new Desktop's row becomes the active
// row, and switching back finds the first Desktop's row again.
TEST(Workspaces, ADesktopAddedAndShownAtOnceBecomesTheActiveRow) {
  auto h = start("A");
  const auto display = sim::displays()[0];
  const std::uint64_t first = display.spaces[0];
  const auto home = active_row(h);
  ASSERT_TRUE(home);

  const std::uint64_t added = h.add_space(display.id);
  h.switch_space(display.id, added);
  h.settle();
  const auto rows = rows_of(h, added);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(active_row(h), rows.front().first);
  EXPECT_TRUE(rows.front().second->columns.empty());
  EXPECT_EQ(queried_space(h), added);

  h.switch_space(display.id, first);
  h.settle();
  EXPECT_EQ(active_row(h), home);
  EXPECT_EQ(queried_space(h), first);
  EXPECT_EQ(h.focused(), "A");
}

TEST(Workspaces, AWindowMovedToAnotherDesktopFollowsWhenItIsShown) {
  auto h = start();
  const auto display = sim::displays()[0];
  const std::uint64_t first = display.spaces[0];
  const std::uint64_t second = display.spaces[1];
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(b);

  h.move_window_to_space("B", second);
  h.switch_space(display.id, second);
  h.settle();
  const auto now = active_row(h);
  ASSERT_TRUE(now);
  EXPECT_EQ(h.world().get<LayoutStrip>(*now)->id, second);
  EXPECT_EQ(h.world().get<LayoutStrip>(*now)->all_windows(), std::vector<ecs::Entity>{*b});
  EXPECT_EQ(lines(h, fmt::format("Window {} moved to workspace {}.", *b, second)), 1u);

  h.switch_space(display.id, first);
  h.settle();
  const auto back = active_row(h);
  ASSERT_TRUE(back);
  EXPECT_EQ(h.world().get<LayoutStrip>(*back)->id, first);
  EXPECT_FALSE(h.world().get<LayoutStrip>(*back)->contains(*b));
}

TEST(Workspaces, WindowsThatVanishWithoutAProperReportLeaveTheirRow) {
  auto h = start();
  const std::uint64_t desktop = sim::displays()[0].spaces[0];
  const auto a = entity_of(h, "A");
  const auto b = entity_of(h, "B");
  ASSERT_TRUE(a && b);

  // Closed while the screen is locked: the report is deferred, then settled once unlocked.
  sim::set_screen_locked(true);
  h.close_window("A");
  h.frames(3);
  sim::set_screen_locked(false);
  ASSERT_TRUE(h.run_until([&] { return !h.world().contains(*a); }, ecs::Duration::seconds(2)));
  EXPECT_FALSE(rows_of(h, desktop).front().second->contains(*a));

  // An element that dies silently.
  const auto b_id = h.window_id("B");
  h.close_window_silently("B");
  ASSERT_TRUE(h.run_until([&] { return !h.world().contains(*b); }, ecs::Duration::seconds(6)));
  EXPECT_TRUE(h.log().contains(Level::debug, kTarget, fmt::format("Window {} is unordered; removing it.", b_id)));
}

TEST(Workspaces, ARemovedDesktopHandsItsWindowsToTheCurrentOne) {
  auto h = start();
  const auto display = sim::displays()[0];
  const std::uint64_t first = display.spaces[0];
  const std::uint64_t second = display.spaces[1];
  h.switch_space(display.id, second);
  h.settle();
  h.open_window("Editor", sim::standard_window("Y", {{100, 100}, {600, 600}}));
  h.settle();
  const auto y = entity_of(h, "Y");
  ASSERT_TRUE(y);
  h.switch_space(display.id, first);
  h.settle();
  ASSERT_FALSE(rows_of(h, second).empty());

  h.remove_space(second);
  h.frames(2);
  EXPECT_TRUE(rows_of(h, second).empty());
  const auto rows = rows_of(h, first);
  ASSERT_EQ(rows.size(), 1u);
  const auto windows = rows.front().second->all_windows();
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.back(), *y);
  for (const char* title : {"A", "B", "Y"}) {
    const auto e = entity_of(h, title);
    ASSERT_TRUE(e) << title;
    EXPECT_TRUE(rows.front().second->contains(*e)) << title;
  }
}

// The user shows another Desktop: macOS focuses the front window there, and the daemon follows
// it, so that the client sees the focused window of the Desktop it now shows.
TEST(Workspaces, ShowingAnotherDesktopFocusesItsFrontWindow) {
  auto h = Harness::start({.desktop = kDesktop + R"(
[[app]]
name = "Mail"
[[app.window]]
title = "M1"
frame = [0, 25, 800, 1055]
space = 1
[[app.window]]
title = "M2"
frame = [800, 25, 800, 1055]
space = 1
)",
                           .config = "[options]\n"});
  h.settle();
  h.focus_window("A");
  h.settle();
  const auto display = sim::displays()[0];
  const std::uint64_t second = display.spaces[1];
  const auto order = sim::z_order();
  const auto front = std::ranges::find_if(
      order, [&](sys::CGWindowID id) { return id == h.window_id("M1") || id == h.window_id("M2"); });
  ASSERT_NE(front, order.end());

  h.switch_space(display.id, second);
  h.settle();
  EXPECT_EQ(h.focused(), sim::window(*front)->title) << "the system focuses the Desktop's front window";
  const auto active = lumvik::test::queried_active(h);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->native_workspace_id, second);
  EXPECT_EQ(active->focused_window_id, static_cast<WindowId>(*front));
}

}  // namespace workspaces_test
}  // namespace
