// The picture a person watches while using the daemon: the file kept from its own thread
// shows the dim and the border around the focused window, a tabbed stack's bar, a flash
// message while it lasts and the overview's panel with its previews.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/overview/phase.h"
#include "sys/sim/picture_control.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"
#include "tests/support/svg_groups.h"

namespace {
namespace picture_test {

using namespace lumvik;
using lumvik::test::Harness;
using lumvik::test::occurrences;
using lumvik::test::svg_group;
using ::testing::HasSubstr;

const std::string kThreeWindows = lumvik::test::plain_display_desktop(std::string(lumvik::test::kTwoEditorWindows) + R"(
[[app.window]]
title = "three"
frame = [1300, 100, 500, 600]
)");

constexpr std::string_view kDecorations = R"(
[decorations.inactive.dim]
color = "#102030"
opacity = 0.4
[decorations.active.border]
enabled = true
width = 4
)";

class PictureScenario : public ::testing::Test {
 protected:
  // The picture as the file holds it once every change so far reached it.
  std::string picture() {
    file_.catch_up();
    return lumvik::test::read_text(folder_ / "desktop.svg");
  }

  Harness h_ = Harness::start({.desktop = kThreeWindows, .config = std::string(kDecorations)});
  lumvik::test::TempDir folder_;
  sys::sim::PictureFile file_{(folder_ / "desktop.svg").string(), std::chrono::milliseconds(0)};
};

TEST_F(PictureScenario, TheFileShowsTheDecorationsTheDaemonDraws) {
  h_.focus_window("two");
  h_.settle();
  std::string svg = picture();
  // The dim in its colour over everything but the focused window, the border around it.
  EXPECT_THAT(svg_group(svg, "dim"), HasSubstr("fill=\"rgb(16,32,48)\" fill-opacity=\"0.400\""));
  const sys::CGRect two = lumvik::test::frame_of(h_, "two");
  EXPECT_THAT(svg_group(svg, "border"),
              HasSubstr(fmt::format("x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"", two.origin.x + 24,
                                    two.origin.y + 24, two.size.width, two.size.height)));
  EXPECT_THAT(svg_group(svg, "border"), HasSubstr("stroke-width=\"4.0\" stroke=\"rgb(255,255,255)\""));
  EXPECT_THAT(svg, HasSubstr("<g class=\"status-item\""));

  // Stacked onto its left neighbour and shown as tabs: the flash says so and the bar marks
  // both windows.
  h_.focus_window("one");
  h_.settle();
  ASSERT_EQ(h_.strip(), "two one* three");
  h_.command("window stack");
  h_.settle();
  ASSERT_EQ(h_.strip(), "(two one*) three");
  h_.command("window tabbeddisplay");
  h_.frames(2);
  svg = picture();
  EXPECT_THAT(svg_group(svg, "flash"), HasSubstr(">Tabs on</text>"));
  const std::string bar = svg_group(svg, "tab-indicator");
  EXPECT_EQ(occurrences(bar, "<rect "), 2u);
  EXPECT_EQ(occurrences(bar, "fill=\"rgb(90,200,250)\""), 1u) << "the shown window's segment";
  EXPECT_EQ(occurrences(svg, "class=\"tab-label\""), 2u);

  // The flash fades and goes; the bar stays.
  h_.advance(ecs::Duration::millis(1500));
  h_.settle();
  svg = picture();
  EXPECT_EQ(svg_group(svg, "flash"), "");
  EXPECT_NE(svg_group(svg, "tab-indicator"), "");

  // The overview: a panel over the display with the row, its label and a preview per window.
  h_.command("overview");
  ASSERT_TRUE(h_.run_until([&] { return h_.world().resource<OverviewPhase>() == OverviewPhase::Open; },
                           ecs::Duration::seconds(2)));
  h_.settle();
  svg = picture();
  const std::string overview = svg_group(svg, "overview");
  ASSERT_NE(overview, "");
  EXPECT_THAT(overview, HasSubstr(">Workspace 1</text>"));
  // The tabbed stack shows its shown window only.
  for (const char* title : {">one</text>", ">three</text>"}) EXPECT_THAT(overview, HasSubstr(title));
  EXPECT_EQ(svg, h_.picture()) << "the file shows what the main thread's picture shows";
}

TEST(PictureOfTheMenuBar, TheStatusItemShowsItsTitleInTheConfiguredColours) {
  struct Case {
    std::string config;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      // A template image, tinted by the menu bar.
      {"[options]\n", {"data-template=\"true\">\n<rect ", "fill=\"#111\">[fish.fill] 1</text>"}},
      // Filled with one colour, or with a gradient of two from left to right.
      {"[decorations.menu]\ncolors = [\"#ff0000\"]\n",
       {"data-template=\"false\">\n<rect ", "fill=\"rgb(255,0,0)\" fill-opacity=\"1.000\">[fish.fill] 1</text>"}},
      {"[decorations.menu]\ncolors = [\"#ff0000\", \"#0000ff\"]\nangle = 0.0\n",
       {"<linearGradient id=\"status-fill-0\" x1=\"0.000\" y1=\"0.500\" x2=\"1.000\" y2=\"0.500\">"
        "<stop offset=\"0.000\" stop-color=\"rgb(255,0,0)\" stop-opacity=\"1.000\"/>"
        "<stop offset=\"1.000\" stop-color=\"rgb(0,0,255)\" stop-opacity=\"1.000\"/>",
        "fill=\"url(#status-fill-0)\">[fish.fill] 1</text>"}},
  };
  for (const Case& c : cases) {
    auto h = Harness::start({.desktop = kThreeWindows, .config = c.config});
    h.settle();
    const std::string item = svg_group(h.picture(), "status-item");
    for (const std::string& shown : c.shown) EXPECT_THAT(item, HasSubstr(shown)) << c.config;
  }
}

}  // namespace picture_test
}  // namespace
