/*
 * Covers how a simulated desktop comes to be described and drawn: the built-in scenario, TOML text
 * turned into a scenario, a file named through the environment, and the SVG picture. Each test
 * begins on the default desktop, which the fixture's SetUp installs. Parsing yields a scenario or
 * an error text and nothing more; the desktop takes it on only when a test passes it to
 * sim::reset, so the sim queries for displays, applications and windows must follow that call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "sim_fixture.h"
#include "sys/appkit.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "sys/skylight.h"

namespace {
namespace scenario_test {

using namespace sys;
using sys_test::SimTest;

class Scenarios : public SimTest {};

TEST_F(Scenarios, TheDefaultDesktopHasANotchedDisplayAndThreeOrdinaryApplications) {
  const auto displays = sim::displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].bounds.size.width, 1512);
  EXPECT_EQ(displays[0].bounds.size.height, 982);
  EXPECT_GT(displays[0].notch, 0);
  int regular = 0;
  for (const char* name : {"Safari", "Terminal", "Notes"}) {
    auto pid = sim::pid_of(name);
    // pid_of gives an optional, so it is asserted before it is dereferenced below.
    ASSERT_TRUE(pid) << name;
    EXPECT_EQ(sim::app(*pid)->activation_policy, 0);
    EXPECT_GE(sim::windows_of(*pid).size(), 2u);
    ++regular;
  }
  EXPECT_EQ(regular, 3);
  // Both sides are optionals; the loop has already shown that Safari has a pid, so two empty
  // values cannot make this pass.
  EXPECT_EQ(sim::front_process(), sim::pid_of("Safari"));
}

TEST_F(Scenarios, AFileDescribesDisplaysSpacesAppsWindowsAndBehaviours) {
  auto parsed = sim::parse_scenario(R"(
keyboard_layout = "german"
os_major_version = 14
[session]
screen_locked = 1
[[display]]
id = 7
identifier = "Main"
bounds = [0, 0, 1920, 1080]
menubar_height = 25
spaces = [{type = 0}, {type = 4}]
[[display]]
bounds = [1920, -200, 1440.5, 900]
spaces = 3
current_space = 2
[[app]]
name = "Slow"
bundle_id = "org.example.slow"
activation_policy = "accessory"
latency_ms = 30
refuses_notifications = true
[[app.window]]
title = "Main"
frame = [10, 30, 500, 400]
placement = "right_edge_clamp"
display = 1
space = 2
)");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  sim::reset(*parsed);
  const auto displays = sim::displays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].id, 7u);
  EXPECT_EQ(displays[0].identifier, "Main");
  // The second display states no id and gets 8, one more than the 7 stated by the display before
  // it.
  EXPECT_EQ(displays[1].id, 8u);
  EXPECT_EQ(displays[1].spaces.size(), 3u);
  // Indexes in the file count from 0: current_space = 2 selects the third of the three Spaces.
  EXPECT_EQ(displays[1].current_space, displays[1].spaces[2]);
  EXPECT_EQ(sim::space(displays[0].spaces[1])->type, 4);
  const pid_t pid = *sim::pid_of("Slow");
  EXPECT_EQ(sim::app(pid)->activation_policy, 1);
  EXPECT_TRUE(sim::app(pid)->behaviour.refuses_notifications);
  EXPECT_EQ(sim::app(pid)->behaviour.latency, std::chrono::milliseconds(30));
  const auto w = sim::window(sim::windows_of(pid).front());
  EXPECT_EQ(w->placement, sim::Placement::right_edge_clamp);
  // The window's display = 1 and space = 2 also count from 0, which leads to the second display's
  // third Space, the current one.
  EXPECT_EQ(w->spaces, std::vector<std::uint64_t>{displays[1].current_space});
}

TEST_F(Scenarios, MistakesInAFileAreReportedWithTheirPlace) {
  // Pairs of a faulty text and the exact message for it. The place in front of the colon counts
  // tables from 0 and nests, so the first window of the first application is app[0].window[0]. An
  // id of 0 and a negative id are told apart by their messages.
  const std::pair<const char*, const char*> cases[] = {
      {"[[display]]\nbounds = [0, 0, 1]", "display[0]: 'bounds' must be an array of 4 numbers"},
      {"[[display]]\ncolour = 1", "display[0]: unknown key 'colour'"},
      {"[[display]]\n[[app]]\nname = \"A\"\n[[app.window]]\nplacement = \"wobbly\"",
       "app[0].window[0]: unknown placement 'wobbly'"},
      {"[[app]]\nname = \"A\"", "scenario: at least one [[display]] is needed"},
      {"[[display]]\nid = 0", "display[0]: 'id' must not be 0"},
      {"[[display]]\nid = -1", "display[0]: 'id' is out of range"},
      {"[[display]]\nspace_ids = [3, 0]", "display[0]: 'space_ids' must hold Space ids above 0"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = sim::parse_scenario(text);
    // Asserted first because error() may be read only when there is no value; a failure here also
    // ends the test before the remaining cases.
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), message);
  }
  EXPECT_FALSE(sim::parse_scenario("[[display").has_value());
  EXPECT_FALSE(sim::load_scenario("/nonexistent/scenario.toml").has_value());
}

TEST_F(Scenarios, ADisplayOfAFileTakesTheSpaceIdsItNames) {
  auto parsed = sim::parse_scenario("[[display]]\nspace_ids = [7, 9]\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  sim::reset(*parsed);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(sim::displays()[0].spaces, (std::vector<std::uint64_t>{7, 9}));
}

TEST_F(Scenarios, NonFiniteAndHugeNumbersInAFileSaturate) {
  auto parsed = sim::parse_scenario(R"(
[[display]]
max_fps = nan
menubar_height = 1e300
[[app]]
name = "Stuck"
latency_ms = inf
enhanced_ui_lag_ms = -inf
)");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Infinite milliseconds have no counterpart in integer nanoseconds, so they end at the largest
  // or, for -inf, the smallest duration instead of overflowing.
  EXPECT_EQ(parsed->apps[0].behaviour.latency, std::chrono::nanoseconds::max());
  EXPECT_EQ(parsed->apps[0].behaviour.enhanced_ui_lag, std::chrono::nanoseconds::min());
  sim::reset(*parsed);
  objc::AutoreleasePool pool;
  // The nan given for max_fps reads back as 0.
  EXPECT_EQ(NSScreen_maximumFramesPerSecond(NSScreen_mainScreen()), 0);
  std::uint32_t height = 0;
  ASSERT_EQ(SLSGetDisplayMenubarHeight(sim::displays()[0].id, &height), 0);
  // 1e300 does not fit the 32-bit height and is held at 4294967295.
  EXPECT_EQ(height, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(Scenarios, TheEnvironmentNamesTheScenarioFile) {
  const std::string path = ::testing::TempDir() + "/lumvik-scenario-test.toml";
  {
    // The inner block closes the stream, so the text is on disk before the scenario is loaded.
    std::ofstream out(path);
    out << "[[display]]\nid = 3\n[[app]]\nname = \"Only\"\n";
  }
  ::setenv("LUMVIK_SIM_SCENARIO", path.c_str(), 1);
  auto loaded = sim::scenario_from_environment();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->apps.size(), 1u);
  EXPECT_EQ(loaded->displays[0].id, 3u);
  ::setenv("LUMVIK_SIM_SCENARIO", (path + ".missing").c_str(), 1);
  // A variable that names a missing file is an error; there is no silent return to the default
  // scenario.
  EXPECT_FALSE(sim::scenario_from_environment().has_value());
  ::unsetenv("LUMVIK_SIM_SCENARIO");
  // With the variable unset, the built-in scenario is the answer.
  EXPECT_EQ(sim::scenario_from_environment()->apps.size(), sim::default_scenario().apps.size());
  std::remove(path.c_str());
}

TEST_F(Scenarios, ThePictureShowsDisplaysWindowsFocusAndSpaces) {
  const std::string svg = sim::render_svg();
  EXPECT_TRUE(svg.starts_with("<svg"));
  EXPECT_NE(svg.find("id=\"display-1\""), std::string::npos);
  EXPECT_NE(svg.find("Safari — Start Page"), std::string::npos);
  EXPECT_EQ(svg.find("logs — tail (#"), std::string::npos);  // on the other Space: only in its thumbnail
  EXPECT_NE(svg.find("stroke=\"#d62828\" stroke-width=\"5\""), std::string::npos);  // the focused window
  for (const auto& d : sim::displays()) {
    // Every Space of every display must have an element in the picture, whether it is the current
    // one or not.
    for (std::uint64_t s : d.spaces) EXPECT_NE(svg.find("id=\"space-" + std::to_string(s) + "\""), std::string::npos);
  }
}

}  // namespace scenario_test
}  // namespace
