// The [swipe] table and the gesture getters: precedence over the older [options] keys,
// defaults, clamps and the overview finger counts.
#include <gtest/gtest.h>

#include "src/config/config.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace swipe_test {

using testing::read_failure;
using testing::read_ok;

TEST(SwipeRead, Values) {
  // Whole numbers are accepted for the decimal settings, as in sensitivity = 1 and
  // page_distance_cm = 3. The key shade is unknown and must be passed over without an error.
  const auto config = read_ok(
      "[swipe]\nsensitivity = 1\ndeceleration = 3.5\ncontinuous = false\n"
      "[swipe.gesture]\nfingers_count = 3\nalso_fingers = 4\ndirection = \"Reversed\"\nvertical = false\n"
      "paging = true\npage_distance_cm = 3\nhaptics = false\noverview_fingers = 5\nshade = 1\n"
      "[swipe.scroll]\nwindow_step = true\nmodifier = \"cmd\"\nvertical_modifier = \"shift\"\n");
  // The braces fill the fields by position, so this value depends on the declared order of the
  // members. Inserting or moving a member shifts what each literal means.
  const SwipeOptions expected{1.0, 3.5, false,
                              GestureOptions{3, 4, SwipeDirection::Reversed, false, true, 3.0, false, 5},
                              ScrollOptions{true, Modifiers::CMD, Modifiers::SHIFT}};
  EXPECT_EQ(config.swipe, expected);
  // Every table here can also be written as an array, read in the same order as the members above:
  // five elements outside, eight for the gesture, three for the scroll part. The last element, fn,
  // must therefore arrive as the vertical modifier.
  EXPECT_EQ(read_ok("swipe = [0.5, 2, true, [3, 4, \"Natural\", true, false, 1, true, 4], [false, \"alt\", \"fn\"]]\n")
                .swipe->scroll->vertical_modifier,
            Modifiers::FN);
}

