// The overview's panels in the running daemon: the grid read from the world, panels built at
// rest and sprung open, their captures landed and the panels revealed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/overview/flags.h"
#include "src/overview/grid_world.h"
#include "src/overview/layers.h"
#include "src/overview/live.h"
#include "src/overview/panels.h"
#include "src/overview/phase.h"
#include "src/overview/system.h"
#include "sys/appkit.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/control.h"
#include "sys/sim/images_control.h"
#include "sys/sim/quartz_control.h"
#include "sys/sim/screen_capture_control.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace overview_test {

using namespace lumvik;
using lumvik::test::Harness;

// The tests count on its two windows, \"one\" and \"two\", for their numbers of thumbnails and
// streams.
const std::string kOverviewDesktop = lumvik::test::plain_display_desktop(lumvik::test::kTwoEditorWindows);

// The panel functions are called directly here, without the overview command, so each stage can be
// checked before the next one runs.
TEST(OverviewPanelsScenario, ABuildAtRestSprungOpenLandsItsCapturesAndRevealsItsPanels) {
  auto h = Harness::start({.desktop = kOverviewDesktop});
  h.settle();
  h.take_events();
  auto* view = h.world().get_main_resource_mut<OverviewViewState>();
  ASSERT_NE(view, nullptr) << "the assembly inserts the overview's state";
  // Previews are switched on by hand, with a cap of four that leaves room for both windows to
  // stream.
  view->previews = true;
  view->live_previews_cap = 4;

  // The inventory is read once and given to both the grid and the panels, so the two work from the
  // same list of windows.
  const WindowInventory inventory = read_window_inventory();
  std::vector<OverviewDisplay> grid;
  // The grid's parameters are world queries, so it is built inside a system that runs once and
  // hands the result out through the capture.
  h.world().run_system_once([&](OverviewGridParams params) { grid = build_overview_displays(params, &inventory, {}); });
  ASSERT_EQ(grid.size(), 1u);
  ASSERT_FALSE(grid[0].rows.empty());
  std::size_t thumbnails = 0;
  for (const OverviewRow& row : grid[0].rows) thumbnails += row.thumbnails.size();
  EXPECT_EQ(thumbnails, 2u);

  // With a pool of zero threads the captures are finished when the build returns, which the checks
  // right after it depend on.
  const ecs::AsyncComputeTaskPool inline_pool(0);
  build_overview_panels(*view, grid, inventory, {}, 0.0, inline_pool);
  ASSERT_EQ(view->panels.size(), 1u);
  ASSERT_TRUE(view->panels[0]);
  EXPECT_FALSE(view->built_at) << "the snapshots landed and the panel was revealed";
  for (const ThumbnailLayer& t : view->panels[0]->thumbnails) {
    // The layer's content is a still image at this point; the end of the test compares it with the
    // surface of a live stream.
    EXPECT_EQ(sys::sim::inspect_layer(t.content_layer.get()).contents, "cg_image") << t.window_id;
    EXPECT_TRUE(view->image_cache.contains("window " + std::to_string(t.window_id)));
  }

  OverviewPhase phase = OverviewPhase::Tracking;
  ProgressMotion motion{ProgressMotion::Following{}};
  // The phase and motion are local values, as no overview session drives this test. The target of
  // 1.0 is the fully open position.
  animate_overview_layers(phase, motion, *view, 1.0, 0.0);
  // A spring runs for less than 0.4 s, so this advance takes the animations to their end.
  h.advance(ecs::Duration::millis(400));
  bool done = false;
  // The generation is 1 because this is the first transition of a fresh state.
  for (const std::string& e : h.take_events()) done = done || e == "OverviewTransitionDone { generation: 1 }";
  EXPECT_TRUE(done);
  const auto& cell = view->panels[0]->thumbnails[0].cell;
  const auto shown = sys::sim::inspect_layer(cell.layer.get());
  EXPECT_TRUE(shown.animations.empty()) << "the springs ended";
  // A layer's position is its centre, not its corner: an open frame with x = 100 and a width of
  // 200 puts it at 200.
  EXPECT_DOUBLE_EQ(shown.position.x, cell.open_frame.x + cell.open_frame.width / 2);
  bool revealed = false;
  for (const auto& w : sys::sim::own_windows()) {
    // The system's window number is cast to the type the panel stores. The window must be both
    // visible and fully opaque, since a panel can exist before it is revealed.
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
  EXPECT_NE(svg.find("class=\"layer-border\""), std::string::npos);

  // The opening asked for live previews; the listing's answer starts the streams and a frame
  // replaces the snapshot.
  pump_overview(*view);
  // The pump turns the answered listing into streams, one for each thumbnail.
  ASSERT_EQ(view->live.streams.size(), 2u);
  const WindowId first = view->panels[0]->thumbnails[0].window_id;
  // The return value says how many streams took the frame; exactly one belongs to this window.
  EXPECT_EQ(sys::sim::deliver_stream_frame(static_cast<sys::CGWindowID>(first)), 1u);
  h.advance(ecs::Duration::millis(20));
  EXPECT_EQ(sys::sim::inspect_layer(view->panels[0]->thumbnails[0].content_layer.get()).contents, "io_surface");
  svg = sys::sim::render_svg();
  EXPECT_NE(svg.find("data-source=\"live window " + std::to_string(first) + "\""), std::string::npos);
}

// ---- what a user does with the overview ----------------------------------------------------

OverviewPhase phase_of(Harness& h) { return h.world().resource<OverviewPhase>(); }
// The pointer is dereferenced without a check, so this is only for a daemon whose assembly
// inserted the state.
OverviewViewState& view_of(Harness& h) { return *h.world().get_main_resource_mut<OverviewViewState>(); }

// The own window of the overview's first panel is on screen and opaque.
bool panel_shown(Harness& h) {
  // No panels, or an empty first slot, counts as not shown, so this can also be asked after a
  // teardown.
  auto& view = view_of(h);
  if (view.panels.empty() || !view.panels[0]) return false;
  for (const auto& w : sys::sim::own_windows()) {
    if (static_cast<std::int32_t>(w.number) == view.panels[0]->window_number) return w.visible && w.alpha == 1.0;
  }
  return false;
}

// Runs frames until the overview's springs brought it to `phase` (a spring runs under 0.4 s).
bool reaches(Harness& h, OverviewPhase phase) {
  // The result is false if the phase has not come within 2 s of virtual time, several times what a
  // spring takes.
  return h.run_until([&] { return phase_of(h) == phase; }, ecs::Duration::seconds(2));
}

std::size_t logged(Harness& h, std::string_view prefix) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1, so this counts the debug records whose message starts with the
  // prefix.
  for (const auto& r : h.log().records(logging::Level::debug, "lumvik::overview")) n += r.message.starts_with(prefix);
  return n;
}

