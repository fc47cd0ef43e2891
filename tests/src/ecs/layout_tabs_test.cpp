// Edits of the strip model that concern native tab groups and the tabbed display of stacks.
#include <gtest/gtest.h>

#include "src/ecs/layout.h"
#include "tests/src/ecs/layout_test_support.h"

namespace {
namespace layout_tabs_test {

using namespace layout_test;
using lumvik::Error;
using lumvik::TabShape;

TEST(LayoutStripTabs, AddToTabsPutsTheWindowInFront) {
  struct Case {
    const char* what;
    LayoutStrip strip;
    Entity leader;
    Entity window;
    const char* columns;
  };
  // The window leaves its old place before it joins the leader, so the leader's column has to be
  // found after that: in the first case L slides from column 3 to column 2. The newcomer goes to
  // the front, even when it was already a later tab of the same group.
  const Case cases[] = {
      {"single leader after the window's column went", strip_of({single(A), single(W), single(B), single(L)}), L, W,
       "A | B | Tabs(W L)"},
      {"already the second tab", strip_of({tabs({L, W})}), L, W, "Tabs(W L)"},
      {"into a tabs column", strip_of({tabs({L, M}), single(W)}), L, W, "Tabs(W L M)"},
      {"window row of a stack", strip_of({stacked({cell(A), cell(L), cell(B)}), single(W)}), L, W,
       "Stack(A, [W L], B)"},
      {"group row of a stack", strip_of({stacked({cell(A), group({M, L})}), single(W)}), L, W, "Stack(A, [W M L])"},
      {"from a row of the same stack", strip_of({stacked({cell(W), cell(L), cell(A)})}), L, W, "Stack([W L], A)"},
  };
  for (const Case& c : cases) {
    LayoutStrip strip = c.strip;
    EXPECT_TRUE(strip.add_to_tabs(c.leader, c.window).has_value()) << c.what;
    EXPECT_EQ(show(strip), c.columns) << c.what;
    EXPECT_EQ(show_index(strip), "") << c.what;
  }

  LayoutStrip strip = strip_of({single(A), single(L)});
  // The window is taken out before the leader is looked up. With the same entity for both, the
  // lookup fails and the strip has already lost the window, so a caller cannot take an error to
  // mean that nothing changed.
  auto self = strip.add_to_tabs(L, L);
  ASSERT_FALSE(self.has_value());
  EXPECT_EQ(self.error(), Error::not_found("lumvik::ecs::layout::LayoutStrip::index_of: can not find window 12v0 in "
                                           "the current pane."));
  EXPECT_EQ(show(strip), "A") << "the window stays out of the strip";
}

// A window joining a tab group inside a stack shown as tabs joins that display too: the
// stack keeps showing its window, unless that window was the leader, whose group now
// shows the new tab in front.
TEST(LayoutStripTabs, AddToTabsInATabbedStackEntersTheIndex) {
  LayoutStrip strip = strip_of({stacked({cell(A), cell(L)}), single(W)});
  show_tabbed(strip, 0, A);
  ASSERT_TRUE(strip.add_to_tabs(L, W).has_value());
  EXPECT_EQ(show(strip), "Stack(A, [W L])");
  // A stays the shown window since the leader was L; the new tab just takes over the stack's
  // value. Had W been left out, the stack would be partly in the index.
  EXPECT_EQ(show_index(strip), "A>A L>A W>A");
  EXPECT_TRUE(strip.in_tabbed_display(strip.columns[0]));

  strip = strip_of({stacked({cell(A), group({L, M})}), single(W)});
  show_tabbed(strip, 0, L);
  ASSERT_TRUE(strip.add_to_tabs(L, W).has_value());
  EXPECT_EQ(show(strip), "Stack(A, [W L M])");
  EXPECT_EQ(show_index(strip), "A>W L>W M>W W>W");
  EXPECT_EQ(show(strip.column_head(0)), "W");

  // The window came out of the same tabbed stack: its removal re-keys the stack first.
  strip = strip_of({stacked({cell(W), cell(L), cell(A)})});
  show_tabbed(strip, 0, W);
  ASSERT_TRUE(strip.add_to_tabs(L, W).has_value());
  EXPECT_EQ(show(strip), "Stack([W L], A)");
  EXPECT_EQ(show_index(strip), "A>W L>W W>W");
}

TEST(LayoutStripTabs, GatheringTabsAndStacks) {
  // [B, A, B] with B in column 2 and A in column 4: one Tabs [B A] where column 2 was.
  LayoutStrip strip = strip_of({single(X), single(Y), single(B), single(Z), single(A)});
  // The repeated B counts once, and the first window listed sets the order and the place: B's
  // column 2 becomes the group and A is drawn out of column 4.
  const Entity bab[] = {B, A, B};
  strip.insert_tabs(bab);
  EXPECT_EQ(show(strip), "X | Y | Tabs(B A) | Z");

  const Entity none[] = {D, C};
  strip.insert_tabs(none);
  EXPECT_EQ(show(strip), "X | Y | Tabs(B A) | Z | Tabs(D C)") << "windows not in the strip go at the end";
  strip.insert_tabs({});
  EXPECT_EQ(show(strip), "X | Y | Tabs(B A) | Z | Tabs(D C)");

  const Entity one[] = {A};
  // A list of one gives a plain column, not a group of one. B, left alone by the departure of A,
  // becomes a plain column too.
  strip.insert_tabs_at(0, one);
  EXPECT_EQ(show(strip), "A | X | Y | B | Z | Tabs(D C)");
  const Entity yz[] = {Z, Y, Z};
  // An index past the end, like 40 here, puts the column last.
  strip.insert_tabs_at(40, yz);
  EXPECT_EQ(show(strip), "A | X | B | Tabs(D C) | Tabs(Z Y)");

  // The index counts columns after the listed windows are gone: without A and D the strip is X, B,
  // C, Tabs(Z Y), so 1 means right after X.
  const Entity stack_of[] = {A, D, A};
  strip.insert_stack_at(1, stack_of, X);
  EXPECT_EQ(show(strip), "X | Stack(A, D) | B | C | Tabs(Z Y)") << "the shown window is not listed: A shows";
  EXPECT_EQ(show_index(strip), "A>A D>A");

  const Entity yb[] = {Y, B};
  strip.insert_stack_at(0, yb, B);
  EXPECT_EQ(show(strip), "Stack(Y, B) | X | Stack(A, D) | C | Z");
  EXPECT_EQ(show_index(strip), "A>A B>B D>A Y>B");

  const Entity lone[] = {C};
  strip.insert_stack_at(9, lone, C);
  EXPECT_EQ(show(strip), "Stack(Y, B) | X | Stack(A, D) | Z | C");
}

TEST(LayoutStripTabs, ToggleTabbedDisplay) {
  LayoutStrip strip =
      strip_of({stacked({cell(A), group({B, C}), cell(D)}), single(E), tabs({T, U}), stacked({group({P, Q})})});
  // The window named becomes the shown one, though it is the second tab of its row. The result is
  // true for on, false for off and empty where there is nothing to toggle, as for a single window,
  // native tabs, a one-row stack or a window not in the strip.
  EXPECT_EQ(strip.toggle_tabbed(C), true);
  EXPECT_EQ(show_index(strip), "A>C B>C C>C D>C");
  EXPECT_EQ(show(strip.column_head(0)), "C");
  EXPECT_EQ(strip.toggle_tabbed(A), false) << "any window of the stack turns it off";
  EXPECT_EQ(show_index(strip), "");

  EXPECT_EQ(strip.toggle_tabbed(E), std::nullopt);
  EXPECT_EQ(strip.toggle_tabbed(T), std::nullopt);
  EXPECT_EQ(strip.toggle_tabbed(P), std::nullopt) << "a one-row stack";
  EXPECT_EQ(strip.toggle_tabbed(X), std::nullopt);
  EXPECT_EQ(show_index(strip), "");
}

TEST(LayoutStripTabs, PlaceWithShapeRebuildsTheShapeElsewhere) {
  LayoutStrip from = strip_of({stacked({cell(A), group({B, C}), cell(S)}), tabs({T, U}), single(X)});
  show_tabbed(from, 0, S);
  LayoutStrip to = strip_of({single(Y)});

  const auto stacked_shape = from.tab_shape_of(B);
  ASSERT_EQ(stacked_shape, (TabShape{TabShape::TabbedStack{{A, B, C, S}, S}}));
  // Naming B alone brings the whole group over, with S still shown. The [B C] row is flattened,
  // since the shape lists windows and not rows.
  to.place_with_shape(B, stacked_shape);
  EXPECT_EQ(show(to), "Y | Stack(A, B, C, S)") << "a tabbed stack comes back as rows of windows";
  EXPECT_EQ(show_index(to), "A>S B>S C>S S>S");

  const auto native = from.tab_shape_of(U);
  to.place_with_shape(U, native);
  EXPECT_EQ(show(to), "Y | Stack(A, B, C, S) | Tabs(T U)");

  // Without a shape the window is appended as a column of its own.
  to.place_with_shape(X, std::nullopt);
  to.place_with_shape(Y, std::nullopt);
  EXPECT_EQ(show(to), "Y | Stack(A, B, C, S) | Tabs(T U) | X") << "a window already there stays";
}

}  // namespace layout_tabs_test
}  // namespace
