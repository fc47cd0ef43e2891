// The built executable as the daemon on two displays side by side, driven only through the
// desktop's control channel and the client: the columns of a strip wider than its display,
// a title-bar drag, a window sent to the other display and an application put on every
// Desktop leave every window on the display and Space it belongs to, for the daemon and for
// the window server alike.
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/cli/end_to_end_fixture.h"

namespace lumvik::test {
namespace {
namespace displays_end_to_end_test {

using ::testing::HasSubstr;
using ::testing::Not;

// Display 1 (0,0)-(1920,1080) with A to E, 800 points wide each, so its strip is wider than
// the display; display 2 (1920,0)-(3840,1080) right of it with F; Notes' N on display 2.
const std::string kSideBySide = [] {
  std::string toml = R"([[display]]
bounds = [0, 0, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[display]]
bounds = [1920, 0, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
)";
  for (const char* title : {"A", "B", "C", "D", "E"}) {
    toml += std::string("[[app.window]]\ntitle = \"") + title + "\"\nframe = [100, 100, 800, 600]\n";
  }
  toml += "[[app.window]]\ntitle = \"F\"\nframe = [2020, 100, 800, 600]\ndisplay = 1\n";
  toml += "[[app]]\nname = \"Notes\"\n[[app.window]]\ntitle = \"N\"\nframe = [2600, 200, 600, 500]\ndisplay = 1\n";
  return toml;
}();

class DisplaysEndToEnd : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    desktop_scenario(kSideBySide);
  }

