// The panel builder: the layer tree of each display with every layer's model values at
// progress 0 and 1, previews on and off, the capture classes, the labels, the base-size rule,
// rebuilds before a reveal and a display whose view gets no backing layer.
#include <gtest/gtest.h>

#include <regex>

#include "log/log.h"
#include "src/overview/grid.h"
#include "src/overview/layers.h"
#include "src/overview/panels.h"
#include "src/platform/pool_threads.h"
#include "sys/objc.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/control.h"
#include "sys/sim/quartz_control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace panels_test {

using sys::sim::LayerRecord;

// The log target under which the builder's warning about a missing backing layer is looked up.
constexpr std::string_view kBuildLog = "lumvik::overview::view";

// `index` serves as both entity index and window id, so an expected id can be worked out from the
// display and the window's place in its row.
GridWindow panel_window(std::uint32_t index, OverviewRect frame, bool focused = false) {
  return {ecs::Entity{index, 0}, frame, static_cast<WindowId>(index), focused, std::nullopt};
}

// Tests describe displays with display_at(), build them at a fixed progress, and then compare the
// simulator's layer records with the frames and opacities computed by the layer helpers.
class OverviewPanels : public ::testing::Test {
 protected:
  OverviewPanels() : channel(make_event_channel()), view(channel.first) {
    sys::run_test_resets();
    sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_manual);
  }

  // A display at x with a showing row of five windows (the focus on the third), a second row
  // of one, and a floating window.
  OverviewDisplay display_at(std::int32_t x, std::uint32_t id, bool floating = true) {
    // Besides returning the grid, each call adds a wallpaper and a menu bar window to the shared
    // inventory, so it must run before the build that needs them. Ids derive from the display:
    // display 3 has row windows 300 to 304 and 350, floating window 390, wallpaper 30 and menu bar
    // 31.
    GridDisplayInput in;
    in.display_id = id;
    in.bounds = {{x, 0}, {x + 1920, 1080}};
    in.usable = {{x, 25}, {x + 1920, 1080}};
    GridRowInput showing{ecs::Entity{1, 0}, 0, {x, 25}, {}};
    // Windows are 370 wide at a step of 380, so the fifth ends at 1520 + 370 = 1890, inside the
    // 1920 points of the display.
    for (std::uint32_t i = 0; i < 5; ++i)
      showing.windows.push_back(panel_window(id * 100 + i, {i * 380.0, 25, 370, 1000}, i == 2));
    in.rows.push_back(showing);
    // The width of 0.5 is deliberate input for the base-size test, which needs a window too narrow
    // to scale from.
    in.rows.push_back({ecs::Entity{2, 0}, 1, {x, 25}, {panel_window(id * 100 + 50, {0, 25, 0.5, 1000})}});
    if (floating) in.floating.push_back(panel_window(id * 100 + 90, {500, 300, 400, 300}));
    inventory.wallpapers.push_back({static_cast<WindowId>(id * 10), {static_cast<double>(x), 0, 1920, 1080}});
    inventory.menu_bars.push_back({static_cast<WindowId>(id * 10 + 1), {static_cast<double>(x), 0, 1920, 24}});
    return layout_overview_grid(in, {});
  }
  void build(std::vector<OverviewDisplay> displays, double p) { build_on(pool_inline, std::move(displays), p); }
  // The grid is kept in the fixture because tests compare the built layers with its frames
  // afterwards. A second build replaces it.
  void build_on(const ecs::TaskPool& pool, std::vector<OverviewDisplay> displays, double p) {
    grid = std::move(displays);
    build_overview_panels(view, grid, inventory, {}, p, pool);
  }
  static LayerRecord model(const AnimatedLayer& a) { return sys::sim::inspect_layer(a.layer.get()); }
  // A layer keeps its base size and reaches a frame through position and scale. With a base width
  // of 370 and a frame 185 wide, the scale is 0.5 and the bounds still say 370. The position is
  // the frame's centre, hence the added half width and height.
  static void expect_at(const AnimatedLayer& a, double p, const char* what) {
    const LayerRecord r = model(a);
    const OverviewRect f = layer_frame_at(a, p);
    EXPECT_NEAR(r.position.x, f.x + f.width / 2, 1e-9) << what;
    EXPECT_NEAR(r.position.y, f.y + f.height / 2, 1e-9) << what;
    EXPECT_NEAR(r.scale_x, f.width / a.base_width, 1e-9) << what;
    EXPECT_NEAR(r.scale_y, f.height / a.base_height, 1e-9) << what;
    // Layer opacity is stored as a float, so it gets a wider tolerance than the double values.
    EXPECT_NEAR(r.opacity, layer_opacity_at(a, p), 1e-6) << what;
    EXPECT_NEAR(r.border_width, a.border_width * p, 1e-9) << what;
    EXPECT_NEAR(r.corner_radius, a.corner_radius * p, 1e-9) << what;
    EXPECT_EQ(r.bounds.size.width, a.base_width) << what;
  }
  static void expect_panel_at(const PanelLayers& panel, double p) {
    expect_at(panel.backdrop, p, "backdrop");
    expect_at(panel.veil, p, "veil");
    expect_at(panel.rows_container, p, "rows container");
    for (const RowLayers& row : panel.rows) {
      expect_at(row.card, p, "card");
      expect_at(row.menu_bar, p, "menu bar");
      expect_at(row.strip, p, "strip");
      expect_at(row.label, p, "label");
    }
    for (const ThumbnailLayer& t : panel.thumbnails) expect_at(t.cell, p, "thumbnail");
  }

  sys::objc::AutoreleasePool pool;
  // Must stay above `view`, which is constructed from this channel's sender; members are
  // initialised in declaration order.
  std::pair<EventSender, EventReceiver> channel;
  OverviewViewState view;
  WindowInventory inventory;
  std::vector<OverviewDisplay> grid;
  // With no worker threads the captures run inside the build call itself, so results can be
  // checked as soon as build() returns.
  const ecs::AsyncComputeTaskPool pool_inline{0};
};

