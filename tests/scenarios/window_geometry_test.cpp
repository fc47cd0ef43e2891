// Window geometry in the running daemon as the user and the applications produce it: a height
// set by resizing a lone window with the button held for frames (also while the daemon resizes
// another window, and after a title-bar drag called off by Escape), a left edge dragged with
// its reports spread over frames, applications that take sizes in steps, late, slowly, or
// refuse them for a while, full screen, a display that comes and goes, and layout batches with
// values far outside any display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/size_fit.h"
#include "src/manager/display.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace window_geometry_test {

using namespace lumvik;
using lumvik::test::frame_of;
using lumvik::test::Harness;

const std::string kOneWindow = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [0, 25, 800, 1055]
)");

const manager::Display& first_display(Harness& h) {
  for (const manager::Display& display : h.world().query<const manager::Display&>()) return display;
  throw std::runtime_error("no display");
}

// The model's rectangle of a window: its Position and Bounds.
sys::CGRect model_frame(Harness& h, std::string_view title) {
  const auto entity = lumvik::test::entity_of(h, title);
  if (!entity) return {};
  const Position position = *h.world().get<Position>(*entity);
  const Bounds bounds = *h.world().get<Bounds>(*entity);
  return {{static_cast<double>(position.x), static_cast<double>(position.y)},
          {static_cast<double>(bounds.width), static_cast<double>(bounds.height)}};
}

std::string text(sys::CGRect r) {
  return fmt::format("({}, {}) {} x {}", r.origin.x, r.origin.y, r.size.width, r.size.height);
}

// What was written to an attribute of a window since the journal was last cleared, in order
// ("window 5 pid=400 AXSize size(800, 1055)").
std::vector<std::string> frame_writes(sys::CGWindowID id, std::string_view attribute) {
  std::vector<std::string> out;
  const std::string prefix = fmt::format("window {} pid=", id);
  const std::string value = fmt::format(" {} ", attribute);
  for (const auto& call : sys::sim::journal("AXUIElementSetAttributeValue")) {
    const auto at = call.args.find(value);
    if (call.args.starts_with(prefix) && at != std::string::npos) out.push_back(call.args.substr(at + value.size()));
  }
  return out;
}
std::vector<sys::CGSize> sizes_written(sys::CGWindowID id) {
  std::vector<sys::CGSize> out;
  for (const std::string& value : frame_writes(id, "AXSize")) {
    double w = 0;
    double h = 0;
    if (std::sscanf(value.c_str(), "size(%lf, %lf)", &w, &h) == 2) out.push_back({w, h});
  }
  return out;
}
std::size_t moves_written(sys::CGWindowID id) { return frame_writes(id, "AXPosition").size(); }
double shortest_height(const std::vector<sys::CGSize>& sizes) {
  double shortest = std::numeric_limits<double>::infinity();
  for (const sys::CGSize& s : sizes) shortest = std::min(shortest, s.height);
  return shortest;
}

// Frames for `d` of virtual time, and then until quiet: a late application's writes land on the
// clock, after the frames the harness sees as quiet.
void run_for(Harness& h, ecs::Duration d) {
  h.advance(d);
  h.settle();
}

// The Editor's windows "one" and "two", 600 points wide, opened one after the other, and one
// of them focused.
Harness two_editor_windows(std::string_view focused) {
  auto h = lumvik::test::with_editor_windows(
      {.desktop = lumvik::test::plain_display_desktop("[[app]]\nname = \"Editor\"\n"), .config = "[options]\n"},
      {{"one", 600}, {"two", 600}});
  h.focus_window(focused);
  h.settle();
  return h;
}

// The Editor's windows A and B, each a column 800 points wide filling the usable height; the
// application's further keys come first.
std::string two_columns(std::string_view application = "") {
  return lumvik::test::plain_display_desktop(fmt::format(R"(
[[app]]
name = "Editor"
{}
[[app.window]]
title = "A"
frame = [0, 25, 800, 1055]
[[app.window]]
title = "B"
frame = [800, 25, 800, 1055]
)",
                                                         application));
}

