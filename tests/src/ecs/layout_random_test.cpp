// Long random sequences of strip edits (fixed seeds) that check, after every step, the
// invariants of the strip model and that no edit loses or duplicates a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "src/ecs/layout.h"
#include "tests/src/ecs/layout_test_support.h"

namespace {
namespace layout_random_test {

using namespace layout_test;

// Small on purpose for the test: with so few windows, random picks often hit one that is already
// in a strip, in a group or in the other strip, which is where an edit can lose or duplicate it.
constexpr std::uint32_t kWindows = 14;

// A multiset and not a set, so that a window held twice by a strip makes the comparison fail
// instead of vanishing.
std::multiset<Entity> window_set(const LayoutStrip& strip) {
  const std::vector<Entity> all = strip.all_windows();
  return {all.begin(), all.end()};
}

// Each step copies the window sets of both strips, makes one edit and compares the result with the
// set worked out from the copies. No window is ever in both strips: whatever joins `a` is first
// taken out of `b`. The order of the columns is not compared here; the caller checks the
// invariants.
class RandomEdits {
 public:
  explicit RandomEdits(std::uint32_t seed) : rng_(seed) {}

  // Applies one random edit to strip `a` (sometimes involving strip `b`); returns its text.
  std::string step(LayoutStrip& a, LayoutStrip& b) {
    const Entity w = pick_window();
    const std::size_t i = pick_index(a);
    const std::size_t j = pick_index(a);
    const std::multiset<Entity> before_a = window_set(a);
    const std::multiset<Entity> before_b = window_set(b);
    auto expect_windows = [&](const std::multiset<Entity>& after_a, const std::multiset<Entity>& after_b) {
      EXPECT_EQ(window_set(a), after_a);
      EXPECT_EQ(window_set(b), after_b);
    };
    // Adds only what is missing, so a window that was already in the strip, or that a list names
    // twice, is expected once.
    auto with = [](std::multiset<Entity> set, const std::vector<Entity>& added) {
      for (Entity e : added) {
        if (!set.contains(e)) set.insert(e);
      }
      return set;
    };
    auto without = [](std::multiset<Entity> set, const std::vector<Entity>& removed) {
      for (Entity e : removed) set.erase(e);
      return set;
    };
    // Windows of the other strip are taken out there before they join this one.
    auto claim = [&](const std::vector<Entity>& windows) {
      for (Entity e : windows) b.remove(e);
      return window_set(b);
    };

    switch (pick(16)) {
      case 0: {
        const auto after_b = claim({w});
        const bool had = a.contains(w);
        // `insert_at` is called only for a window that the strip does not hold. `append` below is
        // called in either case and must leave a window that was already there in the strip
        // exactly once.
        if (!had) a.insert_at(i, w);
        expect_windows(with(before_a, {w}), after_b);
        return fmt::format("insert_at({}, {})", i, name(w));
      }
      case 1: {
        const auto after_b = claim({w});
        a.append(w);
        expect_windows(with(before_a, {w}), after_b);
        return fmt::format("append({})", name(w));
      }
      case 2:
        a.remove(w);
        expect_windows(without(before_a, {w}), before_b);
        return fmt::format("remove({})", name(w));
      case 3:
        a.move_column(i, j);
        expect_windows(before_a, before_b);
        return fmt::format("move_column({}, {})", i, j);
      case 4:
        a.swap(i, j);
        expect_windows(before_a, before_b);
        return fmt::format("swap({}, {})", i, j);
      case 5: {
        const std::size_t slot = pick_index(b);
        // Read before the move, because afterwards another column may stand at `i`. An index past
        // the end moves nothing, so the list is empty then.
        const std::vector<Entity> moving = i < a.columns.size() ? a.columns[i].windows() : std::vector<Entity>{};
        if (LayoutStrip::move_column_to(a, i, b, slot)) {
          expect_windows(without(before_a, moving), with(before_b, moving));
        } else {
          expect_windows(before_a, before_b);
        }
        return fmt::format("move_column_to(a, {}, b, {})", i, slot);
      }
      case 6:
        // A value comes back exactly when the strip holds the window, so also when there is no
        // neighbour to stack it with.
        EXPECT_EQ(a.stack(w).has_value(), a.contains(w));
        expect_windows(before_a, before_b);
        return fmt::format("stack({})", name(w));
      case 7:
        EXPECT_EQ(a.consume(w).has_value(), a.contains(w));
        expect_windows(before_a, before_b);
        return fmt::format("consume({})", name(w));
      case 8:
        EXPECT_EQ(a.unstack(w).has_value(), a.contains(w));
        expect_windows(before_a, before_b);
        return fmt::format("unstack({})", name(w));
      case 9: {
        const std::vector<Entity> present = a.all_windows();
        // An empty strip has no leader to pick, and `pick(0)` would wrap to a huge range.
        if (present.empty()) return "add_to_tabs: empty strip";
        const Entity leader = present[pick(present.size())];
        const auto after_b = claim({w});
        const bool ok = a.add_to_tabs(leader, w).has_value();
        EXPECT_EQ(ok, leader != w);
        if (ok) {
          const auto group = a.tab_group_of(w);
          EXPECT_TRUE(group && group->front() == w) << "the new tab is in front";
        }
        // With leader and window the same the call fails, and the window is expected to be gone
        // from the strip: {1, 2} with `add_to_tabs(1, 1)` leaves {2}.
        expect_windows(ok ? with(before_a, {w}) : without(before_a, {w}), after_b);
        return fmt::format("add_to_tabs({}, {})", name(leader), name(w));
      }
      case 10:
      case 11: {
        const std::vector<Entity> list = pick_list();
        const auto after_b = claim(list);
        if (pick(2) == 0) {
          a.insert_tabs(list);
        } else {
          a.insert_tabs_at(i, list);
        }
        expect_windows(with(before_a, list), after_b);
        return fmt::format("insert_tabs({})", names(list));
      }
      case 12: {
        const std::vector<Entity> list = pick_list();
        const auto after_b = claim(list);
        const Entity shown = pick_window();
        a.insert_stack_at(i, list, shown);
        expect_windows(with(before_a, list), after_b);
        // The list may repeat a window: {3, 3} comes down to one, which makes no stack and so has
        // no entry to look up. The entry is keyed by the first window of the list, and it shows
        // that first one when `shown`, drawn from all windows, is not in the list.
        if (lumvik::dedup_windows(list).size() >= 2) {
          const Entity expected = std::ranges::find(list, shown) != list.end() ? shown : list.front();
          EXPECT_EQ(a.tabbed_stacks.at(list.front()), expected);
        }
        return fmt::format("insert_stack_at({}, {}, {})", i, names(list), name(shown));
      }
      case 13: {
        const auto toggled = a.toggle_tabbed(w);
        if (toggled) {
          EXPECT_EQ(*toggled, a.in_tabbed_display(a.columns[*a.index_of(w)]));
        }
        expect_windows(before_a, before_b);
        return fmt::format("toggle_tabbed({})", name(w));
      }
      case 14: {
        // A window moves from b to a with its tab mates, in the same shape.
        const auto shape = b.tab_shape_of(w);
        std::vector<Entity> moving = {w};
        if (shape) {
          moving = std::visit([](const auto& s) { return s.windows; }, shape->value);
        } else if (!b.contains(w)) {
          return "place_with_shape: not in b";
        }
        for (Entity e : moving) b.remove(e);
        a.place_with_shape(w, shape);
        expect_windows(with(before_a, moving), without(before_b, moving));
        if (shape) {
          EXPECT_EQ(a.tab_shape_of(w), shape);
        }
        return fmt::format("place_with_shape({})", name(w));
      }
      default:
        // This writes to `columns` directly, past the methods that take a window out of its old
        // place. It is therefore done only when `a` is empty and `b` does not hold the window.
        if (a.columns.empty() && !b.contains(w)) {
          a.columns.push_back(Column::fullscreen(w));
          return fmt::format("fullscreen({})", name(w));
        }
        // Most edits work on `a`, so the two change roles now and then to let both go through the
        // whole range of edits.
        std::swap(a, b);
        return "switch strips";
    }
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  Entity pick_window() { return Entity{static_cast<std::uint32_t>(1 + pick(kWindows)), 0}; }
  // An index, sometimes one past the columns or beyond.
  std::size_t pick_index(const LayoutStrip& strip) { return pick(strip.columns.size() + 2); }
  std::vector<Entity> pick_list() {
    std::vector<Entity> list(1 + pick(4));
    for (Entity& e : list) e = pick_window();
    return list;
  }

  std::mt19937 rng_;
};

TEST(LayoutStripRandom, LongEditSequencesKeepTheInvariants) {
  // Each seed starts with two empty strips and keeps them for its 3000 steps, so later edits meet
  // shapes that only a long history builds up.
  for (std::uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
    RandomEdits edits(seed);
    LayoutStrip a;
    LayoutStrip b;
    for (int step = 0; step < 3000; ++step) {
      const std::string before = show(a) + " / " + show(b);
      const std::string op = edits.step(a, b);
      const std::string broken_a = invariant_violation(a);
      const std::string broken_b = invariant_violation(b);
      // Stops at the first broken invariant, since each step builds on the strips left by the one
      // before and later messages would only repeat the damage.
      ASSERT_TRUE(broken_a.empty() && broken_b.empty())
          << "seed " << seed << " step " << step << ": " << op << "\n  before: " << before << "\n  after:  " << show(a)
          << " [" << show_index(a) << "] / " << show(b) << " [" << show_index(b) << "]\n  " << broken_a << broken_b;
      // The checks inside `step` record a failure without ending the test. This turns the first of
      // them into a stop and adds the seed, the step and both states needed to replay it.
      if (HasFailure()) {
        FAIL() << "seed " << seed << " step " << step << ": " << op << "\n  before: " << before
               << "\n  after:  " << show(a) << " / " << show(b);
      }
    }
  }
}

}  // namespace layout_random_test
}  // namespace