TEST(OverviewScenario, TheCommandOpensThePanelsAndTheTransitionCompletes) {
  auto h = Harness::start({.desktop = kOverviewDesktop});
  h.settle();
  h.command("overview");
  h.frame();
  EXPECT_EQ(phase_of(h), OverviewPhase::Opening);
  // The flag has to be raised as early as the opening, because the event tap reads it to decide
  // whether keys such as escape belong to the overview.
  EXPECT_NE(lumvik::overview_shown.load(), 0);
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();
  EXPECT_TRUE(panel_shown(h));
  const std::string svg = h.picture();
  EXPECT_NE(svg.find(">Workspace 1</text>"), std::string::npos);
  EXPECT_NE(svg.find(">one</text>"), std::string::npos);
  EXPECT_NE(svg.find(">two</text>"), std::string::npos);

  // The overview system runs once for two events and not in a frame without one.
  h.world().trace().enable();
  h.send(Event{Event::OverviewCaptureLanded{}});
  h.send(Event{Event::OverviewCaptureLanded{}});
  // Both events are waiting for this frame and must be handled in one run; the next frame has none
  // and must not add another.
  h.frame();
  h.frame();
  std::size_t ran = 0;
  // The trace also has entries for the system with other outcomes, so only those that ran are
  // counted.
  for (const auto& e : h.world().trace().of("lumvik::overview_system")) ran += e.outcome == ecs::TraceOutcome::Ran;
  EXPECT_EQ(ran, 1u);
}

TEST(OverviewScenario, EscapeThroughTheEventTapDismissesWithTheLayoutUnchanged) {
  auto h = Harness::start({.desktop = kOverviewDesktop});
  h.settle();
  // The strip text includes the focus mark, so comparing it later covers the order of the columns
  // and the focused one.
  const std::string before = h.strip(0);
  const auto focused = h.focused();
  h.command("overview");
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();
  h.key("escape");
  // The phase is already Closing when key returns, before any further frame is asked for; the
  // springs then need time to reach Closed.
  EXPECT_EQ(phase_of(h), OverviewPhase::Closing);
  EXPECT_TRUE(reaches(h, OverviewPhase::Closed));
  h.settle();
  EXPECT_FALSE(panel_shown(h));
  EXPECT_EQ(h.strip(0), before);
  EXPECT_EQ(h.focused(), focused);
  EXPECT_EQ(lumvik::overview_active.load(), 0);
  EXPECT_EQ(h.picture().find(">Workspace 1</text>"), std::string::npos) << "the panel is gone";
}