// The user drags the bottom and top edges of the lone window: the button goes down, the
// application reports the window at 125..980, and the button comes up `k` frames later.
TEST(WindowGeometry, TheUsersHeightSticksHoweverLongTheButtonIsHeldAfterTheLastResize) {
  for (const int k : {0, 1, 2, 5}) {
    auto h = Harness::start({.desktop = kOneWindow, .config = "[options]\n"});
    h.settle();
    const sys::CGRect before = frame_of(h, "one");
    ASSERT_EQ(before.origin.y, 25) << text(before);
    ASSERT_EQ(before.size.height, 1055) << text(before);
    const double x = before.origin.x;
    const double width = before.size.width;
    h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseDown, {x + width / 2, 1079})});
    h.move_window("one", {x, 125});
    h.resize_window("one", {width, 855});
    h.frames(k);
    h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseUp, {x + width / 2, 980})});
    h.settle();
    const manager::Display& display = first_display(h);
    EXPECT_EQ(display.top_band, 100) << "k = " << k;
    EXPECT_EQ(display.bottom_band, 100) << "k = " << k;
    const std::string line = fmt::format("user height on display {}: top 100, bottom 100", display.id);
    EXPECT_TRUE(h.log().contains(logging::Level::debug, "lumvik::ecs::systems", line)) << "k = " << k;
    const sys::CGRect after = frame_of(h, "one");
    EXPECT_EQ(after.origin.y, 125) << "k = " << k << ": " << text(after);
    EXPECT_EQ(after.size.height, 855) << "k = " << k << ": " << text(after);
    EXPECT_EQ(text(model_frame(h, "one")), text(after)) << "k = " << k;
  }
}

// An application that rounds every size it is given up to a multiple of 70 points: the column
// takes its width, the row the tallest step that fits the usable height (1055 points below the
// menu bar: 1050), and the model holds what the window is.
TEST(WindowGeometry, AWindowThatTakesSizesInStepsFitsTheScreenAndTheModelAgrees) {
  auto h = Harness::start({.desktop = lumvik::test::plain_display_desktop("[[app]]\nname = \"Editor\"\n"),
                           .config = "[options]\n"});
  h.settle();
  const sys::CGWindowID id = h.open_window("Editor", sys::sim::standard_window("steps", {{100, 100}, {500, 600}}));
  sys::sim::set_size_step(id, 70);
  h.settle();
  h.advance(ecs::Duration::seconds(2));  // a second look at a missed size comes after one second
  h.settle();
  const sys::CGRect window = frame_of(h, "steps");
  EXPECT_EQ(std::fmod(window.size.width, 70.0), 0.0) << text(window);
  EXPECT_EQ(window.size.height, 1050) << text(window);
  EXPECT_GE(window.origin.y, 25) << text(window);
  EXPECT_LE(window.origin.y + window.size.height, 1080) << text(window);
  EXPECT_EQ(text(model_frame(h, "steps")), text(window));

  // Settled for good: no further size is written.
  sys::sim::clear_journal();
  h.advance(ecs::Duration::seconds(3));
  EXPECT_TRUE(sys::sim::journal("AXUIElementSetAttributeValue").empty());
  EXPECT_EQ(text(model_frame(h, "steps")), text(frame_of(h, "steps")));
}

// An application that carries out size writes 100 ms late and cannot be made to do otherwise:
// the read right after a write still shows the old size, which is no answer. A window 5 points
// taller than the usable height gets its row's height; stacked, both rows share it.
TEST(WindowGeometry, ALateApplicationsWindowsTakeTheirSizesWhenTheWritesLand) {
  auto h = Harness::start({.desktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Slow"
enhanced_ui = true
enhanced_ui_supported = false
enhanced_ui_lag_ms = 100
[[app.window]]
title = "T1"
frame = [0, 25, 800, 1055]
)"),
                           .config = "[options]\n"});
  h.settle();
  sys::sim::clear_journal();
  const sys::CGWindowID t2 = h.open_window("Slow", sys::sim::standard_window("T2", {{900, 20}, {800, 1060}}));
  run_for(h, ecs::Duration::seconds(3));
  EXPECT_EQ(frame_of(h, "T2").size.height, 1055) << text(frame_of(h, "T2"));
  EXPECT_EQ(text(model_frame(h, "T2")), text(frame_of(h, "T2")));
  EXPECT_GE(shortest_height(sizes_written(t2)), 1055 / 2) << "no height under half the row is asked";
  sys::sim::clear_journal();
  run_for(h, ecs::Duration::seconds(3));
  EXPECT_TRUE(sizes_written(t2).empty()) << "settled";

  h.focus_window("T2");
  h.settle();
  h.command("window stack");
  run_for(h, ecs::Duration::seconds(3));
  const sys::CGRect top = frame_of(h, "T1");
  const sys::CGRect bottom = frame_of(h, "T2");
  EXPECT_EQ(top.size.height + bottom.size.height, 1055) << text(top) << " over " << text(bottom);
  EXPECT_GE(std::min(top.size.height, bottom.size.height), 500) << text(top) << " over " << text(bottom);
  EXPECT_EQ(text(model_frame(h, "T1")), text(top));
  EXPECT_EQ(text(model_frame(h, "T2")), text(bottom));
  sys::sim::clear_journal();
  run_for(h, ecs::Duration::seconds(3));
  EXPECT_TRUE(sizes_written(t2).empty() && sizes_written(h.window_id("T1")).empty()) << "settled";
}