TEST_F(OverviewPanels, AtProgressZeroWithPreviewsEveryLayerStandsClosed) {
  view.previews = true;
  build({display_at(0, 1)}, 0.0);
  ASSERT_EQ(view.panels.size(), 1u);
  const PanelLayers& panel = *view.panels[0];
  expect_panel_at(panel, 0.0);
  // With previews the backdrop is opaque from the start and the veil and labels are what fade in.
  // Without previews the backdrop itself starts at 0, as a later test checks.
  EXPECT_EQ(model(panel.backdrop).opacity, 1.0);
  EXPECT_EQ(model(panel.rows_container).opacity, 1.0);
  EXPECT_EQ(model(panel.veil).opacity, 0.0);
  EXPECT_EQ(model(panel.rows[0].label).opacity, 0.0);
  EXPECT_EQ(model(panel.rows[0].menu_bar).opacity, 1.0);
  // Tree: backing layer > root > backdrop, veil, rows container, floating cell.
  const LayerRecord root = sys::sim::inspect_layer(panel.root.get());
  EXPECT_TRUE(root.geometry_flipped);
  ASSERT_EQ(root.sublayers.size(), 4u);
  EXPECT_EQ(root.sublayers[2].sublayers.size(), 6u) << "card, strip, label per row";
  // Each row adds three sublayers in a fixed order, so the label of row r is at 3 * r + 2: index 2
  // for the first row and 5 for the second.
  EXPECT_EQ(root.sublayers[2].sublayers[2].string, "Workspace 1");
  EXPECT_EQ(root.sublayers[2].sublayers[5].string, "Workspace 2");

  std::vector<int> classes;
  std::vector<int> shown;
  for (const ThumbnailLayer& t : panel.thumbnails) {
    classes.push_back(t.capture_class);
    shown.push_back(t.shown_at_open);
  }
  // Thumbnails are listed as the five of the showing row, then the second row's one, then the
  // floating one. The focus at index 2 gets 0, its neighbours 1, the rest of its row 4, the other
  // row 6 and the floating window 2.
  EXPECT_EQ(classes, (std::vector<int>{4, 1, 0, 1, 4, 6, 2}));
  EXPECT_EQ(shown, (std::vector<int>{1, 1, 1, 1, 1, 0, 1}));
  EXPECT_GT(panel.thumbnails[2].cell.border_width, 0.0);
  EXPECT_EQ(panel.thumbnails[1].cell.border_width, 0.0);
  // The inline workers captured everything during the build, so the builder's own pump landed
  // the pictures and revealed the panel.
  EXPECT_FALSE(view.built_at);
  EXPECT_EQ(view.captures_outstanding, 0u);
  // A capture without a picture still counts as finished: nothing is outstanding although this
  // layer has no contents. Otherwise one vanished window would hold back the reveal.
  EXPECT_EQ(sys::sim::inspect_layer(panel.thumbnails[0].content_layer.get()).contents, std::nullopt)
      << "windows unknown to the window server give no snapshot";
  const auto own = sys::sim::own_windows();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0].visible);
  EXPECT_EQ(own[0].alpha, 1.0);
  EXPECT_TRUE(own[0].key);
  EXPECT_EQ(own[0].level, 1000);
  EXPECT_EQ(own[0].collection_behavior, 337u);
}