// Four touches at height y (0 bottom, 1 top); a new touch takes new identities.
std::vector<sys::sim::TouchSpec> four_fingers(double y, unsigned long phase, std::int64_t first_identity = 1) {
  // The fingers lie side by side at x = 0.3, 0.4, 0.5 and 0.6 and share one height, with
  // identities counted up from first_identity.
  std::vector<sys::sim::TouchSpec> out;
  for (std::int64_t i = 0; i < 4; ++i)
    out.push_back({first_identity + i, 0.3 + 0.1 * static_cast<double>(i), y, 500, phase});
  return out;
}

// A new four-finger touch moving through the heights `ys`, then lifted.
void four_finger_touch(Harness& h, std::vector<double> ys, double t0, std::int64_t identity) {
  // The list must not be empty, as its first height is used for the start and its last for the
  // lift. Heights 0.6, 0.5, 0.4 and 0.3 from t0 = 3.0 begin at 3.0, move at 3.02, 3.04 and 3.06
  // and end at 3.08.
  double t = t0;
  h.input({sys::sim::gesture(four_fingers(ys.front(), sys::NSTouchPhaseBegan, identity), sys::NSEventPhaseBegan, t)});
  for (std::size_t i = 1; i < ys.size(); ++i) {
    t += 0.02;
    h.input({sys::sim::gesture(four_fingers(ys[i], sys::NSTouchPhaseMoved, identity), sys::NSEventPhaseChanged, t)});
  }
  t += 0.02;
  // The fingers lift at the last height, so the end adds no movement of its own.
  h.input({sys::sim::gesture(four_fingers(ys.back(), sys::NSTouchPhaseEnded, identity), sys::NSEventPhaseEnded, t)});
}

