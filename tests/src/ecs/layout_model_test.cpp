// Queries of the strip model.
#include <gtest/gtest.h>

#include "src/ecs/layout.h"
#include "tests/src/ecs/layout_test_support.h"

namespace {
namespace layout_model_test {

using namespace layout_test;
using lumvik::Error;
using lumvik::TabShape;

// The error carries the requested index in its text, and the first invalid index equals the column
// count: 0 for an empty strip, 3 for three columns.
TEST(LayoutStripQueries, GetCopiesInRangeAndReportsOutOfBounds) {
  const LayoutStrip empty;
  auto missing = empty.get(0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error::invalid_input("lumvik::ecs::layout::LayoutStrip::get: 0 out of bounds"));

  const LayoutStrip strip = strip_of({single(A), stacked({cell(B), cell(C)}), tabs({D, E})});
  ASSERT_TRUE(strip.get(2).has_value());
  EXPECT_EQ(show(*strip.get(2)), "Tabs(D E)");
  EXPECT_EQ(show(*strip.get(1)), "Stack(B, C)");
  // The text form puts the kind of error in front of the message that was compared by value above.
  EXPECT_EQ(strip.get(3).error().to_string(), "Invalid input: lumvik::ecs::layout::LayoutStrip::get: 3 out of bounds");
}

TEST(LayoutStripQueries, IndexOfFindsWindowsInEveryKindOfColumn) {
  const LayoutStrip strip = strip_of({full(F), single(A), stacked({cell(B), group({C, D, E})}), tabs({G, H})});
  struct Case {
    Entity window;
    std::size_t index;
  };
  // Windows inside a group row count too: E is the third member of a group in column 2 and still
  // resolves to 2.
  for (const Case& c : {Case{F, 0}, Case{A, 1}, Case{B, 2}, Case{E, 2}, Case{H, 3}}) {
    ASSERT_TRUE(strip.index_of(c.window).has_value()) << name(c.window);
    EXPECT_EQ(*strip.index_of(c.window), c.index) << name(c.window);
    EXPECT_TRUE(strip.contains(c.window)) << name(c.window);
  }
  // The two numbers are index and generation, printed as 40v2. Both take part in the comparison of
  // entities.
  auto missing = strip.index_of(Entity{40, 2});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error::not_found("lumvik::ecs::layout::LayoutStrip::index_of: can not find window 40v2 "
                                              "in the current pane."));
  EXPECT_FALSE(strip.contains(Entity{40, 2}));
  EXPECT_FALSE(strip.contains(Entity{A.index, 1})) << "another generation is another window";
}

TEST(LayoutStripQueries, HeadsAndAllWindows) {
  LayoutStrip strip = strip_of({stacked({group({A, B}), cell(C)}), tabs({}), stacked({cell(P), cell(Q), cell(S)}),
                                stacked({group({}), cell(D)}), full(F)});
  // S is the last row, so the head checked below can only come from the index and not from the row
  // order.
  show_tabbed(strip, 2, S);
  EXPECT_EQ(show(strip.column_head(0)), "A");
  EXPECT_EQ(show(strip.column_head(1)), "-") << "an empty tab list has no head";
  EXPECT_EQ(show(strip.column_head(2)), "S") << "a tabbed stack is headed by its shown window";
  EXPECT_EQ(show(strip.column_head(3)), "-") << "an empty first group has no head";
  EXPECT_EQ(show(strip.column_head(4)), "F");
  EXPECT_EQ(show(strip.column_head(5)), "-");
  // Columns without a head are skipped, so positions in this list do not match column numbers: F
  // is third here but stands in column 4.
  EXPECT_EQ(names(strip.column_heads()), "A S F");
  // Windows come column by column and top to bottom, with hidden ones included, so P and Q appear
  // beside S.
  EXPECT_EQ(names(strip.all_windows()), "A B C P Q S D F") << "no index substitution";
}

TEST(LayoutStripQueries, NeighboursFollowTheRowAndTheIndex) {
  // Stack(A, B, C) | D: from row 2 the right neighbour is D; from D (row 0), the stack's row 0.
  LayoutStrip strip = strip_of({stacked({cell(A), cell(B), cell(C)}), single(D)});
  EXPECT_EQ(show(strip.right_neighbour(C)), "D");
  EXPECT_EQ(show(strip.left_neighbour(D)), "A");
  EXPECT_EQ(show(strip.left_neighbour(A)), "-");
  EXPECT_EQ(show(strip.right_neighbour(D)), "-");
  // A window outside the strip has no neighbours; the lookup failure is turned into an empty
  // result and not passed on.
  EXPECT_EQ(show(strip.left_neighbour(X)), "-");

  // Row 2 next to a two-row stack lands on its last row; a group row yields its first window.
  strip = strip_of({stacked({cell(X), group({G, H})}), stacked({cell(A), cell(B), cell(C)}), tabs({T, U})});
  // C is in row 2 and the left stack ends at row 1, so the row is clamped to 1, where the group [G
  // H] yields G.
  EXPECT_EQ(show(strip.left_neighbour(C)), "G");
  EXPECT_EQ(show(strip.left_neighbour(A)), "X");
  EXPECT_EQ(show(strip.right_neighbour(C)), "T");
  // The members of a tabs column count as row 0, so U leads to A and not to the row matching its
  // place among the tabs.
  EXPECT_EQ(show(strip.left_neighbour(U)), "A");

  // A stack in tabbed display stands for all its windows.
  strip = strip_of({single(X), stacked({cell(P), cell(S), cell(Q)}), single(Y)});
  show_tabbed(strip, 1, S);
  EXPECT_EQ(show(strip.right_neighbour(X)), "S");
  // By row alone Y would lead to P, the top of the stack; the index replaces it with the shown S.
  EXPECT_EQ(show(strip.left_neighbour(Y)), "S");
  EXPECT_EQ(show(strip.column_head(1)), "S");
  // Q is hidden, but it still lies in the stack and can serve as the starting point of a search.
  EXPECT_EQ(show(strip.right_neighbour(Q)), "Y");
}

TEST(LayoutStripQueries, TabGroupsAndTabbedState) {
  LayoutStrip strip = strip_of(
      {stacked({group({A}), cell(B), group({C, D})}), tabs({E, F}), single(G), stacked({cell(P), cell(S)}), tabs({H})});
  show_tabbed(strip, 3, S);

  EXPECT_EQ(strip.tab_group_of(A), std::nullopt) << "a group of one is passed over";
  EXPECT_EQ(strip.tab_group_of(D), (std::vector<Entity>{C, D}));
  EXPECT_EQ(strip.tab_group_of(F), (std::vector<Entity>{E, F}));
  EXPECT_EQ(strip.tab_group_of(H), std::nullopt);
  EXPECT_EQ(strip.tab_group_of(B), std::nullopt);

  // The search goes on past a group of one to a later group holding the window.
  const LayoutStrip twice = strip_of({stacked({group({A}), cell(B)}), tabs({C, A})});
  EXPECT_EQ(twice.tab_group_of(A), (std::vector<Entity>{C, A}));

  struct Case {
    Entity window;
    bool tabbed;
  };
  // Sitting in any group counts as tabbed, even in a group of one, so A and H are true here while
  // the group lookup above gives nothing for them. Tabbed display of a stack is a separate state:
  // P and S are false.
  for (const Case& c : {Case{A, true}, Case{B, false}, Case{D, true}, Case{F, true}, Case{G, false}, Case{P, false},
                        Case{S, false}, Case{H, true}, Case{X, false}}) {
    EXPECT_EQ(strip.is_tabbed(c.window), c.tabbed) << name(c.window);
  }
  // This asks the index alone, so it holds for hidden members of a tabbed stack but not for
  // members of a group such as D.
  EXPECT_TRUE(strip.shown_index_contains(P));
  EXPECT_FALSE(strip.shown_index_contains(D));

  // The shape is the same whichever member is asked about; for a stack it lists the windows in row
  // order, followed by the shown one.
  EXPECT_EQ(strip.tab_shape_of(P), (TabShape{TabShape::TabbedStack{{P, S}, S}}));
  EXPECT_EQ(strip.tab_shape_of(C), (TabShape{TabShape::NativeTabs{{C, D}}}));
  EXPECT_EQ(strip.tab_shape_of(E), (TabShape{TabShape::NativeTabs{{E, F}}}));
  EXPECT_EQ(strip.tab_shape_of(G), std::nullopt);
  EXPECT_EQ(strip.tab_shape_of(A), std::nullopt);

  // A key whose column is not a stack gives no shape.
  LayoutStrip odd = strip_of({single(A)}, {{A, A}});
  EXPECT_EQ(odd.tab_shape_of(A), std::nullopt);
}

TEST(LayoutStripQueries, NextFocusCandidate) {
  LayoutStrip strip = strip_of({single(A), stacked({cell(B), cell(C), group({D, E})}), single(F), single(G)});
  struct Case {
    const char* what;
    Entity window;
    std::optional<Entity> opener;
    const char* expected;
  };
  // The rules apply in order. Inside a stack another row is chosen, the one below or, from the
  // last row, the one above, and the opener is ignored: B with opener A gives C. Otherwise an
  // opener in the column directly to the left wins, then the right neighbour, then the left one.
  const Case cases[] = {
      {"last row: the row above", E, std::nullopt, "C"},
      {"middle row: the group row below, its first window", C, std::nullopt, "D"},
      {"first row: the row below", B, A, "C"},
      {"opener just left", F, B, "B"},
      {"opener two columns away: right neighbour", F, A, "G"},
      {"opener two columns away, last column: left neighbour", G, B, "F"},
      {"no opener, last column: left neighbour", G, std::nullopt, "F"},
      {"opener in the same column does not count", A, A, "B"},
      {"window not in the strip", X, A, "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(strip.next_focus_candidate(c.window, c.opener)), c.expected) << c.what;
  }

  // The opener is returned through the index.
  strip = strip_of({stacked({cell(P), cell(S)}), single(A), single(B)});
  // The strip now has P hidden behind S, which separates the two paths below: naming the opener P
  // leads to S, while leaving S by its row leads to P.
  show_tabbed(strip, 0, S);
  EXPECT_EQ(show(strip.next_focus_candidate(A, P)), "S");
  // Within a stack the row is taken as is, without the index.
  EXPECT_EQ(show(strip.next_focus_candidate(S, std::nullopt)), "P");
}

// The row number is the caller's own row, and the result is the window in the row above, so row 1
// reads the first entry. Valid numbers run from 1 to the row count, and anything outside gives no
// window.
TEST(LayoutStripQueries, StackRowWindow) {
  const std::vector<StackCell> rows = {cell(A), group({B, C}), group({})};
  EXPECT_EQ(show(lumvik::stack_row_window(rows, 1)), "A");
  EXPECT_EQ(show(lumvik::stack_row_window(rows, 2)), "B");
  EXPECT_EQ(show(lumvik::stack_row_window(rows, 3)), "-") << "an empty group";
  EXPECT_EQ(show(lumvik::stack_row_window(rows, 0)), "-") << "row 0 has no row above";
  EXPECT_EQ(show(lumvik::stack_row_window(rows, 4)), "-") << "past the rows";
}

}  // namespace layout_model_test
}  // namespace
