// Following the layout while the overview is shown: the half-point tolerance, moved layers
// against rebuilt panels, nothing without a session; and the two run conditions of the
// overview's schedule.
#include <gtest/gtest.h>

#include "sys/sim/quartz_control.h"
#include "tests/src/overview/session_world.h"

namespace lumvik::overview_world {
namespace {
namespace refresh_test {

using OverviewRefresh = SessionWorld;

bool has_morph(const AnimatedLayer& layer) {
  for (const auto& a : sys::sim::inspect_layer(layer.layer.get()).animations) {
    if (a.key.starts_with("lumvik.morph.")) return true;
  }
  return false;
}

TEST_F(OverviewRefresh, AThumbnailMovedByHalfAPointCounts) {
  two_rows();
  const std::vector<OverviewDisplay> a = grid();
  std::vector<OverviewDisplay> b = a;
  b[0].rows[0].thumbnails[1].open_frame.x += 0.4;
  EXPECT_TRUE(overview_grids_match(a, b));
  b[0].rows[0].thumbnails[1].open_frame.x += 0.1;
  EXPECT_FALSE(overview_grids_match(a, b));
  b = a;
  b[0].rows[1].showing = !b[0].rows[1].showing;
  EXPECT_FALSE(overview_grids_match(a, b));
  b = a;
  b[0].rows[0].thumbnails[0].focused = !b[0].rows[0].thumbnails[0].focused;
  EXPECT_FALSE(overview_grids_match(a, b));
}

TEST_F(OverviewRefresh, MovedWindowsMorphTheirLayersAndANewWindowRebuildsThePanels) {
  two_rows();
  open_by_command();
  const std::uint64_t build = view().build_generation;

  // Nothing changed: nothing happens.
  system<update_overview_captures>().run(world);
  EXPECT_EQ(view().build_generation, build);
  EXPECT_FALSE(has_morph(view().panels[0]->thumbnails[1].cell));

  // Window 2 grows: the same thumbnails, moved.
  world.get_mut<Bounds>(windows[1])->width = 700;
  system<update_overview_captures>().run(world);
  EXPECT_EQ(view().build_generation, build) << "no rebuild";
  EXPECT_TRUE(has_morph(view().panels[0]->thumbnails[1].cell));
  EXPECT_EQ(view().panels[0]->thumbnails[1].cell.open_frame, session().open->grid[0].rows[0].thumbnails[1].open_frame);

  // A new window in the first row: the panels are built again from a fresh inventory.
  const ecs::Entity added = window(6, 1530);
  world.get_mut<LayoutStrip>(row0)->columns.push_back(Column::single(added));
  sys::sim::clear_journal();
  system<update_overview_captures>().run(world);
  EXPECT_EQ(view().build_generation, build + 1);
  EXPECT_FALSE(sys::sim::journal("CGWindowListCopyWindowInfo").empty());
  ASSERT_EQ(session().open->grid[0].rows[0].thumbnails.size(), 4u);
  std::vector<WindowId> ids;
  for (const ThumbnailLayer& t : view().panels[0]->thumbnails) ids.push_back(t.window_id);
  EXPECT_EQ(ids, (std::vector<WindowId>{1, 2, 3, 6, 4, 5}));
}

TEST_F(OverviewRefresh, WithoutASessionNothingRuns) {
  two_rows();
  world.get_mut<Bounds>(windows[1])->width = 700;
  system<update_overview_captures>().run(world);
  EXPECT_FALSE(session().open);
  EXPECT_TRUE(view().panels.empty());
  EXPECT_EQ(view().build_generation, 0u);
}

using OverviewSchedule = SessionWorld;

TEST_F(OverviewSchedule, LayoutChangesWaitForTheOpenPhaseAndAreForgottenWhileClosing) {
  two_rows();
  auto changed = [&] {
    ecs::System& condition = system<overview_layout_changed>();
    condition.run(world);
    return condition.result();
  };
  auto set_phase = [&](OverviewPhase p) { world.resource_mut<OverviewPhase>() = p; };
  EXPECT_FALSE(changed()) << "closed: the first look sees everything, and forgets it";

  set_phase(OverviewPhase::Opening);
  world.despawn(windows[4]);
  EXPECT_FALSE(changed()) << "a window closed while opening waits";
  EXPECT_FALSE(changed());
  set_phase(OverviewPhase::Open);
  EXPECT_TRUE(changed()) << "the first open frame";
  EXPECT_FALSE(changed());

  world.get_mut<LayoutStrip>(row0);
  EXPECT_TRUE(changed()) << "a strip change while open, in its frame";
  set_phase(OverviewPhase::Tracking);
  world.get_mut<Position>(windows[0]);
  EXPECT_FALSE(changed()) << "a Position alone is no layout change";
  world.get_mut<LayoutPosition>(windows[0]);
  EXPECT_FALSE(changed());
  set_phase(OverviewPhase::Open);
  world.get_mut<Bounds>(windows[1]);
  EXPECT_TRUE(changed()) << "a new change while one is remembered";
  EXPECT_TRUE(changed()) << "then the remembered one, once";
  EXPECT_FALSE(changed());

  set_phase(OverviewPhase::Closing);
  world.despawn(windows[3]);
  EXPECT_FALSE(changed());
  set_phase(OverviewPhase::Open);
  EXPECT_FALSE(changed()) << "forgotten";
}

TEST_F(OverviewSchedule, UpkeepIsNeededWhileTrackingOrWhileTheViewHasPendingWork) {
  auto needed = [&] {
    ecs::System& condition = system<overview_needs_upkeep>();
    condition.run(world);
    return condition.result();
  };
  EXPECT_FALSE(needed());
  world.resource_mut<OverviewPhase>() = OverviewPhase::Tracking;
  EXPECT_TRUE(needed());
  world.resource_mut<OverviewPhase>() = OverviewPhase::Open;
  view().retired_panels.emplace_back();
  EXPECT_TRUE(needed());
  view().retired_panels.clear();
  view().built_at = 1;
  EXPECT_TRUE(needed());
  view().built_at.reset();
  view().live_request_at = 1;
  EXPECT_TRUE(needed());
  view().live_request_at.reset();
  view().live.stopped_streams.emplace_back();
  EXPECT_TRUE(needed());
  view().live.stopped_streams.clear();
  EXPECT_FALSE(needed());

  world.resource_mut<OverviewPhase>() = OverviewPhase::Tracking;
  world.remove_main_resource<OverviewViewState>();
  EXPECT_TRUE(needed()) << "tracking decides before the view is looked at";
  world.resource_mut<OverviewPhase>() = OverviewPhase::Open;
  EXPECT_FALSE(needed());
}

}  // namespace refresh_test
}  // namespace
}  // namespace lumvik::overview_world