TEST(OverviewScenario, FourFingersUpOpenItAndDownCloseIt) {
  auto h = Harness::start({.desktop = kOverviewDesktop, .config = "[swipe.gesture]\nfingers_count = 3\noverview_fingers = 4\n"});
  h.settle();
  const std::string before = h.strip(0);
  // The gesture is sent step by step rather than through four_finger_touch, so the phase can be
  // checked between the steps.
  h.input({sys::sim::gesture(four_fingers(0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan, 1.0)});
  EXPECT_EQ(phase_of(h), OverviewPhase::Tracking);
  EXPECT_EQ(lumvik::overview_shown.load(), 0) << "nothing drawn before the fingers move";
  h.input({sys::sim::gesture(four_fingers(0.4, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.02)});
  h.input({sys::sim::gesture(four_fingers(0.5, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.04)});
  EXPECT_EQ(phase_of(h), OverviewPhase::Tracking);
  EXPECT_NE(lumvik::overview_shown.load(), 0);
  // Lifting halfway up is enough: the release hands over from following the fingers to the spring
  // that opens the rest.
  h.input({sys::sim::gesture(four_fingers(0.5, sys::NSTouchPhaseEnded), sys::NSEventPhaseEnded, 1.06)});
  EXPECT_EQ(phase_of(h), OverviewPhase::Opening);
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();
  EXPECT_TRUE(panel_shown(h));

  // The identities 11 to 14 do not overlap the 1 to 4 of the opening gesture, so these count as
  // new fingers in any case; the next test reuses them instead.
  four_finger_touch(h, {0.6, 0.5, 0.4, 0.3}, 3.0, 11);
  EXPECT_EQ(phase_of(h), OverviewPhase::Closing);
  EXPECT_TRUE(reaches(h, OverviewPhase::Closed));
  h.settle();
  EXPECT_FALSE(panel_shown(h));
  EXPECT_EQ(h.strip(0), before);
}

// The trackpad may hand later touches the identities of earlier ones: a touch that begins is a
// new finger, not one of the overview gesture's fingers still resting.
TEST(OverviewScenario, LaterTouchesWithTheGesturesIdentitiesCloseItAndSwipeTheStrip) {
  auto h = Harness::start(
      {.desktop = kOverviewDesktop, .config = "[swipe.gesture]\nfingers_count = 3\noverview_fingers = 4\n"});
  h.settle();
  four_finger_touch(h, {0.3, 0.4, 0.5}, 1.0, 1);
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();

  // This is the same touch as in the test above except for the identities, which are again 1 to 4.
  four_finger_touch(h, {0.6, 0.5, 0.4, 0.3}, 3.0, 1);
  EXPECT_TRUE(reaches(h, OverviewPhase::Closed)) << "the same identities close it again";
  h.settle();
  ASSERT_EQ(phase_of(h), OverviewPhase::Closed);

  const auto strip_x = [&] {
    // Exactly the active workspace's strip is wanted; at(0) throws if there is none.
    const ecs::Entity strip =
        h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>>().entities().at(0);
    return h.world().get<Position>(strip)->x;
  };
  const std::int32_t before = strip_x();
  // The swipe is checked against the position right away, before settling can move the strip to
  // its resting place.
  h.swipe(3, -0.3);  // the fingers 1 to 3 again, moving left
  EXPECT_LT(strip_x(), before) << "a three-finger swipe scrolls the strip";
  h.settle();
}

TEST(OverviewScenario, UnpluggingADisplayTearsTheOpenOverviewDown) {
  // The second display starts at x = 1920, at the right edge of the first, and gets a panel of its
  // own.
  auto h = Harness::start({.desktop = kOverviewDesktop + R"(
[[display]]
bounds = [1920, 0, 1280, 800]
menubar_height = 25
dock = "hidden"
)"});
  h.settle();
  h.command("overview");
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();
  ASSERT_EQ(view_of(h).panels.size(), 2u);
  // Nothing asks the overview to close here: losing the display alone must bring it to Closed.
  h.unplug(2);
  EXPECT_TRUE(reaches(h, OverviewPhase::Closed));
  h.settle();
  EXPECT_FALSE(panel_shown(h));
  // One record each for the change and the teardown shows that a single unplug does not tear the
  // overview down twice.
  EXPECT_EQ(logged(h, "overview: environment changed ("), 1u);
  EXPECT_EQ(logged(h, "overview: teardown took "), 1u);
}

TEST(OverviewScenario, AWindowOpenedWhileOpenAppearsInItsRow) {
  auto h = Harness::start({.desktop = kOverviewDesktop});
  h.settle();
  h.command("overview");
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();
  sys::sim::WindowSpec spec;
  spec.title = "three";
  spec.frame = {{1300, 100}, {400, 600}};
  const auto id = h.open_window("Editor", spec);
  h.settle();
  EXPECT_EQ(phase_of(h), OverviewPhase::Open);
  // The grid is read after settling, so it is the one rebuilt with the new window.
  const auto& grid = h.world().resource<OverviewSession>().open->grid;
  ASSERT_EQ(grid.size(), 1u);
  std::vector<WindowId> shown;
  for (const OverviewRow& row : grid[0].rows) {
    // Only the showing row is searched, as the new window has to appear in the row of the active
    // workspace.
    if (row.showing)
      for (const auto& t : row.thumbnails) shown.push_back(t.window_id);
  }
  EXPECT_NE(std::ranges::find(shown, static_cast<WindowId>(id)), shown.end());
  EXPECT_EQ(shown.size(), 3u);
  bool layered = false;
  // An entry in the grid is not enough; the panel must also have a layer for the window, or
  // nothing would be drawn.
  for (const auto& t : view_of(h).panels.at(0)->thumbnails) layered = layered || t.window_id == static_cast<WindowId>(id);
  EXPECT_TRUE(layered);
  EXPECT_TRUE(panel_shown(h));
  EXPECT_NE(h.picture().find(">three</text>"), std::string::npos);
}

TEST(OverviewScenario, AClickOnAThumbnailInAnotherRowClosesIntoThatRow) {
  auto h = Harness::start({.desktop = kOverviewDesktop, .config = "default_workspaces = 2\n"});
  h.settle();
  // The window is moved to the second workspace before the overview opens, so the two rows hold
  // one window each.
  const WindowId two = static_cast<WindowId>(h.window_id("two"));
  (void)h.apply({LayoutOp{LayoutOp::MoveToWorkspace{two, 2, false}}});
  h.settle();
  h.command("overview");
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();

  const auto& grid = h.world().resource<OverviewSession>().open->grid;
  ASSERT_EQ(grid.size(), 1u);
  const OverviewDisplay& d = grid[0];
  std::optional<sys::CGPoint> point;
  for (const OverviewRow& row : d.rows) {
    // virtual_index counts from 0, so workspace 2 of the move above is the row with index 1.
    if (row.virtual_index != 1) continue;
    for (const auto& t : row.thumbnails) {
      if (t.window_id != two) continue;
      // The thumbnail's frame is relative to its row and display. The row's pan is added to x and
      // the display's scroll taken from y: with a frame at 0, a scroll of 50, y = 300 and a height
      // of 100, the centre is at 0 - 50 + 300 + 50 = 300.
      point = sys::CGPoint{d.frame.x + row.pan + t.open_frame.x + t.open_frame.width / 2,
                           d.frame.y - d.scroll + t.open_frame.y + t.open_frame.height / 2};
    }
  }
  ASSERT_TRUE(point) << "the second row shows window two";
  h.send(Event{Event::OverviewClick{*point}});
  EXPECT_TRUE(reaches(h, OverviewPhase::Closed));
  h.settle();
  EXPECT_EQ(h.focused(), "two");
  for (const auto& w : h.screen()) {
    if (w.title == "one") {
      // A parked window may keep a narrow strip on the 1920-wide display, so up to 20 points at
      // its right edge are allowed.
      EXPECT_GE(w.frame.origin.x, 1900) << "the first row is parked";
    } else if (w.title == "two") {
      EXPECT_LT(w.frame.origin.x, 1920) << "the second row is shown";
    }
  }
}

// The user's mouse, not an event sent for it: the press goes through the event tap to the
// panel, not to the application's window under it.
TEST(OverviewScenario, AMouseClickOnAThumbnailClosesTheOverviewIntoThatWindow) {
  auto h = Harness::start({.desktop = kOverviewDesktop});
  h.settle();
  // The focus starts on the other window, so its being on \"two\" at the end can only come from
  // the click.
  h.focus_window("one");
  h.settle();
  h.command("overview");
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();

  const OverviewDisplay& d = h.world().resource<OverviewSession>().open->grid.at(0);
  const WindowId two = static_cast<WindowId>(h.window_id("two"));
  std::optional<sys::CGPoint> point;
  for (const OverviewRow& row : d.rows) {
    for (const auto& t : row.thumbnails) {
      if (t.window_id == two) {
        point = sys::CGPoint{d.frame.x + row.pan + t.open_frame.x + t.open_frame.width / 2,
                             d.frame.y - d.scroll + t.open_frame.y + t.open_frame.height / 2};
      }
    }
  }
  ASSERT_TRUE(point);
  // The point is in global screen coordinates, the same as for the event sent directly in the test
  // above.
  h.click(*point);
  EXPECT_TRUE(reaches(h, OverviewPhase::Closed));
  h.settle();
  EXPECT_EQ(h.focused(), "two");
  EXPECT_FALSE(panel_shown(h));
}

TEST(OverviewScenario, TheTeardownHidesThePanelsBeforeItStopsTheStreams) {
  auto h = Harness::start({.desktop = kOverviewDesktop});
  h.settle();
  // The permission is given before the overview opens, since the streams start during the opening.
  sys::sim::set_screen_capture_allowed(true);
  h.command("overview");
  ASSERT_TRUE(reaches(h, OverviewPhase::Open));
  h.settle();
  ASSERT_EQ(view_of(h).live.streams.size(), 2u) << "both windows stream";
  // Clearing the journal here leaves only the calls of the closing and the teardown in it.
  sys::sim::clear_journal();
  h.command("overview");
  ASSERT_TRUE(reaches(h, OverviewPhase::Closed));
  std::vector<std::string> calls;
  for (const auto& c : sys::sim::journal()) {
    // Recording starts at the first orderOut. A stream stopped before that would be left out, and
    // the list would then lack one of its two stopCapture calls.
    if (c.name == "NSWindow_orderOut" || !calls.empty()) calls.push_back(c.name);
  }
  // Other calls may come in between; only the hiding, the flush, the stops and the permission
  // request matter for the order.
  std::erase_if(calls, [](const std::string& name) {
    return name != "NSWindow_orderOut" && name != "CATransaction flush" && name != "SCStream stopCapture" &&
           name != "CGRequestScreenCaptureAccess";
  });
  // The size is checked first, because resize would otherwise fill a shorter list up with empty
  // names.
  ASSERT_GE(calls.size(), 4u);
  calls.resize(4);
  // The flush between hiding and stopping puts the hidden panels on screen at once, so the user
  // does not wait for the streams to stop.
  EXPECT_EQ(calls, (std::vector<std::string>{"NSWindow_orderOut", "CATransaction flush", "SCStream stopCapture",
                                             "SCStream stopCapture"}));
  EXPECT_TRUE(sys::sim::journal("CGRequestScreenCaptureAccess").empty()) << "previews are on";
  EXPECT_EQ(view_of(h).live.stopped_streams.size(), 2u) << "released by the pump 2 s later";
  // The extra 100 ms take the clock safely past the 2 s for which the stopped streams are held.
  h.advance(ecs::Duration::millis(2100));
  EXPECT_TRUE(view_of(h).live.stopped_streams.empty());
}

}  // namespace overview_test
}  // namespace
