// Displays side by side, stacked and of different sizes: a window stays on the display and in
// the strip it is on until the user or a command moves it, and the window server keeps it on
// the Space of that strip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace display_neighbours_test {

using namespace lumvik;
using lumvik::test::Harness;
namespace sim = sys::sim;

// Where the model holds a window: its display's id, its strip's Space and row.
struct Place {
  std::uint32_t display = 0;
  std::uint64_t space = 0;
  std::uint32_t row = 0;
  bool operator==(const Place&) const = default;
};

std::map<std::string, Place> model_places(Harness& h) {
  std::map<std::string, Place> out;
  ecs::World& w = h.world();
  for (auto [strip, parent] : w.query<const LayoutStrip&, const ecs::ChildOf&>()) {
    const auto* display = w.get<manager::Display>(parent.parent);
    if (display == nullptr) continue;
    for (const ecs::Entity window : strip.all_windows()) {
      const auto* component = w.get<Window>(window);
      if (component == nullptr) continue;
      const auto state = sim::window(static_cast<sys::CGWindowID>((*component)->id()));
      if (state) out[state->title] = Place{display->id, strip.id, strip.virtual_index};
    }
  }
  return out;
}

std::string describe(const std::map<std::string, Place>& places) {
  std::string out;
  for (const auto& [title, place] : places) {
    out += fmt::format("{}: display {} space {} row {}\n", title, place.display, place.space, place.row);
  }
  return out;
}

double overlap(const sys::CGRect& a, const sys::CGRect& b) {
  const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Every window the model holds in a strip is, for the window server, on that strip's Space,
// and no other display holds most of its frame (which would take it there at its next move).
void expect_server_agrees(Harness& h) {
  for (const auto& [title, place] : model_places(h)) {
    const auto state = sim::window(h.window_id(title));
    ASSERT_TRUE(state) << title;
    const sys::CGRect frame = state->frame;
    EXPECT_THAT(state->spaces, ::testing::Contains(place.space))
        << title << " is held on Space " << place.space << " (display " << place.display << ") at " << frame.origin.x
        << "," << frame.origin.y;
    for (const sim::DisplayState& display : sim::displays()) {
      if (display.id == place.display) continue;
      EXPECT_LE(2 * overlap(frame, display.bounds), frame.size.width * frame.size.height)
          << title << " lies mostly on display " << display.id << " at " << frame.origin.x << "," << frame.origin.y;
    }
  }
}

// Two displays as a user can arrange them: display 1 holds A to D, display 2 F to H, 800
// points wide each, so both strips are wider than their displays.
struct Arrangement {
  const char* name;
  IRect one;
  IRect two;
};

std::string display_toml(const IRect& r) {
  return fmt::format("[[display]]\nbounds = [{}, {}, {}, {}]\nmenubar_height = 25\ndock = \"hidden\"\n", r.min.x,
                     r.min.y, r.width(), r.height());
}

std::string window_toml(const char* title, const IRect& display, std::int32_t column, std::size_t index) {
  return fmt::format("[[app.window]]\ntitle = \"{}\"\nframe = [{}, {}, 800, {}]\ndisplay = {}\n", title,
                     display.min.x + 100 * column, display.min.y + 25, display.height() - 25, index);
}

std::string arrangement_desktop(const Arrangement& a) {
  std::string out = display_toml(a.one) + display_toml(a.two) + "[[app]]\nname = \"Editor\"\n";
  std::int32_t column = 0;
  for (const char* title : {"A", "B", "C", "D"}) out += window_toml(title, a.one, column++, 0);
  column = 0;
  for (const char* title : {"F", "G", "H"}) out += window_toml(title, a.two, column++, 1);
  return out;
}

const Arrangement kArrangements[] = {
    {"display 2 right of display 1", {{0, 0}, {1920, 1080}}, {{1920, 0}, {3840, 1080}}},
    {"display 2 left of display 1", {{0, 0}, {1920, 1080}}, {{-1920, 0}, {0, 1080}}},
    {"display 2 below display 1", {{0, 0}, {1920, 1080}}, {{0, 1080}, {1920, 2160}}},
    {"display 2 above display 1", {{0, 0}, {1920, 1080}}, {{0, -1080}, {1920, 0}}},
    {"a larger display 2 right of a laptop's", {{0, 0}, {1512, 982}}, {{1512, 0}, {3432, 1080}}},
    {"a larger display 2 left of a laptop's, lower", {{0, 0}, {1512, 982}}, {{-2560, 200}, {0, 1640}}},
    {"display 2 diagonally below right", {{0, 0}, {1920, 1080}}, {{1920, 1080}, {3840, 2160}}},
};

// Where each window should be, as the test expects it.
struct Expected {
  Harness& h;
  std::map<std::string, Place> places;

  void check(const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(describe(model_places(h)), describe(places));
    expect_server_agrees(h);
  }
};

TEST(DisplayNeighbours, EveryWindowStaysOnItsDisplayUntilItIsSentAway) {
  for (const Arrangement& a : kArrangements) {
    SCOPED_TRACE(a.name);
    auto h = Harness::start({.desktop = arrangement_desktop(a), .config = "[options]\n"});
    h.settle();
    Expected expected{h, model_places(h)};
    for (const char* title : {"A", "B", "C", "D"}) ASSERT_EQ(expected.places[title].display, 1u) << title;
    for (const char* title : {"F", "G", "H"}) ASSERT_EQ(expected.places[title].display, 2u) << title;
    expected.check("start");

    for (const char* title : {"H", "D", "F", "A"}) {
      h.focus_window(title);
      h.settle();
      expected.check(title);
    }

    // A is sent to display 2; display 2's strip scrolls to show it.
    h.command("window displaymove 2");
    h.settle();
    expected.places["A"] = expected.places["F"];
    expected.check("displaymove");
    h.advance(ecs::Duration::seconds(3));
    for (const char* title : {"B", "G", "D", "A"}) {
      h.focus_window(title);
      h.settle();
      expected.check(title);
    }

    // A title-bar drag within display 1: C goes past D.
    h.focus_window("C");
    h.settle();
    const sys::CGRect c = lumvik::test::frame_of(h, "C");
    const sys::CGPoint grip{c.origin.x + 100, c.origin.y + 10};
    h.drag(grip, {grip.x + 500, grip.y}, 6);
    h.settle();
    expected.check("drag");
    h.focus_window("H");
    h.settle();
    expected.check("after the drag");

    // B goes to a second row of display 1's Space, which is parked out of sight.
    h.focus_window("B");
    h.settle();
    h.command("window virtualsendnum 2");
    h.settle();
    expected.places["B"].row = 1;
    expected.check("B on a hidden row");
    h.focus_window("G");
    h.settle();
    expected.check("after the row");
  }
}

TEST(DisplayNeighbours, ADisplayPluggedBesideAWideStripTakesNoneOfItsWindows) {
  for (const sys::CGRect bounds : {sys::CGRect{{1920, 0}, {1920, 1080}}, sys::CGRect{{-1512, 100}, {1512, 982}}}) {
    SCOPED_TRACE(bounds.origin.x);
    auto h = lumvik::test::with_editor_windows(
        {.desktop = lumvik::test::plain_display_desktop("[[app]]\nname = \"Editor\"\n"), .config = "[options]\n"},
        {{"A", 800}, {"B", 800}, {"C", 800}});
    sim::DisplaySpec spec;
    spec.bounds = bounds;
    spec.menubar_height = 25;
    spec.dock = sim::DockSide::hidden;
    h.plug(spec);
    h.advance(ecs::Duration::seconds(2));
    h.settle();
    Expected expected{h, model_places(h)};
    for (const char* title : {"A", "B", "C"}) ASSERT_EQ(expected.places[title].display, 1u) << title;
    expected.check("plugged");

    // The strip grows by a column, and the focus goes to the new display and back.
    h.open_window("Editor", sim::standard_window("D", {{100, 100}, {800, 600}}));
    h.settle();
    expected.places["D"] = expected.places["A"];
    expected.check("a fourth column");
    sim::set_active_menu_bar_display(sim::displays()[1].id);
    h.settle();
    h.focus_window("A");
    h.settle();
    expected.check("focus back");
  }
}

// Display 2 right of display 1; Editor's A on display 1 has the focus, Notes' N on display 2.
const std::string kNotesOnTheRight = lumvik::test::two_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [100, 100, 800, 600]
[[app]]
name = "Notes"
[[app.window]]
title = "N"
frame = [2020, 100, 600, 500]
display = 1
)");