// An application whose every accessibility call takes 50 ms, with a window that is never under
// 1070 points tall: the daemon asks for shorter heights one frame at a time, never under half
// the row, and settles on the window's minimum, which the model holds.
TEST(WindowGeometry, ASlowApplicationIsAskedOneSizeAFrameAndItsMinimumIsLearnt) {
  auto h = Harness::start({.desktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Slow"
latency_ms = 50
)"),
                           .config = "[options]\n"});
  h.settle();
  sys::sim::WindowSpec spec = sys::sim::standard_window("tall", {{100, 25}, {800, 1070}});
  spec.min_size = sys::CGSize{400, 1070};
  spec.placement = sys::sim::Placement::clamp;
  sys::sim::clear_journal();
  const sys::CGWindowID tall = h.open_window("Slow", spec);
  std::vector<sys::CGSize> written = sizes_written(tall);
  const ecs::Duration start = h.now();
  for (int i = 0; i < 600 && h.now() - start < ecs::Duration::seconds(8); ++i) {
    sys::sim::clear_journal();
    h.frame();
    const std::vector<sys::CGSize> in_frame = sizes_written(tall);
    EXPECT_LE(in_frame.size(), 1u) << "one write of the window per frame, at " << h.now().as_secs_f64() << " s";
    written.insert(written.end(), in_frame.begin(), in_frame.end());
  }
  h.settle();
  EXPECT_LE(written.size(), 4u);
  EXPECT_GE(shortest_height(written), 1055 / 2);
  EXPECT_EQ(frame_of(h, "tall").size.height, 1070);
  EXPECT_EQ(text(model_frame(h, "tall")), text(frame_of(h, "tall")));
  sys::sim::clear_journal();
  run_for(h, ecs::Duration::seconds(10));
  EXPECT_TRUE(sizes_written(tall).empty()) << "settled";
}

// A window whose application refused sizes for a while (stacked, then unstacked while it kept
// its size) gets its column's height once it takes sizes again and the layout next asks.
TEST(WindowGeometry, AWindowThatRefusedASizeTakesItOnceItsApplicationAcceptsAgain) {
  auto h = two_editor_windows("two");
  h.command("window stack");
  run_for(h, ecs::Duration::seconds(2));
  const sys::CGSize stacked = frame_of(h, "two").size;
  ASSERT_LT(stacked.height, 600);
  const sys::CGWindowID two = h.window_id("two");
  sys::sim::set_placement(two, sys::sim::Placement::clamp, stacked, stacked);
  h.command("window unstack");
  run_for(h, ecs::Duration::seconds(2));
  ASSERT_EQ(frame_of(h, "two").size.height, stacked.height) << "refused";
  EXPECT_EQ(text(model_frame(h, "two")), text(frame_of(h, "two")));

  sys::sim::set_placement(two, sys::sim::Placement::free);
  run_for(h, ecs::Duration::seconds(6));
  h.command("window resize grow");
  run_for(h, ecs::Duration::seconds(2));
  EXPECT_EQ(frame_of(h, "two").size.height, 1055) << text(frame_of(h, "two"));
  EXPECT_EQ(text(model_frame(h, "two")), text(frame_of(h, "two")));
}