TEST(SwipeRead, Messages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // TOML can write inf and nan as floats, so the page distance has to be checked for them as well
  // as for zero and negatives. Direction names are case-sensitive, and a finger count takes no
  // float, not even 2.0, unlike the desktop number of a window rule. A short array is refused by
  // its length, so no trailing element may be left out.
  const Case cases[] = {
      {"[swipe.gesture]\npage_distance_cm = 0\n", "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = -1\n", "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = inf\n", "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = nan\n", "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = \"2\"\n", "invalid type: string \"2\", expected f64"},
      {"[swipe.gesture]\ndirection = \"reversed\"\n", "unknown variant `reversed`, expected `Natural` or `Reversed`"},
      {"[swipe.gesture]\nfingers_count = 2.0\n", "invalid type: floating point `2.0`, expected usize"},
      {"[swipe.scroll]\nmodifier = \"meta\"\n",
       "Invalid configuration: lumvik::config::parse_modifiers: Invalid modifier: meta"},
      {"[swipe]\ncontinuous = 0\n", "invalid type: integer `0`, expected a boolean"},
      {"swipe = 1\n", "invalid type: integer `1`, expected struct SwipeOptions"},
      {"[swipe]\ngesture = true\n", "invalid type: boolean `true`, expected struct GestureOptions"},
      {"[swipe]\nscroll = \"x\"\n", "invalid type: string \"x\", expected struct ScrollOptions"},
      {"swipe = [1, 2]\n", "invalid length 2, expected struct SwipeOptions with 5 elements"},
      {"[swipe]\ngesture = [3]\n", "invalid length 1, expected struct GestureOptions with 8 elements"},
      {"[swipe]\nscroll = []\n", "invalid length 0, expected struct ScrollOptions with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(c.text), c.message) << c.text;
  EXPECT_EQ(read_ok("[swipe.gesture]\npage_distance_cm = 3\n").swipe->gesture->page_distance_cm, 3.0);
  // 5e-324 is the smallest positive double. It is accepted unchanged, which shows that the
  // reader's limit is zero itself and not some small minimum.
  EXPECT_EQ(read_ok("[swipe.gesture]\npage_distance_cm = 5e-324\n").swipe->gesture->page_distance_cm, 5e-324);
}

TEST(SwipeSettings, NewerKeysWinKeyByKey) {
  EXPECT_EQ(read_ok("[options]\nswipe_sensitivity = 0.8\n").swipe_sensitivity(), 0.8);
  // Both places set the sensitivity, and the value in [swipe] wins over the one in [options].
  EXPECT_EQ(read_ok("[options]\nswipe_sensitivity = 0.8\n[swipe]\nsensitivity = 1.2\n").swipe_sensitivity(), 1.2);
  // The [swipe] table exists but says nothing about fingers. Its presence alone must not hide the
  // older key, so the count 4 still comes from [options].
  const auto only_deceleration = read_ok("[options]\nswipe_gesture_fingers = 4\n[swipe]\ndeceleration = 2\n");
  EXPECT_EQ(only_deceleration.swipe_fingers_count(), 4u);
  EXPECT_EQ(only_deceleration.swipe_deceleration(), 2.0);
  // The same holds one level deeper: a [swipe.gesture] table with only vertical in it leaves
  // direction to the older key.
  const auto older = read_ok(
      "[options]\ncontinuous_swipe = false\nswipe_gesture_direction = \"Reversed\"\nswipe_deceleration = 6\n"
      "[swipe.gesture]\nvertical = true\n");
  EXPECT_FALSE(older.continuous_swipe());
  EXPECT_EQ(older.swipe_direction(), SwipeDirection::Reversed);
  EXPECT_EQ(older.swipe_deceleration(), 6.0);
  // Each newer value differs from its older one, so a getter that read the wrong table would be
  // caught.
  const auto newer = read_ok(
      "[options]\ncontinuous_swipe = false\nswipe_gesture_direction = \"Reversed\"\nswipe_gesture_fingers = 4\n"
      "[swipe]\ncontinuous = true\n[swipe.gesture]\ndirection = \"Natural\"\nfingers_count = 3\n");
  EXPECT_TRUE(newer.continuous_swipe());
  EXPECT_EQ(newer.swipe_direction(), SwipeDirection::Natural);
  EXPECT_EQ(newer.swipe_fingers_count(), 3u);
}

TEST(SwipeSettings, DefaultsAndClamps) {
  const auto defaults = read_ok("");
  EXPECT_EQ(defaults.swipe_sensitivity(), 0.35);
  EXPECT_EQ(defaults.swipe_deceleration(), 4.0);
  EXPECT_TRUE(defaults.continuous_swipe());
  // Swiping has no default finger count: an empty result means that none was configured, and
  // callers have to handle that case.
  EXPECT_EQ(defaults.swipe_fingers_count(), std::nullopt);
  EXPECT_EQ(defaults.swipe_direction(), SwipeDirection::Natural);
  EXPECT_TRUE(defaults.swipe_vertical());
  EXPECT_FALSE(defaults.swipe_paging());
  EXPECT_EQ(defaults.swipe_page_distance_cm(), 2.0);
  EXPECT_TRUE(defaults.gesture_haptics());
  EXPECT_FALSE(defaults.scroll_window_step());
  EXPECT_EQ(defaults.scroll_modifier(), Modifiers{0x3});
  // The two scroll modifiers differ when unset: the plain one has a default, the vertical one
  // stays empty.
  EXPECT_EQ(defaults.scroll_vertical_modifier(), std::nullopt);
  // Values out of range are read without an error and limited by the getter: sensitivity to 0.1 up
  // to 2.0, so 5 becomes 2.0 and 0 becomes 0.1.
  EXPECT_EQ(read_ok("[swipe]\nsensitivity = 5\n").swipe_sensitivity(), 2.0);
  EXPECT_EQ(read_ok("[swipe]\nsensitivity = 0\n").swipe_sensitivity(), 0.1);
  // NaN yields the default, not one of the bounds. Comparisons with NaN are false, so limiting
  // alone would not catch it.
  EXPECT_EQ(read_ok("[swipe]\nsensitivity = nan\n").swipe_sensitivity(), 0.35);
  // Deceleration has bounds of its own, 1.0 and 10.0: 0.2 is raised to the lower one and 20 is cut
  // to the upper one.
  EXPECT_EQ(read_ok("[swipe]\ndeceleration = 0.2\n").swipe_deceleration(), 1.0);
  EXPECT_EQ(read_ok("[swipe]\ndeceleration = 20\n").swipe_deceleration(), 10.0);
  EXPECT_EQ(read_ok("[swipe]\ndeceleration = nan\n").swipe_deceleration(), 4.0);
  EXPECT_EQ(read_ok("[swipe.scroll]\nvertical_modifier = \"shift\"\n").scroll_vertical_modifier(), Modifiers::SHIFT);
}

TEST(SwipeSettings, SecondFingerCount) {
  EXPECT_EQ(read_ok("[swipe.gesture]\nfingers_count = 3\nalso_fingers = 4\n").swipe_also_fingers(), 4u);
  // A second count equal to the first adds nothing and is dropped; the 2 in the next case is
  // dropped as well.
  EXPECT_EQ(read_ok("[swipe.gesture]\nfingers_count = 3\nalso_fingers = 3\n").swipe_also_fingers(), std::nullopt);
  EXPECT_EQ(read_ok("[swipe.gesture]\nfingers_count = 3\nalso_fingers = 2\n").swipe_also_fingers(), std::nullopt);
  // The overview also asks for four fingers here. One count cannot serve both gestures, and the
  // overview keeps it.
  EXPECT_EQ(
      read_ok("[swipe.gesture]\nfingers_count = 3\nalso_fingers = 4\noverview_fingers = 4\n").swipe_also_fingers(),
      std::nullopt);
}

TEST(GestureGetters, OverviewFingers) {
  struct Case {
    const char* text;
    OverviewFingers result;
  };
  // A result pairs whether the overview gesture is on with the configured count, which is reported
  // even when the gesture is off; 0 stands for no setting. The gesture is off when the count
  // equals that of swiping, including a count that comes from the older [options] key. Two fingers
  // do not turn it on either, although no swipe count is set in that case.
  const Case cases[] = {
      {"", {false, 0}},
      {"[swipe]\nsensitivity = 1\n", {false, 0}},
      {"[swipe.gesture]\noverview_fingers = 3\nfingers_count = 3\n", {false, 3}},
      {"[swipe.gesture]\noverview_fingers = 4\nfingers_count = 3\n", {true, 4}},
      {"[swipe.gesture]\noverview_fingers = 2\n", {false, 2}},
      {"[swipe.gesture]\noverview_fingers = 3\n", {true, 3}},
      {"[options]\nswipe_gesture_fingers = 4\n[swipe.gesture]\noverview_fingers = 4\n", {false, 4}},
      {"[options]\nswipe_gesture_fingers = 3\n[swipe.gesture]\noverview_fingers = 4\n", {true, 4}},
  };
  // These getters are called on Config, which wraps the parsed InnerConfig, so the cases cover the
  // wrapper along with the rule behind it.
  for (const auto& c : cases) EXPECT_EQ(Config(read_ok(c.text)).overview_gesture_fingers(), c.result) << c.text;
}

TEST(GestureGetters, HapticsAndWindowStep) {
  EXPECT_TRUE(Config(read_ok("")).gesture_haptics());
  // A gesture table that sets another key must leave haptics at its default of true; only an
  // explicit false turns it off.
  EXPECT_TRUE(Config(read_ok("[swipe.gesture]\npaging = true\n")).gesture_haptics());
  EXPECT_FALSE(Config(read_ok("[swipe.gesture]\nhaptics = false\n")).gesture_haptics());
  // An empty table counts as present but sets nothing, so the default of false still applies.
  EXPECT_FALSE(Config(read_ok("[swipe.scroll]\n")).scroll_window_step());
  EXPECT_TRUE(Config(read_ok("[swipe.scroll]\nwindow_step = true\n")).scroll_window_step());
}

}  // namespace swipe_test
}  // namespace
}  // namespace lumvik::config