bool within(const sys::CGRect& frame, const sys::CGRect& area) {
  return frame.origin.x >= area.origin.x && frame.origin.y >= area.origin.y &&
         frame.origin.x + frame.size.width <= area.origin.x + area.size.width &&
         frame.origin.y + frame.size.height <= area.origin.y + area.size.height;
}

bool floating(Harness& h, std::string_view title) {
  const auto window = lumvik::test::entity_of(h, title);
  const auto* unmanaged = window ? h.world().get<Unmanaged>(*window) : nullptr;
  return unmanaged != nullptr && *unmanaged == Unmanaged::Floating;
}

TEST(DisplayNeighbours, WindowsMadeStickyFloatOnTheirOwnDisplay) {
  auto h = Harness::start({.desktop = kNotesOnTheRight, .config = "[options]\n"});
  h.settle();
  h.focus_window("A");
  h.settle();
  ASSERT_EQ(h.strip(1), "N");
  const sim::DisplayState second = sim::displays()[1];

  // Every window of Notes on every Desktop, asked from display 1: N floats where it is, on
  // display 2's Desktops, and the window server confirms the change.
  const pid_t notes = *sim::pid_of("Notes");
  h.command(fmt::format("desktop assign all pid {}", notes));
  h.advance(ecs::Duration::seconds(3));
  h.settle();
  EXPECT_TRUE(floating(h, "N"));
  EXPECT_TRUE(within(sim::window(h.window_id("N"))->frame, second.bounds));
  EXPECT_EQ(sim::window(h.window_id("N"))->spaces, second.spaces);
  EXPECT_TRUE(h.log().contains(logging::Level::debug, "lumvik::ecs::desktop",
                               fmt::format("confirmed desktop op: assign pid {} to all desktops", notes)));
  for (const auto& record : h.log().records(logging::Level::warn, "lumvik::ecs::desktop")) {
    EXPECT_THAT(record.message, ::testing::Not(::testing::HasSubstr("timed out")));
  }

  // A window that opens on every Desktop of display 2 behind display 1's focus floats there.
  sim::WindowSpec sticky = sim::standard_window("Sticky", {{2400, 300}, {500, 400}});
  sticky.display = 1;
  sticky.tags = 0x1 | 0x800;
  h.open_window("Notes", sticky);
  h.settle();
  ASSERT_EQ(h.focused(), "A");
  EXPECT_TRUE(floating(h, "Sticky"));
  EXPECT_TRUE(within(sim::window(h.window_id("Sticky"))->frame, second.bounds));
  EXPECT_EQ(h.strip(0), "A*");
  EXPECT_EQ(h.strip(1), "");
}

