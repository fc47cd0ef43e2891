// Mission Control and the appearance on the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace system_states_test {

using namespace lumvik;
using lumvik::test::Harness;
namespace sim = sys::sim;

// Log target that lines_with asks for; records filed under another target are not counted.
constexpr std::string_view kTarget = "lumvik::ecs::triggers";

// Finds the daemon's entity for a simulator window id by walking over the entities that hold a
// Window. The result is empty when none has that id, so check it before dereferencing.
std::optional<ecs::Entity> entity_of(Harness& h, sys::CGWindowID id) {
  for (auto [entity, window] : h.world().query<ecs::Entity, const Window&>()) {
    if (window->id() == static_cast<WindowId>(id)) return entity;
  }
  return std::nullopt;
}

// The windows of the active row, hidden tabs included, by id.
std::vector<sys::CGWindowID> active_row(Harness& h) {
  std::vector<sys::CGWindowID> ids;
  for (const LayoutStrip& strip : h.world().query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>>()) {
    for (const ecs::Entity e : strip.all_windows()) {
      // An entity of the strip that has no Window is passed over, so the list can be shorter than
      // the strip.
      if (const Window* w = h.world().get<Window>(e)) ids.push_back((*w)->id());
    }
  }
  return ids;
}

std::size_t lines_with(Harness& h, logging::Level level, std::string_view text) {
  std::size_t n = 0;
  // The comparison with npos adds 0 or 1, so a message counts once however often it contains the
  // text.
  for (const auto& record : h.log().records(level, kTarget)) n += record.message.find(text) != std::string::npos;
  return n;
}

// The spaces key stands before [[app]] because in TOML a key belongs to the table opened last;
// below that header it would be a key of the app.
const std::string kTwoSpaces = lumvik::test::plain_display_desktop(R"(
spaces = 2
[[app]]
name = "Editor"
)");

TEST(MissionControl, AWindowDraggedToAnotherSpaceLeavesTheRowAndAHiddenTabStays) {
  auto h = Harness::start({.desktop = kTwoSpaces});
  h.settle();
  const auto a = h.open_window("Editor", sim::standard_window("A", {{100, 100}, {600, 600}}));
  h.settle();
  const auto x = h.open_window("Editor", sim::standard_window("X", {{100, 100}, {600, 600}}));
  h.settle();
  const auto t1 = h.open_window("Editor", sim::standard_window("T1", {{100, 100}, {600, 600}}));
  h.settle();
  sim::WindowSpec tab = sim::standard_window("T2", {{100, 100}, {600, 600}});
  // T2 joins T1 as a tab instead of standing alone. Both ids still belong to the row, so the check
  // below expects four.
  tab.tab_of = t1;
  const auto t2 = h.open_window("Editor", tab);
  h.settle();
  ASSERT_THAT(active_row(h), ::testing::UnorderedElementsAre(a, x, t1, t2));

  h.mission_control(sim::MissionControlPhase::show_all_windows);
  h.settle();
  EXPECT_TRUE(h.world().resource<MissionControlActive>().value);
  const std::uint64_t first = sim::displays()[0].spaces[0];
  const std::uint64_t second = sim::displays()[0].spaces[1];
  // X changes Space in the simulator while Mission Control is up, and the test sends no command
  // about it. The row is looked at again only after the exit.
  sim::set_window_spaces(x, {second});
  h.mission_control(sim::MissionControlPhase::exit);
  h.settle();

  EXPECT_FALSE(h.world().resource<MissionControlActive>().value);
  EXPECT_THAT(active_row(h), ::testing::UnorderedElementsAre(a, t1, t2));
  // A single line in all means that no removal was logged for T1 or T2 either. The check after it
  // ties the line to X, its entity and the Space it left.
  EXPECT_EQ(lines_with(h, logging::Level::debug, "moved, removing from workspace"), 1u);
  const auto x_entity = entity_of(h, x);
  ASSERT_TRUE(x_entity.has_value());
  EXPECT_EQ(lines_with(h, logging::Level::debug,
                       fmt::format("window {} {} moved, removing from workspace {}", x, *x_entity, first)),
            1u);
}

const std::string kThreeWindows = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [0, 25, 600, 800]
[[app.window]]
title = "B"
frame = [600, 25, 600, 800]
[[app.window]]
title = "C"
frame = [1200, 25, 600, 800]
)");

TEST(Appearance, TurningDarkDimsEveryWindowButTheFocusedOneOnce) {
  auto h = Harness::start(
      {.desktop = kThreeWindows, .config = "[decorations.inactive.dim]\nopacity_night = 0.6\n"});
  h.settle();
  // The model's focus: the window the start-up census found focused.
  std::vector<WindowId> marked;
  for (const Window& w : h.world().query<const Window&, ecs::With<FocusedMarker>>()) marked.push_back(w->id());
  // The loop below takes marked.front() as the one window left undimmed, so there must be exactly
  // one.
  ASSERT_EQ(marked.size(), 1u);
  // Counts the brightness calls the simulator has journalled so far. Start-up may already have
  // made some, so the checks compare with the count taken before the switch.
  const auto dims = [] { return sim::journal("SLSSetWindowListBrightness").size(); };
  const std::size_t before = dims();

  h.set_dark_mode(true);
  h.settle();
  for (const char* title : {"A", "B", "C"}) {
    const auto id = h.window_id(title);
    const float expected = static_cast<WindowId>(id) == marked.front() ? 0.0f : 0.6f;  // never dimmed: no adjustment
    EXPECT_EQ(sim::window(id)->brightness, expected) << title;
  }
  EXPECT_EQ(lines_with(h, logging::Level::info, "System theme changed: dark_mode=true"), 1u);
  // Two windows are dimmed, yet the count rises by one: the call takes a list of windows, and both
  // go into the same one.
  EXPECT_EQ(dims(), before + 1);

  // The same notification again changes nothing.
  sim::post_center_notification(sim::NotificationCenterKind::distributed, "AppleInterfaceThemeChangedNotification");
  h.settle();
  // The text is shorter than in the check above, so a second line would count whatever dark_mode
  // value it named.
  EXPECT_EQ(lines_with(h, logging::Level::info, "System theme changed"), 1u);
  EXPECT_EQ(dims(), before + 1);
}

float brightness_of(Harness& h, const char* title) { return sim::window(h.window_id(title))->brightness; }

// Only the night appearance dims: back in the light appearance every window has its normal
// level again, and focus changes leave it so.
TEST(Appearance, BackInTheLightEveryWindowGetsItsNormalLevelWhenOnlyTheNightDims) {
  auto h = Harness::start({.desktop = kThreeWindows, .config = "[decorations.inactive.dim]\nopacity_night = 0.5\n"});
  h.settle();
  h.focus_window("A");
  h.settle();
  h.set_dark_mode(true);
  h.settle();
  // B and C have to be dimmed at this point; otherwise the 0.0 expected after the switch to light
  // would hold without anything being restored.
  ASSERT_EQ(brightness_of(h, "B"), 0.5f);
  ASSERT_EQ(brightness_of(h, "C"), 0.5f);

  h.set_dark_mode(false);
  h.settle();
  for (const char* title : {"A", "B", "C"}) EXPECT_EQ(brightness_of(h, title), 0.0f) << title;

  h.focus_window("C");
  h.settle();
  ASSERT_EQ(h.focused(), "C");
  for (const char* title : {"A", "B", "C"})
    EXPECT_EQ(brightness_of(h, title), 0.0f) << title << " after a focus change";
}

}  // namespace system_states_test
}  // namespace