TEST_F(OverviewPanels, AtProgressOneEveryLayerStandsOpen) {
  view.previews = true;
  build({display_at(0, 1)}, 1.0);
  const PanelLayers& panel = *view.panels[0];
  expect_panel_at(panel, 1.0);
  const ThumbnailLayer& focused = panel.thumbnails[2];
  // Border and radius are set in the layer's own coordinates and shrink with its scale, so they
  // are enlarged by base over open width. A base of 370 shown at 185 gives s = 2: a border of 5 is
  // stored and 2.5 points are seen.
  const double s = focused.cell.base_width / focused.cell.open_frame.width;
  EXPECT_NEAR(model(focused.cell).border_width, 2.5 * s, 1e-9);
  EXPECT_NEAR(model(focused.cell).corner_radius, 10 * s, 1e-9);
  EXPECT_EQ(model(panel.rows[0].label).opacity, 1.0);
  EXPECT_EQ(model(panel.rows[0].menu_bar).opacity, 0.0);
}

TEST_F(OverviewPanels, WithoutPreviewsTheBackdropAndRowsStartTransparent) {
  build({display_at(0, 1)}, 0.0);
  const PanelLayers& panel = *view.panels[0];
  expect_panel_at(panel, 0.0);
  EXPECT_EQ(model(panel.backdrop).opacity, 0.0);
  EXPECT_EQ(model(panel.rows_container).opacity, 0.0);
  EXPECT_TRUE(view.capture_requests.empty()) << "no desktop picture: nothing to capture";
  EXPECT_FALSE(view.built_at) << "nothing wanted: revealed by the builder's own pump";
}

TEST_F(OverviewPanels, LabelsSitTwoPointsAboveTheirBandAndTinyThumbnailsTakeTheOpenSize) {
  build({display_at(0, 1)}, 0.0);
  const PanelLayers& panel = *view.panels[0];
  const OverviewRect& band = grid[0].rows[0].label_frame;
  const AnimatedLayer& label = panel.rows[0].label;
  // Equal frames mean that a label never moves or scales with progress; only its opacity changes.
  EXPECT_EQ(label.closed_frame, label.open_frame);
  EXPECT_EQ(label.open_frame.height, 19.5);
  // For a band from y = 100 to 130 the label would end at 128 and so start at 108.5.
  EXPECT_DOUBLE_EQ(label.open_frame.y + label.open_frame.height, band.y + band.height - 2);
  EXPECT_DOUBLE_EQ(label.open_frame.x, band.x + 4);
  // The inset of 4 applies on the left and the right, which takes 8 off the width.
  EXPECT_DOUBLE_EQ(label.open_frame.width, band.width - 8);
  // The second row's window is 0.5 points wide when closed.
  const ThumbnailLayer& tiny = panel.thumbnails[5];
  EXPECT_EQ(tiny.cell.base_width, std::max(tiny.cell.open_frame.width, 1.0));
  // The window is 1000 high in the input, yet the base height is the open one: a closed size too
  // small in one direction switches both directions to the open size.
  EXPECT_EQ(tiny.cell.base_height, tiny.cell.open_frame.height);
  // The closed size is too small, so the open size 0.5 by 40 is taken, and the width is then
  // raised to 1. This floor keeps the scale's divisor away from zero.
  EXPECT_EQ(overview_base_size({0, 0, 0.2, 0.3}, {0, 0, 0.5, 40}), (std::pair<double, double>{1.0, 40.0}));
}