  // The daemon's tiled windows by title: the Space of the row that holds them.
  std::map<std::string, std::uint64_t> rows() {
    const ProcessResult query = lumvik({"query", "virtual-workspaces"});
    EXPECT_EQ(query.status, 0) << query.err;
    std::map<std::string, std::uint64_t> out;
    if (query.status != 0) return out;
    for (const Json& row : Json::parse(query.out)) {
      for (const Json& w : row.at("windows")) {
        if (!w.at("floating").get<bool>()) out[w.at("title")] = row.at("native_workspace_id").get<std::uint64_t>();
      }
    }
    return out;
  }
  // The window server's Spaces of each window by title.
  std::map<std::string, std::set<std::uint64_t>> server_spaces() {
    std::map<std::string, std::set<std::uint64_t>> out;
    const Json answer = control({{"op", "windows"}});
    for (const Json& w : answer.at("windows")) {
      out[w.at("title")] = w.at("spaces").get<std::set<std::uint64_t>>();
    }
    return out;
  }
  std::uint64_t shown_space(std::size_t display) {
    return control({{"op", "displays"}}).at("displays").at(display).at("current_space").get<std::uint64_t>();
  }
  // Every tiled window is in a row of the Space the window server shows it on, and the rows
  // hold the titles expected on each display.
  void expect_places(const std::vector<std::string>& one, const std::vector<std::string>& two) {
    const auto held = rows();
    const auto server = server_spaces();
    for (const auto& [title, space] : held) {
      EXPECT_EQ(server.at(title), std::set<std::uint64_t>{space}) << title << " is held on Space " << space;
    }
    // What the daemon answers as shown names each window's own display.
    const ProcessResult query = lumvik({"query", "on-screen"});
    ASSERT_EQ(query.status, 0) << query.err;
    std::map<std::string, std::int64_t> shown_on;
    for (const Json& w : Json::parse(query.out)) shown_on[w.at("title")] = w.at("display_id").get<std::int64_t>();
    const Json displays = control({{"op", "displays"}}).at("displays");
    for (const auto& [titles, display] : {std::pair{one, std::size_t{0}}, std::pair{two, std::size_t{1}}}) {
      const std::uint64_t space = displays.at(display).at("current_space").get<std::uint64_t>();
      const std::int64_t id = displays.at(display).at("id").get<std::int64_t>();
      for (const std::string& title : titles) {
        EXPECT_EQ(held.count(title) ? held.at(title) : 0, space) << title << " on display " << display + 1;
        if (shown_on.contains(title)) {
          EXPECT_EQ(shown_on.at(title), id) << title << " is answered shown on display " << id;
        }
      }
    }
  }
  void focus(const std::string& title) {
    control({{"op", "focus_window"}, {"id", window_id(title)}});
    idle();
  }
  void pointer(const std::string& type, double x, double y) {
    control({{"op", "post_input"}, {"type", type}, {"location", {x, y}}});
  }
};

// The columns past display 1's right edge are not taken by display 2, through focus changes
// to display 2 and back and a title-bar drag on display 1.
TEST_F(DisplaysEndToEnd, ColumnsParkedBesideTheOtherDisplayStayInTheirStrip) {
  start("");
  ASSERT_TRUE(eventually([&] { return rows().size() == 7; })) << "the seven windows are tiled";
  const std::vector<std::string> one{"A", "B", "C", "D", "E"};
  const std::vector<std::string> two{"F", "N"};
  expect_places(one, two);
  for (const char* title : {"F", "E", "N", "A"}) {
    focus(title);
    expect_places(one, two);
  }

  // A's title bar dragged half a column to the right, and let go on display 1.
  const Frame a = desktop().at("A");
  ASSERT_LT(a.x + a.width, 1920);
  const double y = a.y + 10;
  pointer("mouse_moved", a.x + 100, y);
  pointer("left_mouse_down", a.x + 100, y);
  for (int step = 1; step <= 6; ++step) pointer("left_mouse_dragged", a.x + 100 + 100 * step, y);
  pointer("left_mouse_up", a.x + 700, y);
  idle();
  idle();
  expect_places(one, two);
  focus("F");
  expect_places(one, two);
}

// `window displaymove 2` moves the focused window alone: display 2's columns pushed left by
// it stay on display 2, also after the focus comes back to display 1 with a click.
TEST_F(DisplaysEndToEnd, AWindowSentToTheOtherDisplayMovesAlone) {
  start("");
  ASSERT_TRUE(eventually([&] { return rows().size() == 7; }));
  focus("A");
  const ProcessResult sent = lumvik({"send-cmd", "window", "displaymove", "2"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  ASSERT_TRUE(eventually([&] { return rows()["A"] == shown_space(1); })) << "A joins display 2's row";
  idle();
  expect_places({"B", "C", "D", "E"}, {"F", "N", "A"});

  const Frame b = desktop().at("B");
  ASSERT_LT(b.x + 200, 1920);
  pointer("mouse_moved", b.x + 200, b.y + 300);
  pointer("left_mouse_down", b.x + 200, b.y + 300);
  pointer("left_mouse_up", b.x + 200, b.y + 300);
  idle();
  idle();
  expect_places({"B", "C", "D", "E"}, {"F", "N", "A"});
}

// Notes put on every Desktop from display 1: N floats where it is, on display 2's Desktops,
// and the window server confirms the change.
TEST_F(DisplaysEndToEnd, AnApplicationOnEveryDesktopKeepsItsWindowOnItsDisplay) {
  env["LUMVIK_LOG"] = "lumvik::ecs::desktop=debug,info";
  start("");
  ASSERT_TRUE(eventually([&] { return rows().size() == 7; }));
  focus("A");
  std::int64_t pid = 0;
  const Json apps = control({{"op", "apps"}});
  for (const Json& app : apps.at("apps")) {
    if (app.at("name") == "Notes") pid = app.at("pid").get<std::int64_t>();
  }
  ASSERT_GT(pid, 0);
  const ProcessResult sent = lumvik({"send-cmd", "desktop", "assign", "all", "pid", std::to_string(pid)});
  ASSERT_EQ(sent.status, 0) << sent.err;
  const std::string confirmed = "confirmed desktop op: assign pid " + std::to_string(pid) + " to all desktops";
  ASSERT_TRUE(daemon_->wait_for_err(confirmed, std::chrono::seconds(30))) << "the check confirms it";
  idle();
  const Json display_two = control({{"op", "displays"}}).at("displays").at(1);
  std::set<std::uint64_t> desktops;
  for (const Json& space : display_two.at("spaces")) desktops.insert(space.at("id").get<std::uint64_t>());
  EXPECT_EQ(server_spaces().at("N"), desktops);
  const Frame n = desktop().at("N");
  EXPECT_GE(n.x, 1920);
  EXPECT_LE(n.x + n.width, 3840);
  EXPECT_EQ(rows().count("N"), 0u) << "floating";
  EXPECT_THAT(daemon_->err(), Not(HasSubstr("timed out")));
}

}  // namespace displays_end_to_end_test
}  // namespace
}  // namespace lumvik::test