// A full-screen window stands where macOS puts it: the daemon neither moves nor resizes it, not
// when it enters, and not when its row is laid out again; the row it left keeps its place. Back
// from full screen, it has its column's size again.
TEST(WindowGeometry, AFullScreenWindowIsNeitherMovedNorResized) {
  auto h = two_editor_windows("two");
  const sys::CGRect one_before = frame_of(h, "one");
  const sys::CGRect two_before = frame_of(h, "two");
  sys::sim::clear_journal();
  h.enter_fullscreen("two");
  run_for(h, ecs::Duration::seconds(2));
  const sys::CGWindowID two = h.window_id("two");
  EXPECT_EQ(text(frame_of(h, "two")), text({{0, 0}, {1920, 1080}}));
  EXPECT_EQ(moves_written(two), 0u);
  EXPECT_TRUE(sizes_written(two).empty());
  // The display's Dock changes: every row of the display is laid out again.
  h.set_dock(1, sys::sim::DockSide::bottom, 60);
  run_for(h, ecs::Duration::seconds(2));
  EXPECT_EQ(text(frame_of(h, "two")), text({{0, 0}, {1920, 1080}}));
  EXPECT_EQ(moves_written(two), 0u);
  EXPECT_TRUE(sizes_written(two).empty());
  h.set_dock(1, sys::sim::DockSide::hidden, 0);
  run_for(h, ecs::Duration::seconds(2));

  h.exit_fullscreen("two");
  run_for(h, ecs::Duration::seconds(2));
  EXPECT_EQ(frame_of(h, "two").size.width, two_before.size.width) << text(frame_of(h, "two"));
  EXPECT_EQ(frame_of(h, "two").size.height, 1055) << text(frame_of(h, "two"));
  EXPECT_EQ(text(model_frame(h, "two")), text(frame_of(h, "two")));
  EXPECT_EQ(frame_of(h, "one").size.width, one_before.size.width);
  EXPECT_GE(frame_of(h, "one").origin.x + frame_of(h, "one").size.width, 1) << "the row was not scrolled away";
}

// A window carried by its title bar to a second display and back with the display's removal
// takes its column's size on the first display, which it keeps when it later resizes itself
// to it.
TEST(WindowGeometry, AWindowBackFromARemovedDisplayTakesItsColumnsSize) {
  auto h = Harness::start({.desktop = R"(
[[display]]
bounds = [0, 0, 1512, 982]
menubar_height = 37
notch = 32
dock = "bottom"
dock_size = 64
[[display]]
bounds = [1512, 0, 1920, 1080]
menubar_height = 24
dock = "hidden"
[[app]]
name = "Notes"
[[app.window]]
title = "Notes"
frame = [700, 200, 520, 380]
[[app]]
name = "Terminal"
[[app.window]]
title = "build"
frame = [60, 620, 560, 280]
)",
                           .config = "[options]\n"});
  h.settle();
  const sys::CGRect notes = frame_of(h, "Notes");
  ASSERT_EQ(notes.size.height, 881) << text(notes);
  h.drag({notes.origin.x + 100, notes.origin.y + 10}, {2400, 60}, 8);
  run_for(h, ecs::Duration::seconds(2));
  ASSERT_GE(frame_of(h, "Notes").origin.x, 1512) << text(frame_of(h, "Notes"));
  h.unplug(2);
  run_for(h, ecs::Duration::seconds(3));
  for (const char* title : {"Notes", "build"}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(frame_of(h, title).size.height, 881) << text(frame_of(h, title));
    EXPECT_EQ(text(model_frame(h, title)), text(frame_of(h, title)));
  }
  EXPECT_EQ(frame_of(h, "Notes").size.width, notes.size.width);
}

// The user drags a window by its title bar, calls the drag off with Escape (the event tap then
// passes the release on unreported) and lets go: the button is up, so a window that resizes
// itself afterwards is laid out again like any other.
TEST(WindowGeometry, AfterADragCalledOffByEscapeTheLayoutKeepsItsWindows) {
  auto h = two_editor_windows("one");
  const sys::CGRect one = frame_of(h, "one");
  const sys::CGRect two = frame_of(h, "two");
  h.drag({two.origin.x + 250, two.origin.y + 10}, {two.origin.x, two.origin.y + 10}, 5, [&] { h.key("escape"); });
  h.settle();
  ASSERT_EQ(text(frame_of(h, "two")), text(two)) << "back where it started";
  h.resize_window("one", {800, 400});
  h.settle();
  // The width is the column's new one; the height is the row's again.
  EXPECT_EQ(text(frame_of(h, "one")), text({one.origin, {800, one.size.height}}));
  EXPECT_EQ(text(model_frame(h, "one")), text(frame_of(h, "one")));
}