// Display 2 unplugged with its windows kept on its Space, never to come back: after 30 s its
// row's windows float, visible on display 1. The offsets let the rescue fall to the row's
// own timeout (0) and to the search for orphans, which sees the timeout run out first (50).
TEST(DisplayNeighbours, WindowsOfATimedOutOrphanFloatOnADisplay) {
  for (const int offset : {0, 50}) {
    SCOPED_TRACE(offset);
    auto h = Harness::start({.desktop = kNotesOnTheRight, .config = "[options]\n"});
    h.settle();
    h.focus_window("A");
    h.settle();
    h.advance(ecs::Duration::millis(offset));
    h.unplug(sim::displays()[1].id, true);
    h.advance(ecs::Duration::seconds(2));
    h.settle();
    h.advance(ecs::Duration::seconds(31));
    h.settle();
    EXPECT_TRUE(floating(h, "N"));
    const sim::DisplayState one = sim::displays()[0];
    const auto n = sim::window(h.window_id("N"));
    EXPECT_TRUE(within(n->frame, one.bounds)) << n->frame.origin.x << "," << n->frame.origin.y;
    EXPECT_EQ(n->spaces, std::vector<std::uint64_t>{one.current_space});
    EXPECT_EQ(h.strip(0), "A*");
  }
}

// The layout of two displays is remembered; display 2 goes (its windows join display 1) and
// comes back: its columns return to it, the one parked beyond its edge too.
TEST(DisplayNeighbours, ARestoredDisplaySetupPutsEveryWindowOnItsDisplaysSpace) {
  for (const Arrangement& a : {kArrangements[0], kArrangements[1], kArrangements[2]}) {
    SCOPED_TRACE(a.name);
    auto h =
        Harness::start({.desktop = arrangement_desktop(a), .config = "[options]\nremember_display_setups = true\n"});
    h.settle();
    h.focus_window("A");
    h.settle();
    h.advance(ecs::Duration::seconds(3));
    h.settle();
    Expected expected{h, model_places(h)};
    const sim::DisplayState second = sim::displays()[1];
    h.unplug(second.id);
    h.advance(ecs::Duration::seconds(2));
    h.settle();
    h.advance(ecs::Duration::seconds(3));
    h.settle();

    sim::DisplaySpec back;
    back.id = second.id;
    back.uuid = second.uuid;
    back.bounds = second.bounds;
    back.menubar_height = 25;
    back.dock = sim::DockSide::hidden;
    back.space_ids = second.spaces;
    h.plug(back);
    h.advance(ecs::Duration::seconds(5));
    h.settle();
    expected.check("restored");
    for (const char* title : {"B", "G", "A"}) {
      h.focus_window(title);
      h.settle();
      expected.check(title);
    }
  }
}

// Display 1 shows a second Desktop with X and Y, X focused; the Desktop is removed: its
// windows join the row display 1 shows now, and X is in view there.
TEST(DisplayNeighbours, RemovingTheShownDesktopBringsItsFocusedWindowIntoView) {
  for (const Arrangement& a : {kArrangements[0], kArrangements[1]}) {
    SCOPED_TRACE(a.name);
    auto h = Harness::start({.desktop = arrangement_desktop(a), .config = "[options]\n"});
    h.settle();
    Expected expected{h, model_places(h)};
    const std::uint64_t extra = h.add_space(1);
    h.settle();
    h.switch_space(1, extra);
    h.settle();
    for (const char* title : {"X", "Y"}) {
      h.open_window("Editor", sim::standard_window(title, {{300, 100}, {800, 600}}));
      h.settle();
    }
    h.focus_window("X");
    h.settle();
    h.remove_space(extra);
    h.settle();
    ASSERT_EQ(h.focused(), "X");
    EXPECT_TRUE(within(sim::window(h.window_id("X"))->frame, sim::displays()[0].bounds));
    expected.places["X"] = expected.places["Y"] = expected.places["A"];
    expected.check("removed");
  }
}

}  // namespace display_neighbours_test
}  // namespace
