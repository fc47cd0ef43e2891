// The layout remembered per set of displays, on the simulated desktop: captured once the strips
// are left alone, restored when a remembered set of displays is connected again, and an
// unreadable setups.json kept for the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/ecs/layout.h"
#include "src/ecs/setups.h"
#include "src/types/commands.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace display_setups_test {

using namespace lumvik;
using lumvik::test::Harness;
namespace sim = sys::sim;

// One display (0,0)-(1920,1080), menu bar 25, Dock hidden; Editor with A, B and C, Mail with M.
const std::string kDesktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [0, 25, 600, 1055]
[[app.window]]
title = "B"
frame = [600, 25, 600, 1055]
[[app.window]]
title = "C"
frame = [1200, 25, 600, 1055]
[[app]]
name = "Mail"
[[app.window]]
title = "M"
frame = [1800, 25, 600, 1055]
)");

std::size_t count_logged(const Harness& h, logging::Level level, const std::string& message) {
  std::size_t n = 0;
  for (const auto& record : h.log().records(level, kSetupsTarget)) n += record.message == message;
  return n;
}

// Whether every operation of the batch was applied.
bool applied(const Response& response) {
  const auto* outcomes = std::get_if<Response::Applied>(&response.value);
  if (outcomes == nullptr) return false;
  for (const OpOutcome& outcome : outcomes->outcomes) {
    if (std::holds_alternative<OpOutcome::Refused>(outcome.value)) return false;
  }
  return true;
}

// The width the model gives the window now: its pending resize, else its size.
std::int32_t model_width(Harness& h, std::string_view title) {
  const auto id = static_cast<WindowId>(h.window_id(title));
  for (auto [window, bounds, resize] :
       h.world().query<const Window&, const Bounds&, ecs::Opt<const ResizeMarker&>>()) {
    if (window.api->id() != id) continue;
    return resize != nullptr ? resize->width : bounds.width;
  }
  ADD_FAILURE() << "no window " << title;
  return 0;
}

TEST(DisplaySetups, ALayoutCapturedForOneSetIsRestoredWhenThatSetReturns) {
  auto h = Harness::start({.desktop = kDesktop, .config = "[options]\nremember_display_setups = true\n"});
  h.settle();
  const std::string one = sim::displays()[0].uuid;
  const auto a = static_cast<WindowId>(h.window_id("A"));
  ASSERT_TRUE(applied(h.apply({LayoutOp{LayoutOp::SetWidth{a, 0.5}}})));
  h.settle();
  h.advance(ecs::Duration::seconds(3));
  const std::string captured_one = "captured the layout of display setup " + one;
  EXPECT_EQ(count_logged(h, logging::Level::debug, captured_one), 1u);
  const auto file = h.state_dir() / "setups.json";
  auto stored = parse_setups_file(test::read_text(file));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(stored->contains(one));

  // A second display: a set never seen before.
  sim::DisplaySpec second;
  second.bounds = {{1920, 0}, {1920, 1080}};
  second.menubar_height = 25;
  second.dock = sim::DockSide::hidden;
  h.plug(second);
  h.advance(ecs::Duration::seconds(2));
  h.settle();
  std::string two = one + "+" + sim::displays()[1].uuid;
  if (sim::displays()[1].uuid < one) two = sim::displays()[1].uuid + "+" + one;
  EXPECT_EQ(count_logged(h, logging::Level::info, "No saved layout for display setup " + two), 1u);
  h.focus_window("M");
  h.settle();
  h.command("window nextdisplaysend");
  h.settle();
  ASSERT_TRUE(applied(h.apply({LayoutOp{LayoutOp::SetWidth{a, 0.25}}})));
  h.settle();
  h.advance(ecs::Duration::seconds(3));
  EXPECT_GE(count_logged(h, logging::Level::debug, "captured the layout of display setup " + two), 1u);
  EXPECT_EQ(count_logged(h, logging::Level::debug, captured_one), 1u);
  ASSERT_EQ(model_width(h, "A"), 480);

  // Back to the first set: its layout returns, and the remembered widths right after it. The
  // width batch reaches the layout operations in the frame of the restore or the next, and the
  // focused window's width goes through its width command, in the same frame or the next: two
  // frames at most, whichever order those systems of one set run in.
  h.unplug(sim::displays()[1].id);
  const std::string restoring = "Restoring the saved layout of display setup " + one;
  ASSERT_TRUE(h.run_until([&] { return count_logged(h, logging::Level::info, restoring) == 1; },
                          ecs::Duration::seconds(5)));
  h.frames(2);
  EXPECT_EQ(model_width(h, "A"), 960);
}

TEST(DisplaySetups, AnUnreadableSetupsFileIsReportedAndKeptAside) {
  auto h = Harness::start({.desktop = kDesktop,
                           .config = "[options]\nremember_display_setups = true\n",
                           .state_files = {{"setups.json", "{"}}});
  const auto file = h.state_dir() / "setups.json";
  EXPECT_TRUE(h.log().contains(logging::Level::warn, kSetupsTarget,
                               "Ignoring unreadable " + file.string() + ": EOF while parsing an object at line 1 column 1"));
  EXPECT_EQ(test::read_text(h.state_dir() / "setups.json.bad"), "{");
  h.settle();
  h.advance(ecs::Duration::seconds(3));
  EXPECT_EQ(test::read_text(h.state_dir() / "setups.json.bad"), "{");
  EXPECT_TRUE(parse_setups_file(test::read_text(file)).has_value());
}

}  // namespace display_setups_test
}  // namespace