// The user drags the bottom edge of A up 50 points and holds the button; meanwhile a new window
// C opens, which the daemon resizes to its column: its echo is not the user's resize. A keeps
// the user's height while held, and the release makes it the display's.
TEST(WindowGeometry, TheUsersHeightIsKeptWhileTheDaemonResizesAnotherWindow) {
  auto h = Harness::start({.desktop = two_columns(), .config = "[options]\n"});
  h.settle();
  const sys::CGRect a = frame_of(h, "A");
  ASSERT_EQ(a.size.height, 1055);
  const double x = a.origin.x + a.size.width / 2;
  h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseDown, {x, 1079})});
  for (int step = 1; step <= 5; ++step) {
    h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseDragged, {x, 1079.0 - 10 * step})});
  }
  h.frames(3);
  ASSERT_EQ(frame_of(h, "A").size.height, 1005);
  h.open_window("Editor", sys::sim::standard_window("C", {{100, 100}, {800, 600}}));
  h.advance(ecs::Duration::millis(500));
  EXPECT_EQ(frame_of(h, "A").size.height, 1005) << "held";
  h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseUp, {x, 1029})});
  h.settle();
  const manager::Display& display = first_display(h);
  EXPECT_EQ(display.bottom_band, 50);
  EXPECT_EQ(display.top_band, 0);
  EXPECT_TRUE(h.log().contains(logging::Level::debug, "lumvik::ecs::systems",
                               fmt::format("user height on display {}: top 0, bottom 50", display.id)));
  EXPECT_EQ(frame_of(h, "A").size.height, 1005);
  EXPECT_EQ(frame_of(h, "C").size.height, 1005);
}

// The user drags B's left edge 100 points to the right in ten steps, 30 ms apart, holds and lets
// go. The strip follows the edge's whole travel (A's right edge meets B's left edge at 900, and
// nothing jumps at the release) however the application's move and resize reports fall into
// the frames: together, the move a frame before the resize, or the resize a frame before the
// move. (The application posts no reports of its own here; the test delivers them.)
TEST(WindowGeometry, ALeftEdgeDragShiftsTheStripByTheEdgesWholeTravel) {
  enum class Order { Together, MoveFirst, ResizeFirst };
  for (const Order order : {Order::Together, Order::MoveFirst, Order::ResizeFirst}) {
    SCOPED_TRACE(static_cast<int>(order));
    auto h = Harness::start({.desktop = two_columns("refuses_notifications = true"), .config = "[options]\n"});
    h.focus_window("A");
    h.settle();
    // The columns stand side by side from the display's left edge, in whatever order.
    const bool b_right = frame_of(h, "B").origin.x > frame_of(h, "A").origin.x;
    const std::string left = b_right ? "A" : "B";
    const std::string right = b_right ? "B" : "A";
    const sys::CGRect b = frame_of(h, right);
    ASSERT_EQ(b.origin.x, 800);
    const auto id = static_cast<WindowId>(h.window_id(right));
    const Event moved{Event::WindowMoved{id}};
    const Event resized{Event::WindowResized{id}};
    const double y = b.origin.y + 500;
    h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseDown, {b.origin.x + 1, y})});
    for (int step = 1; step <= 10; ++step) {
      h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseDragged, {b.origin.x + 1 + 10 * step, y})});
      switch (order) {
        case Order::Together:
          h.send(moved);
          h.send(resized);
          break;
        case Order::MoveFirst:
          h.send(moved);
          h.frame();
          h.send(resized);
          break;
        case Order::ResizeFirst:
          h.send(resized);
          h.frame();
          h.send(moved);
          break;
      }
      h.advance(ecs::Duration::millis(30));
    }
    h.advance(ecs::Duration::millis(300));
    const sys::CGRect held = frame_of(h, right);
    EXPECT_EQ(held.origin.x, 900) << text(held);
    EXPECT_EQ(frame_of(h, left).origin.x + frame_of(h, left).size.width, 900) << text(frame_of(h, left));
    h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseUp, {b.origin.x + 101, y})});
    h.settle();
    EXPECT_EQ(text(frame_of(h, right)), text(held)) << "no jump at the release";
    EXPECT_EQ(frame_of(h, left).origin.x + frame_of(h, left).size.width, 900) << text(frame_of(h, left));
    EXPECT_EQ(text(model_frame(h, right)), text(frame_of(h, right)));
  }
}

