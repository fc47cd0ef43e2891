// Start-up on the simulated desktop: displays and strips need no window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "ecs/hierarchy.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "sys/skylight.h"
#include "tests/support/harness.h"

namespace {

using namespace lumvik;
using lumvik::test::Harness;

constexpr std::string_view kTwoDisplays = R"(
[[display]]
bounds = [0, 0, 1728, 1117]
menubar_height = 24
spaces = 2
current_space = 1
[[display]]
bounds = [1728, -200, 1920, 1080]
menubar_height = 24
spaces = 2
)";

struct StartStrip {
  std::uint64_t space = 0;
  std::uint32_t row = 0;
  Position origin;
  bool active = false;
  bool selected = false;
};

std::vector<StartStrip> strips_of(ecs::World& world, ecs::Entity display) {
  std::vector<StartStrip> strips;
  for (auto [strip, position, parent, active, selected] :
       world.query<const LayoutStrip&, const Position&, const ecs::ChildOf&, ecs::Has<ActiveWorkspaceMarker>,
                   ecs::Has<SelectedVirtualMarker>>()) {
    if (parent.parent == display) strips.push_back({strip.id, strip.virtual_index, position, active, selected});
  }
  return strips;
}

TEST(StartUp, TwoDisplaysGetTheirStripsAndOneActiveStripOnTheMenuBarDisplay) {
  auto h = Harness::start({.desktop = std::string(kTwoDisplays)});
  h.settle();
  const auto menubar_display = manager::active_display_id(sys::SLSMainConnectionID());
  ASSERT_TRUE(menubar_display.has_value());

  int displays = 0;
  for (auto [entity, display, active] :
       h.world().query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>>()) {
    ++displays;
    const auto strips = strips_of(h.world(), entity);
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(active, display.id == *menubar_display);
    const auto current = *manager::display_current_space(sys::SLSMainConnectionID(), display.id);
    for (const StartStrip& s : strips) {
      EXPECT_EQ(s.row, 0u);
      EXPECT_EQ(s.origin, (Position{display.bounds.min.x, display.bounds.min.y + 24}));
      const bool current_space = s.space == current;
      EXPECT_EQ(s.active, current_space && active) << "space " << s.space;
      EXPECT_EQ(s.selected, !s.active);
    }
  }
  EXPECT_EQ(displays, 2);
  EXPECT_EQ((h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>>().count()), 1u);
  EXPECT_FALSE(h.world().has_resource<Initializing>()) << "start-up ends without any window";
  EXPECT_TRUE(h.log().contains(logging::Level::info, "lumvik::ecs::systems", "Initialization: found 0 windows."));
}

TEST(StartUp, DefaultWorkspacesGiveFurtherRowsAtTheFirstRowsOrigin) {
  auto h = Harness::start({.desktop = std::string(kTwoDisplays), .config = "default_workspaces = 3\n"});
  h.settle();
  for (auto [entity, display] : h.world().query<ecs::Entity, const manager::Display&>()) {
    const auto strips = strips_of(h.world(), entity);
    ASSERT_EQ(strips.size(), 6u);
    for (const StartStrip& s : strips) {
      EXPECT_EQ(s.origin, (Position{display.bounds.min.x, display.bounds.min.y + 24}));
      if (s.row > 0) {
        EXPECT_FALSE(s.active || s.selected);
      }
    }
  }
}

}  // namespace
