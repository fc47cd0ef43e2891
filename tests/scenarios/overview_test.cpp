// The overview's panels in the running daemon: the grid read from the world, panels built at
// rest and sprung open, their captures landed and the panels revealed.
#include <gtest/gtest.h>

#include <string>

#include "src/overview/grid_world.h"
#include "src/overview/layers.h"
#include "src/overview/live.h"
#include "src/overview/panels.h"
#include "src/overview/phase.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/control.h"
#include "sys/sim/quartz_control.h"
#include "sys/sim/screen_capture_control.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {

using namespace lumvik;
using lumvik::test::Harness;

const std::string kOverviewDesktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 100, 500, 600]
[[app.window]]
title = "two"
frame = [700, 100, 500, 600]
)");

TEST(OverviewPanelsScenario, ABuildAtRestSprungOpenLandsItsCapturesAndRevealsItsPanels) {
  auto h = Harness::start({.desktop = kOverviewDesktop});
  h.settle();
  h.take_events();
  auto* view = h.world().get_main_resource_mut<OverviewViewState>();
  ASSERT_NE(view, nullptr) << "the assembly inserts the overview's state";
  view->previews = true;
  view->live_previews_cap = 4;

  const WindowInventory inventory = read_window_inventory();
  std::vector<OverviewDisplay> grid;
  h.world().run_system_once([&](OverviewGridParams params) { grid = build_overview_displays(params, &inventory, {}); });
  ASSERT_EQ(grid.size(), 1u);
  ASSERT_FALSE(grid[0].rows.empty());
  std::size_t thumbnails = 0;
  for (const OverviewRow& row : grid[0].rows) thumbnails += row.thumbnails.size();
  EXPECT_EQ(thumbnails, 2u);

  const ecs::AsyncComputeTaskPool inline_pool(0);
  build_overview_panels(*view, grid, inventory, {}, 0.0, inline_pool);
  ASSERT_EQ(view->panels.size(), 1u);
  ASSERT_TRUE(view->panels[0]);
  EXPECT_FALSE(view->built_at) << "the snapshots landed and the panel was revealed";
  for (const ThumbnailLayer& t : view->panels[0]->thumbnails) {
    EXPECT_EQ(sys::sim::inspect_layer(t.content_layer.get()).contents, "cg_image") << t.window_id;
    EXPECT_TRUE(view->image_cache.contains("window " + std::to_string(t.window_id)));
  }

  OverviewPhase phase = OverviewPhase::Tracking;
  ProgressMotion motion{ProgressMotion::Following{}};
  animate_overview_layers(phase, motion, *view, 1.0, 0.0);
  h.advance(ecs::Duration::millis(400));
  bool done = false;
  for (const std::string& e : h.take_events()) done = done || e == "OverviewTransitionDone { generation: 1 }";
  EXPECT_TRUE(done);
  const auto& cell = view->panels[0]->thumbnails[0].cell;
  const auto shown = sys::sim::inspect_layer(cell.layer.get());
  EXPECT_TRUE(shown.animations.empty()) << "the springs ended";
  EXPECT_DOUBLE_EQ(shown.position.x, cell.open_frame.x + cell.open_frame.width / 2);
  bool revealed = false;
  for (const auto& w : sys::sim::own_windows()) {
    revealed = revealed ||
               (static_cast<std::int32_t>(w.number) == view->panels[0]->window_number && w.visible && w.alpha == 1.0);
  }
  EXPECT_TRUE(revealed);

  // What the user sees: the row card with its label, the thumbnails with their windows' titles,
  // the focused window's border.
  std::string svg = sys::sim::render_svg();
  EXPECT_NE(svg.find(">Workspace 1</text>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"title\" x="), std::string::npos);
  EXPECT_NE(svg.find(">one</text>"), std::string::npos);
  EXPECT_NE(svg.find(">two</text>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"border\""), std::string::npos);

  // The opening asked for live previews; the listing's answer starts the streams and a frame
  // replaces the snapshot.
  pump_overview(*view);
  ASSERT_EQ(view->live.streams.size(), 2u);
  const WindowId first = view->panels[0]->thumbnails[0].window_id;
  EXPECT_EQ(sys::sim::deliver_stream_frame(static_cast<sys::CGWindowID>(first)), 1u);
  h.advance(ecs::Duration::millis(20));
  EXPECT_EQ(sys::sim::inspect_layer(view->panels[0]->thumbnails[0].content_layer.get()).contents, "io_surface");
  svg = sys::sim::render_svg();
  EXPECT_NE(svg.find("data-source=\"live window " + std::to_string(first) + "\""), std::string::npos);
}

}  // namespace
