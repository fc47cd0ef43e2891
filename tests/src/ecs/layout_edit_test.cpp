// Edits of the strip model: inserting, removing and moving columns, stacking.
#include <gtest/gtest.h>

#include "src/ecs/layout.h"
#include "tests/src/ecs/layout_test_support.h"

namespace {
namespace layout_edit_test {

using namespace layout_test;
using lumvik::Error;

// The whole text is compared, so the wording and the 24v0 form of X are part of the contract. The
// stack, consume and unstack tests expect this same value, which means each edit hands the error
// of the index lookup back unchanged.
const Error kMissingX =
    Error::not_found("lumvik::ecs::layout::LayoutStrip::index_of: can not find window 24v0 in the current pane.");

TEST(LayoutStripEdits, RemoveKeepsColumnsAndIndexConsistent) {
  // In index, a pair such as A>S says that A belongs to a stack in tabbed display whose shown
  // window is S; the shown window has a pair of its own, S>S.
  struct Case {
    const char* what;
    LayoutStrip strip;
    Entity window;
    const char* columns;
    const char* index;
  };
  // The strip is taken by value and returned, so a tabbed strip can be built inside the
  // initializer of the constant table below.
  auto tabbed = [](LayoutStrip strip, std::size_t column, Entity shown) {
    show_tabbed(strip, column, shown);
    return strip;
  };
  // A stack cut to one row turns into a plain column: a lone window becomes a single and a lone
  // group becomes tabs. When the shown window goes, the remaining pairs must name a new one:
  // without S, the stack A, S, [B C] shows A, and the stack S, [B C], D shows B.
  const Case cases[] = {
      {"middle of three tabs", strip_of({single(X), tabs({A, B, C}), single(Y)}), B, "X | Tabs(A C) | Y", ""},
      {"one of two tabs", strip_of({tabs({A, B}), single(Y)}), A, "B | Y", ""},
      {"last tab", strip_of({single(X), tabs({A})}), A, "X", ""},
      {"single", strip_of({single(X), single(A), single(Y)}), A, "X | Y", ""},
      {"fullscreen", strip_of({full(A)}), A, "", ""},
      {"window row beside a group row, tabbed", tabbed(strip_of({single(X), stacked({cell(A), group({B, C})})}), 1, A),
       A, "X | Tabs(B C)", ""},
      {"shown window of a tabbed three-row stack", tabbed(strip_of({stacked({cell(A), cell(S), group({B, C})})}), 0, S),
       S, "Stack(A, [B C])", "A>A B>A C>A"},
      {"shown first row of a tabbed stack", tabbed(strip_of({stacked({cell(S), group({B, C}), cell(D)})}), 0, S), S,
       "Stack([B C], D)", "B>B C>B D>B"},
      {"hidden window of a tabbed stack", tabbed(strip_of({stacked({cell(A), cell(S), cell(B)})}), 0, S), A,
       "Stack(S, B)", "B>S S>S"},
      {"group row reduced to one stays a group", strip_of({stacked({group({A, B}), cell(C)})}), A, "Stack([B], C)", ""},
      {"emptied group row goes", strip_of({stacked({group({A}), cell(B), cell(C)})}), A, "Stack(B, C)", ""},
      {"window not in the strip", tabbed(strip_of({stacked({cell(A), cell(B)})}), 0, B), X, "Stack(A, B)", "A>B B>B"},
  };
  for (const Case& c : cases) {
    // The table is constant and remove edits in place, so each case works on a copy.
    LayoutStrip strip = c.strip;
    strip.remove(c.window);
    EXPECT_EQ(show(strip), c.columns) << c.what;
    // The index is checked apart from the columns because a stale pair would not appear in the
    // column text.
    EXPECT_EQ(show_index(strip), c.index) << c.what;
  }
}

TEST(LayoutStripEdits, InsertAppendMoveAndSwap) {
  LayoutStrip strip = strip_of({single(A), single(B)});
  // The new column takes position 1 and pushes B to the right.
  strip.insert_at(1, C);
  // With three columns, position 17 lies past the end and the window lands last instead of being
  // refused.
  strip.insert_at(17, D);
  EXPECT_EQ(show(strip), "A | C | B | D");
  // C already sits in column 1, so this append changes nothing; a window must not appear twice.
  // Only E is added by the two calls.
  strip.append(C);
  strip.append(E);
  EXPECT_EQ(show(strip), "A | C | B | D | E");

  // The target is a position in the finished strip, counted after the column was taken out. Moving
  // 0 to 3 leaves B, C, D and puts A behind them. With four columns, 4 is out of range on either
  // side and the order stays.
  struct Move {
    std::size_t from;
    std::size_t to;
    const char* expected;
  };
  for (const Move& m : {Move{2, 0, "C | A | B | D"}, Move{0, 3, "B | C | D | A"}, Move{1, 4, "A | B | C | D"},
                        Move{4, 1, "A | B | C | D"}, Move{2, 2, "A | B | C | D"}, Move{3, 1, "A | D | B | C"}}) {
    LayoutStrip abcd = strip_of({single(A), single(B), single(C), single(D)});
    abcd.move_column(m.from, m.to);
    EXPECT_EQ(show(abcd), m.expected) << m.from << " -> " << m.to;
  }

  // The second argument fills the index directly. Its keys are windows and not column numbers, so
  // swapping columns must leave the pairs as they are.
  LayoutStrip abc = strip_of({single(A), stacked({cell(B), cell(C)}), single(D)}, {{B, C}, {C, C}});
  abc.swap(0, 2);
  EXPECT_EQ(show(abc), "D | Stack(B, C) | A");
  EXPECT_EQ(show_index(abc), "B>C C>C");
  abc.swap(1, 3);  // out of range: nothing
  EXPECT_EQ(show(abc), "D | Stack(B, C) | A");
}

TEST(LayoutStripEdits, MoveColumnToAnotherStrip) {
  // Valid slots run from 0 to the destination's column count, so an empty strip accepts only 0,
  // and a strip of two accepts 2 as an append. A refused move has to leave both strips as they
  // were, which is why each case states both results.
  struct Case {
    const char* what;
    LayoutStrip source;
    std::size_t index;
    LayoutStrip destination;
    std::size_t slot;
    bool moved;
    const char* source_after;
    const char* destination_after;
  };
  const Case cases[] = {
      {"into an empty strip at 0", strip_of({single(A), single(B)}), 1, LayoutStrip{}, 0, true, "A", "B"},
      {"into an empty strip at 1", strip_of({single(A), single(B)}), 1, LayoutStrip{}, 1, false, "A | B", ""},
      {"append at the column count", strip_of({single(A)}), 0, strip_of({single(X), single(Y)}), 2, true, "",
       "X | Y | A"},
      {"in front", strip_of({tabs({A, B})}), 0, strip_of({single(X)}), 0, true, "", "Tabs(A B) | X"},
      {"slot past the end", strip_of({single(A)}), 0, strip_of({single(X)}), 2, false, "A", "X"},
      {"index past the end", strip_of({single(A)}), 1, strip_of({single(X)}), 0, false, "A", "X"},
      {"destination already holds a window", strip_of({stacked({cell(A), cell(B)})}), 0, strip_of({single(B)}), 1,
       false, "Stack(A, B)", "B"},
      {"out of a fullscreen strip", strip_of({full(A), single(B)}), 1, strip_of({single(X)}), 1, false, "Full(A) | B",
       "X"},
      {"into a fullscreen strip", strip_of({single(A)}), 0, strip_of({full(X)}), 1, false, "A", "Full(X)"},
  };
  for (const Case& c : cases) {
    LayoutStrip source = c.source;
    LayoutStrip destination = c.destination;
    EXPECT_EQ(LayoutStrip::move_column_to(source, c.index, destination, c.slot), c.moved) << c.what;
    EXPECT_EQ(show(source), c.source_after) << c.what;
    EXPECT_EQ(show(destination), c.destination_after) << c.what;
  }

  // A tabbed stack keeps its display in the destination and leaves none behind.
  LayoutStrip source = strip_of({single(X), stacked({cell(A), cell(S)}), stacked({cell(Y), cell(Z)})});
  // Two stacks are tabbed so that the move must pick out the pairs of the moved column: those of Y
  // and Z stay behind while those of A and S travel.
  show_tabbed(source, 1, S);
  show_tabbed(source, 2, Z);
  LayoutStrip destination = strip_of({single(B)});
  ASSERT_TRUE(LayoutStrip::move_column_to(source, 1, destination, 1));
  EXPECT_EQ(show_index(source), "Y>Z Z>Z");
  EXPECT_EQ(show(destination), "B | Stack(A, S)");
  EXPECT_EQ(show_index(destination), "A>S S>S");

  // A strip cannot move a column into itself.
  EXPECT_FALSE(LayoutStrip::move_column_to(destination, 0, destination, 1));
  EXPECT_EQ(show(destination), "B | Stack(A, S)");
}

TEST(LayoutStripEdits, StackMergesTheWholeColumnUnderItsLeftNeighbour) {
  struct Case {
    const char* what;
    LayoutStrip strip;
    Entity window;
    const char* columns;
    const char* index;
  };
  // These strips are prepared ahead of the table because setting the display changes a strip in
  // place, after which the table copies it.
  LayoutStrip onto_tabbed = strip_of({stacked({cell(A), cell(S)}), stacked({cell(B), group({C, D})}), single(E)});
  show_tabbed(onto_tabbed, 0, S);
  LayoutStrip tabbed_onto_plain = strip_of({stacked({cell(A), cell(B)}), stacked({cell(C), cell(S)})});
  show_tabbed(tabbed_onto_plain, 1, S);
  LayoutStrip tabbed_onto_single = strip_of({single(A), stacked({cell(C), cell(S)})});
  show_tabbed(tabbed_onto_single, 1, S);
  // The left column decides the display. Merging B, [C D] into the tabbed A, S adds pairs pointing
  // to S for all three windows, while a tabbed column joining a plain one drops its pairs. Tabs
  // arrive as one group row, and a stack keeps its row order.
  const Case cases[] = {
      {"first column", strip_of({single(A), single(B)}), A, "A | B", ""},
      {"next to a fullscreen column", strip_of({full(F), single(A)}), A, "Full(F) | A", ""},
      {"a fullscreen column", strip_of({single(A), full(F)}), F, "A | Full(F)", ""},
      {"single onto single", strip_of({single(A), single(B), single(C)}), B, "Stack(A, B) | C", ""},
      {"tabs onto single", strip_of({single(A), tabs({T, U})}), U, "Stack(A, [T U])", ""},
      {"three-row stack onto single", strip_of({single(A), stacked({cell(B), group({C, D}), cell(E)})}), E,
       "Stack(A, B, [C D], E)", ""},
      {"stack onto a tabbed stack joins its display", onto_tabbed, B, "Stack(A, S, B, [C D]) | E",
       "A>S B>S C>S D>S S>S"},
      {"tabbed stack onto a plain stack loses its display", tabbed_onto_plain, C, "Stack(A, B, C, S)", ""},
      {"tabbed stack onto a single loses its display", tabbed_onto_single, S, "Stack(A, C, S)", ""},
  };
  for (const Case& c : cases) {
    LayoutStrip strip = c.strip;
    // Having nothing to merge with, as in the first column or beside a fullscreen one, counts as
    // success without change; an error is for a window that is not found.
    EXPECT_TRUE(strip.stack(c.window).has_value()) << c.what;
    EXPECT_EQ(show(strip), c.columns) << c.what;
    EXPECT_EQ(show_index(strip), c.index) << c.what;
  }
  LayoutStrip strip = strip_of({single(A)});
  EXPECT_EQ(strip.stack(X), std::unexpected(kMissingX));
}

TEST(LayoutStripEdits, ConsumePullsTheRightNeighbourIn) {
  struct Case {
    const char* what;
    LayoutStrip strip;
    Entity window;
    const char* columns;
    const char* index;
  };
  // One strip is tabbed on the receiving side and the other on the incoming side, since only the
  // receiver's display survives.
  LayoutStrip tabbed = strip_of({stacked({cell(S), cell(A)}), tabs({T, U}), single(B)});
  show_tabbed(tabbed, 0, S);
  LayoutStrip plain = strip_of({single(A), stacked({cell(B), cell(S)})});
  show_tabbed(plain, 1, S);
  // The neighbour's rows go below the existing ones, so consuming from A in S, A next to tabs T, U
  // gives S, A, [T U], and T and U now point to S.
  const Case cases[] = {
      {"column 0 of A B C", strip_of({single(A), single(B), single(C)}), A, "Stack(A, B) | C", ""},
      {"last column", strip_of({single(A), single(B)}), B, "A | B", ""},
      {"fullscreen neighbour", strip_of({single(A), full(F)}), A, "A | Full(F)", ""},
      {"from a fullscreen column", strip_of({full(F), single(A)}), F, "Full(F) | A", ""},
      {"into a tabbed stack", tabbed, A, "Stack(S, A, [T U]) | B", "A>S S>S T>S U>S"},
      {"a tabbed stack into a single", plain, A, "Stack(A, B, S)", ""},
  };
  for (const Case& c : cases) {
    LayoutStrip strip = c.strip;
    EXPECT_TRUE(strip.consume(c.window).has_value()) << c.what;
    EXPECT_EQ(show(strip), c.columns) << c.what;
    EXPECT_EQ(show_index(strip), c.index) << c.what;
  }
  LayoutStrip strip = strip_of({single(A), single(B)});
  EXPECT_EQ(strip.consume(X), std::unexpected(kMissingX));
}

TEST(LayoutStripEdits, UnstackExpelsTheRowToTheRight) {
  struct Case {
    const char* what;
    LayoutStrip strip;
    Entity window;
    const char* columns;
    const char* index;
  };
  // The stack stands at column 1 so that the expelled row has to be placed relative to its stack
  // and not to the strip's start.
  LayoutStrip two_rows = strip_of({single(X), stacked({cell(A), cell(S)}), single(Y)});
  show_tabbed(two_rows, 1, S);
  LayoutStrip three_rows = strip_of({stacked({cell(A), cell(S), cell(B)})});
  show_tabbed(three_rows, 0, S);
  // The whole row leaves, so naming C expels the group [B C] as tabs. If one row remains, the
  // stack dissolves and its pairs go too. Columns that are not stacks stay unchanged and still
  // report success.
  const Case cases[] = {
      {"two-row tabbed stack at index 1", two_rows, S, "X | A | S | Y", ""},
      {"group row leaves as tabs", strip_of({stacked({cell(A), group({B, C}), cell(D)})}), C, "Stack(A, D) | Tabs(B C)",
       ""},
      {"other row was a group", strip_of({stacked({group({B, C}), cell(A)})}), A, "Tabs(B C) | A", ""},
      {"middle of three", strip_of({stacked({cell(A), cell(B), cell(C)}), single(D)}), B, "Stack(A, C) | B | D", ""},
      {"shown window of a tabbed three-row stack", three_rows, S, "Stack(A, B) | S", "A>A B>A"},
      {"a single", strip_of({single(A), single(B)}), A, "A | B", ""},
      {"a tabs column", strip_of({tabs({A, B})}), A, "Tabs(A B)", ""},
  };
  for (const Case& c : cases) {
    LayoutStrip strip = c.strip;
    EXPECT_TRUE(strip.unstack(c.window).has_value()) << c.what;
    EXPECT_EQ(show(strip), c.columns) << c.what;
    EXPECT_EQ(show_index(strip), c.index) << c.what;
  }
  LayoutStrip strip = strip_of({stacked({cell(A), cell(B)})});
  EXPECT_EQ(strip.unstack(X), std::unexpected(kMissingX));

  // A stack restored with an empty first group (no edit makes one): when its shown window
  // leaves, the index must not keep pointing at it.
  strip = strip_of({stacked({group({}), cell(S), cell(B), cell(C)})});
  show_tabbed(strip, 0, S);
  ASSERT_TRUE(strip.unstack(S).has_value());
  // The empty group stays as the top row and offers no window, so the display has to pass over it
  // to B, the first window left.
  EXPECT_EQ(show(strip), "Stack([], B, C) | S");
  EXPECT_EQ(show_index(strip), "B>B C>B");
}

}  // namespace layout_edit_test
}  // namespace