std::vector<std::string> outcomes(const Response& response) {
  std::vector<std::string> out;
  const auto* applied = std::get_if<Response::Applied>(&response.value);
  if (applied == nullptr) return {"no outcome list"};
  for (const OpOutcome& outcome : applied->outcomes) {
    const auto* refused = std::get_if<OpOutcome::Refused>(&outcome.value);
    out.push_back(refused != nullptr ? refused->reason : "ok");
  }
  return out;
}

// A client sends widths and frames far outside any display: each is refused with its reason
// and no window moves; values within the bounds still apply.
TEST(WindowGeometry, LayoutBatchesRefuseWidthsAndFramesOutOfRange) {
  auto h = lumvik::test::with_editor_windows(
      {.desktop = lumvik::test::plain_display_desktop("[[app]]\nname = \"Editor\"\n"), .config = "[options]\n"},
      {{"tiled", 600}, {"other", 600}, {"floating", 500}});
  h.focus_window("other");
  h.settle();
  const auto tiled = static_cast<WindowId>(h.window_id("tiled"));
  const auto floating = static_cast<WindowId>(h.window_id("floating"));
  ASSERT_EQ(outcomes(h.apply({LayoutOp{LayoutOp::SetFloating{floating, true}}})), std::vector<std::string>{"ok"});
  h.settle();
  const sys::CGRect tiled_before = frame_of(h, "tiled");
  const sys::CGRect floating_before = frame_of(h, "floating");

  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const Response response = h.apply({
      LayoutOp{LayoutOp::SetWidth{tiled, 1e9}},
      LayoutOp{LayoutOp::SetWidth{tiled, 4.5}},
      LayoutOp{LayoutOp::SetWidth{tiled, 1e-9}},
      LayoutOp{LayoutOp::SetFrame{floating, {kMin, kMax, kMin, kMin}}},
      LayoutOp{LayoutOp::SetFrame{floating, {kMin, kMin, kMax, kMax}}},
      LayoutOp{LayoutOp::SetFrame{floating, {0, 25, kMax, 600}}},
      LayoutOp{LayoutOp::SetFrame{floating, {100, 100, 0, 400}}},
      LayoutOp{LayoutOp::SetFrame{floating, {100, 100, 400, -5}}},
      LayoutOp{LayoutOp::SetFrame{floating, {5000, 5000, 400, 300}}},
      LayoutOp{LayoutOp::SetFrame{floating, {1920, 100, 400, 300}}},
  });
  EXPECT_THAT(outcomes(response),
              ::testing::ElementsAre("width out of range", "width out of range", "width out of range",
                                     "frame out of range", "frame out of range", "frame out of range",
                                     "frame out of range", "frame out of range", "frame out of range",
                                     "frame out of range"));
  h.settle();
  EXPECT_EQ(text(frame_of(h, "tiled")), text(tiled_before));
  EXPECT_EQ(text(frame_of(h, "floating")), text(floating_before));

  // Within the bounds: four usable widths, and a frame that overlaps the display by a point.
  EXPECT_THAT(outcomes(h.apply({LayoutOp{LayoutOp::SetWidth{tiled, 4.0}},
                                LayoutOp{LayoutOp::SetFrame{floating, {1919, 200, 640, 480}}}})),
              ::testing::ElementsAre("ok", "ok"));
  h.settle();
  EXPECT_EQ(frame_of(h, "tiled").size.width, 4 * 1920);
  EXPECT_EQ(text(frame_of(h, "floating")), text({{1919, 200}, {640, 480}}));

  // Anywhere on the display, also in the menu bar's band that no tiled window covers.
  EXPECT_THAT(outcomes(h.apply({LayoutOp{LayoutOp::SetFrame{floating, {300, 0, 640, 20}}}})),
              ::testing::ElementsAre("ok"));
}

}  // namespace window_geometry_test
}  // namespace