TEST_F(OverviewPanels, ASecondBuildBeforeTheRevealOrdersTheFirstPanelsOutAtOnce) {
  view.previews = true;
  // The worker waits inside its first capture: nothing lands before the second build.
  sys::sim::hold_calls({"CGWindowListCreateImage", std::nullopt, std::nullopt});
  const ecs::AsyncComputeTaskPool workers(1, platform_thread_hooks());
  logging::Capture log;
  build_on(workers, {display_at(0, 1)}, 0.0);
  ASSERT_TRUE(view.built_at) << "wanted captures are missing";
  // Read now because the second build replaces the panel in this slot.
  const auto first = view.panels[0]->window_number;
  build_on(workers, {display_at(0, 1)}, 0.0);
  // Lets the waiting worker go on before the pool leaves scope at the end of the test.
  sys::sim::release_calls("CGWindowListCreateImage");
  EXPECT_TRUE(view.replaced_panels.empty());
  // The old window may be gone from the list or still be listed but hidden; both pass.
  for (const auto& w : sys::sim::own_windows()) {
    EXPECT_FALSE(static_cast<std::int32_t>(w.number) == first && w.visible);
  }
  EXPECT_EQ(view.build_generation, 2u);
  const std::regex timing(
      R"(overview: build took \d+(\.\d+)?(s|ms|µs|ns) \(panels \d+(\.\d+)?(s|ms|µs|ns), live \d+(\.\d+)?(s|ms|µs|ns), captures \d+(\.\d+)?(s|ms|µs|ns)\))");
  std::size_t lines = 0;
  // Only messages that match the pattern as a whole are counted, one for each of the two builds.
  for (const auto& m : log.messages(logging::Level::debug)) lines += std::regex_match(m, timing);
  EXPECT_EQ(lines, 2u);
}

TEST_F(OverviewPanels, ADisplayWithoutBackingLayerKeepsAnEmptySlot) {
  view.previews = true;
  auto fault = sys::sim::Fault::null("NSView_layer");
  // The backing layer is asked for in display order, so the second call belongs to the display at
  // 1920.
  fault.nth = 2;
  sys::sim::inject(fault);
  logging::Capture log;
  build({display_at(0, 1), display_at(1920, 2), display_at(3840, 3)}, 0.0);
  EXPECT_TRUE(log.contains(logging::Level::warn, kBuildLog, "overview: content view has no backing layer"));
  ASSERT_EQ(view.panels.size(), 3u);
  ASSERT_TRUE(view.panels[0]);
  // The slot stays empty instead of closing up, so an index means the same display in the grid,
  // the panels and the visible sets.
  EXPECT_FALSE(view.panels[1]);
  ASSERT_TRUE(view.panels[2]);
  // Slot 2 is the third display's panel: its thumbnails are that display's windows.
  EXPECT_EQ(view.panels[2]->thumbnails.front().window_id, 300);
  ASSERT_EQ(view.visible_sets.size(), 3u);
  EXPECT_TRUE(view.visible_sets[1].empty());
  EXPECT_TRUE(view.visible_sets[2].contains(300));
  // Window 20 is the wallpaper of display 2, which has no panel to show a picture of it.
  for (const auto& r : view.capture_requests) EXPECT_NE(r.key, "wallpaper 20");
  EXPECT_EQ(sys::sim::own_windows().size(), 2u) << "the skipped display's panel is released";
}

TEST(OverviewCaptureClasses, ShowingRowWithAndWithoutTheFocusAndOtherRows) {
  OverviewRow row;
  row.showing = true;
  row.thumbnails.resize(5);
  EXPECT_EQ(row_capture_classes(row), (std::vector<std::uint8_t>{4, 4, 4, 4, 4})) << "no focused window";
  row.thumbnails[0].focused = true;
  // A focus at the edge has one neighbour, so a single 1 follows the 0.
  EXPECT_EQ(row_capture_classes(row), (std::vector<std::uint8_t>{0, 1, 4, 4, 4}));
  row.showing = false;
  // The first thumbnail is still marked as focused, but in a row that is not showing the focus
  // makes no difference.
  EXPECT_EQ(row_capture_classes(row), (std::vector<std::uint8_t>{6, 6, 6, 6, 6}));
}

}  // namespace panels_test
}  // namespace
}  // namespace lumvik
