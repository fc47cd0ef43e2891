// The shared handler frame: neighbours in a direction, focus targets, the display above or
// below, and one command of a kind per frame.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/src/commands/command_world.h"

namespace {
namespace direction_test {

using namespace lumvik;
using namespace lumvik::commands;
using command_world::CommandWorld;

Direction north() { return {Direction::North{}}; }
Direction south() { return {Direction::South{}}; }
Direction west() { return {Direction::West{}}; }
Direction east() { return {Direction::East{}}; }
Direction first() { return {Direction::First{}}; }
Direction last() { return {Direction::Last{}}; }
Direction nth(std::uint64_t i) { return {Direction::Nth{i}}; }

// [Single A | Stack(B, Tabs(C, D), E) | Tabs(F, G) | Fullscreen H], and a window W outside it.
class DirectionTable : public ::testing::Test {
 protected:
  DirectionTable() {
    for (char name : std::string("ABCDEFGHW")) by_name[name] = world.spawn_empty();
    strip.id = 1;
    strip.columns = {Column::single(e('A')),
                     Column::stack({StackCell::window(e('B')), StackCell::tab_group({e('C'), e('D')}),
                                    StackCell::window(e('E'))}),
                     Column::tabs({e('F'), e('G')}), Column::fullscreen(e('H'))};
  }
  ecs::Entity e(char name) { return by_name.at(name); }
  char name_of(std::optional<ecs::Entity> entity) {
    if (!entity) return '-';
    for (auto [name, value] : by_name) {
      if (value == *entity) return name;
    }
    return '?';
  }

  ecs::World world;
  std::map<char, ecs::Entity> by_name;
  LayoutStrip strip;
};

TEST_F(DirectionTable, EveryDirectionFromEveryWindow) {
  // Columns: north, south, west, east, first, last, nth 2, nth 9; '-' is none.
  const std::map<char, std::string> expected{
      {'A', "---BAHF-"}, {'B', "-CAFAHF-"}, {'C', "BEAFAHF-"}, {'D', "BEAFAHF-"},
      {'E', "C-AFAHF-"}, {'F', "--BHAHF-"}, {'G', "--BHAHF-"}, {'H', "--F-AHF-"},
  };
  const std::vector<Direction> directions{north(), south(), west(), east(), first(), last(), nth(2), nth(9)};
  for (const auto& [window, row] : expected) {
    std::string got;
    for (const Direction& d : directions) got += name_of(get_window_in_direction(d, e(window), strip));
    EXPECT_EQ(got, row) << "from " << window;
  }
  // A window outside the strip has no neighbour in any direction.
  for (const Direction& d : directions) EXPECT_EQ(name_of(get_window_in_direction(d, e('W'), strip)), '-');
  LayoutStrip empty;
  EXPECT_EQ(get_window_in_direction(last(), e('A'), empty), std::nullopt);
}

TEST_F(DirectionTable, FocusTargets) {
  LayoutStrip same_space;
  same_space.id = 1;
  same_space.columns = {Column::fullscreen(e('W'))};
  LayoutStrip other_space;
  other_space.id = 7;
  const ecs::Entity x = world.spawn_empty();
  other_space.columns = {Column::fullscreen(x)};
  const std::vector<const LayoutStrip*> fullscreen{&same_space, &other_space};

  // East from the last column: the first fullscreen strip of another Space.
  EXPECT_EQ(focus_target_in_direction(east(), e('H'), strip, fullscreen, nullptr), x);
  EXPECT_EQ(focus_target_in_direction(east(), e('H'), strip, {}, nullptr), std::nullopt);
  EXPECT_EQ(name_of(focus_target_in_direction(south(), e('B'), strip, fullscreen, nullptr)), 'C');

  // A floating focus (not in the strip): west the last column, east column 0, north nothing.
  EXPECT_EQ(name_of(focus_target_in_direction(west(), e('W'), strip, fullscreen, nullptr)), 'H');
  EXPECT_EQ(name_of(focus_target_in_direction(east(), e('W'), strip, fullscreen, nullptr)), 'A');
  EXPECT_EQ(name_of(focus_target_in_direction(north(), e('W'), strip, fullscreen, nullptr)), '-');
  // first, last and nth answer from the strip alone.
  EXPECT_EQ(name_of(focus_target_in_direction(last(), e('W'), strip, fullscreen, nullptr)), 'H');

  // `first` on a stack: the most recently focused member, else the top.
  LayoutStrip stacked = strip;
  stacked.columns.pop_front();
  FocusHistory history;
  EXPECT_EQ(name_of(focus_target_in_direction(first(), e('A'), stacked, {}, &history)), 'B');
  history.record_managed(1, e('C'));
  history.record_managed(1, e('E'));
  history.record_managed(1, e('D'));
  EXPECT_EQ(name_of(focus_target_in_direction(first(), e('A'), stacked, {}, &history)), 'D');
  EXPECT_EQ(name_of(focus_target_in_direction(first(), e('A'), stacked, {}, nullptr)), 'B');
  // A stack shown as tabs answers with its shown window.
  ASSERT_EQ(stacked.toggle_tabbed(e('E')), true);
  EXPECT_EQ(name_of(focus_target_in_direction(first(), e('A'), stacked, {}, &history)), 'E');
}

TEST(VerticalDisplayNeighbour, NearestAboveOrBelowNeverBeside) {
  const std::vector<DisplayEdge> displays{{1, 25}, {3, 25}, {2, 1105}, {4, 2185}, {5, -1055}};
  EXPECT_EQ(vertical_display_neighbour(25, displays, south()), 2U);
  EXPECT_EQ(vertical_display_neighbour(25, displays, north()), 5U);
  EXPECT_EQ(vertical_display_neighbour(25, displays, east()), std::nullopt);
  // Equal top edges are never each other's neighbours.
  const std::vector<DisplayEdge> beside{{1, 25}, {3, 25}};
  EXPECT_EQ(vertical_display_neighbour(25, beside, south()), std::nullopt);
  EXPECT_EQ(vertical_display_neighbour(25, beside, north()), std::nullopt);
  // On equal distance the earlier display wins.
  const std::vector<DisplayEdge> tie{{1, 25}, {6, 1105}, {7, 1105}};
  EXPECT_EQ(vertical_display_neighbour(25, tie, south()), 6U);
}

TEST(HandlerFrame, OneFocusCommandPerFrame) {
  CommandWorld w;
  const ecs::Entity display = w.main_display();
  const ecs::Entity a = w.sized(1, 600);
  const ecs::Entity b = w.sized(2, 600);
  const ecs::Entity c = w.sized(3, 600);
  w.strip(display, 1, CommandWorld::singles({a, b, c}));
  w.focus(a);
  w.command(Operation{Operation::Focus{east()}});
  w.command(Operation{Operation::Focus{east()}});
  w.frame();
  EXPECT_EQ(w.focused(), b);
  ASSERT_EQ(w.seen().focus.size(), 1U);
  EXPECT_EQ(w.seen().focus[0], std::pair(b, true));
  EXPECT_TRUE(w.world().has<VerifyFocus>(b));
  w.frame();
  EXPECT_EQ(w.focused(), c);
  EXPECT_EQ(w.seen().focus.size(), 2U);
  w.frame();
  EXPECT_EQ(w.seen().focus.size(), 2U);
}

}  // namespace direction_test
}  // namespace
