// Window geometry in the running daemon as the user and the applications produce it: a height
// set by resizing a lone window with the button held for frames, an application that takes
// sizes in steps, and layout batches with values far outside any display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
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
}

}  // namespace window_geometry_test
}  // namespace
