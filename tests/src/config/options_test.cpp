// The [options] table and the option getters: kinds read, defaults, fallbacks and clamps.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/config/config.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace options_test {

using testing::read_failure;
using testing::read_ok;

// Feeds short TOML texts through the reader and checks the options record, then wraps records in
// Config and checks what the getters return. options_of and options_failure put the body under an
// [options] header; config_of takes a whole text, which is needed when other tables play a part or
// the header itself must be absent. The reader keeps numbers as written when their kind and type
// range fit, and the getters apply defaults, fallbacks and clamps on access, so a key can appear
// in both groups with different results.
MainOptions options_of(std::string_view body) { return read_ok(fmt::format("[options]\n{}\n", body)).options; }
std::string options_failure(std::string_view body) { return read_failure(fmt::format("[options]\n{}\n", body)); }
Config config_of(std::string_view text) { return Config(read_ok(text)); }

TEST(OptionsRead, Values) {
  EXPECT_EQ(options_of("animation_speed = 2").animation_speed, 2.0);
  // The word auto is matched whatever its case, unlike the names of swipe_gesture_direction, where
  // "natural" in lower case is refused.
  EXPECT_EQ(options_of("border_radius = \"AUTO\"").border_radius, BorderRadiusValue::automatic());
  EXPECT_EQ(options_of("border_radius = \"Auto\"").border_radius, BorderRadiusValue::automatic());
  EXPECT_EQ(options_of("border_radius = -3").border_radius, BorderRadiusValue::points(-3.0));
  EXPECT_EQ(options_of("border_radius = 2.5").border_radius, BorderRadiusValue::points(2.5));
  EXPECT_EQ(options_of("swipe_gesture_direction = \"Reversed\"").swipe_gesture_direction, SwipeDirection::Reversed);
  EXPECT_EQ(options_of("swipe_gesture_direction = { Natural = {} }").swipe_gesture_direction, SwipeDirection::Natural);
  EXPECT_EQ(options_of("mouse_resize_modifier = \"cmd+shift\"").mouse_resize_modifier, Modifiers{0x3C});
  // The field holds a float, so the expected value needs the f: 0.3 as a double is a different
  // number.
  EXPECT_EQ(options_of("dim_inactive_windows = 0.3").dim_inactive_windows, 0.3f);
  EXPECT_EQ(options_of("horizontal_mouse_warp = -32768").horizontal_mouse_warp, -32768);
  EXPECT_EQ(options_of("swipe_gesture_fingers = 3").swipe_gesture_fingers, 3u);
  // A list written as empty stays empty; only a missing key brings in the default list.
  EXPECT_EQ(options_of("preset_column_widths = []").preset_column_widths, std::vector<double>{});
  EXPECT_EQ(options_of("preset_column_widths = [1, 0.5]").preset_column_widths, (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(options_of("preset_column_widths = [1]").preset_stack_heights, kDefaultPresetStackHeights);
  // A misspelt key is skipped without a message.
  EXPECT_EQ(options_of("focus_follow_mouse = false").focus_follows_mouse, std::nullopt);
  EXPECT_EQ(options_of("padding_top = 7").padding_top, 7);
}

TEST(OptionsRead, Messages) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Two kinds of refusal are told apart. "invalid value" means a number of the right kind outside
  // the range of its type: 70000 is above the u16 limit of 65535, and 32768 is one above the i16
  // limit. "invalid type" means another kind of value, and a float does not stand in for an
  // integer, not even 1.0. border_radius takes a number or a word, so a wrong word gets a message
  // of its own, while a boolean or an array fits no form at all.
  const Case cases[] = {
      {"sliver_width = 70000", "invalid value: integer `70000`, expected u16"},
      {"sliver_width = 2.5", "invalid type: floating point `2.5`, expected u16"},
      {"padding_left = -1", "invalid value: integer `-1`, expected u16"},
      {"horizontal_mouse_warp = 32768", "invalid value: integer `32768`, expected i16"},
      {"horizontal_mouse_warp_offset = 1.0", "invalid type: floating point `1.0`, expected i32"},
      {"swipe_gesture_fingers = -3", "invalid value: integer `-3`, expected usize"},
      {"auto_center = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"animation_speed = \"fast\"", "invalid type: string \"fast\", expected f64"},
      {"dim_inactive_windows = true", "invalid type: boolean `true`, expected f32"},
      {"border_color = 1", "invalid type: integer `1`, expected a string"},
      {"preset_column_widths = 1", "invalid type: integer `1`, expected a sequence"},
      {"preset_column_widths = [\"a\"]", "invalid type: string \"a\", expected f64"},
      {"border_radius = \"autox\"", "invalid border_radius value: autox. Expected a number or \"auto\""},
      {"border_radius = \"\"", "invalid border_radius value: . Expected a number or \"auto\""},
      {"border_radius = true", "data did not match any variant of untagged enum BorderRadiusValue"},
      {"border_radius = [1]", "data did not match any variant of untagged enum BorderRadiusValue"},
      {"swipe_gesture_direction = \"natural\"", "unknown variant `natural`, expected `Natural` or `Reversed`"},
      {"mouse_resize_modifier = \"super\"",
       "Invalid configuration: lumvik::config::parse_modifiers: Invalid modifier: super"},
      {"mouse_resize_modifier = 3", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(options_failure(c.body), c.message) << c.body;
  EXPECT_EQ(read_failure("options = 1\n"), "invalid type: integer `1`, expected struct MainOptions");
  EXPECT_EQ(read_failure("options = [true]\n"), "invalid length 1, expected struct MainOptions with 38 elements");
}

TEST(OptionsRead, ArrayFormIsPositional) {
  // The array form assigns by position, and these are the 38 values it needs. The numbers in the
  // middle differ so that a shifted field shows: sliver_width takes the 8, and padding_right takes
  // the 4 that ends the run 1, 2, 3, 4 after it.
  const std::string values =
      "options = [false, true, 1, 2, true, [0.5], [0.25], 3.0, true, 0.5, 8, 1, 2, 3, 4, 0.5, \"#000000\", true, "
      "\"#ffffff\", 0.5, 3.0, \"auto\", 3, \"Reversed\", false, 0.8, 2.0, \"cmd\", 24, 0.2, false, 0.1, true, "
      "true, true, true, true, true]";
  const auto options = read_ok(values + "\n").options;
  EXPECT_EQ(options.focus_follows_mouse, false);
  EXPECT_EQ(options.preset_column_widths, std::vector<double>{0.5});
  EXPECT_EQ(options.sliver_width, 8);
  EXPECT_EQ(options.padding_right, 4);
  EXPECT_EQ(options.border_radius, BorderRadiusValue::automatic());
  EXPECT_EQ(options.swipe_gesture_direction, SwipeDirection::Reversed);
  EXPECT_EQ(options.mouse_resize_modifier, Modifiers::CMD);
  EXPECT_EQ(options.menubar_height, 24);
  EXPECT_EQ(options.create_virtual_workspace_automatically, true);
}

TEST(OptionGetters, Defaults) {
  // An empty file and an empty [options] table must agree on every getter in the loop. They differ
  // in the preset lists, which are therefore checked after it.
  for (const char* text : {"", "[options]\n"}) {
    const Config config = config_of(text);
    EXPECT_FALSE(config.auto_center());
    EXPECT_TRUE(config.mouse_follows_focus());
    EXPECT_EQ(config.horizontal_mouse_warp(), std::nullopt);
    EXPECT_EQ(config.horizontal_mouse_warp_offset(), 0);
    EXPECT_FALSE(config.horizontal_mouse_warp_lowest_below());
    EXPECT_EQ(config.animation_speed(), 1000000.0);
    EXPECT_EQ(config.sliver_width(), 5);
    EXPECT_EQ(config.padding(), Padding{});
    EXPECT_EQ(config.menubar_height(), std::nullopt);
    EXPECT_EQ(config.mouse_resize_modifier(), std::nullopt);
    EXPECT_EQ(config.window_hidden_ratio(), 0.0);
    EXPECT_TRUE(config.window_resize_cycle());
    EXPECT_EQ(config.window_resize_step(), 0.05);
    EXPECT_FALSE(config.remember_display_setups());
    EXPECT_FALSE(config.virtual_workspace_animations());
    EXPECT_FALSE(config.create_virtual_workspace_automatically());
    const auto snapshot = config.load();
    EXPECT_TRUE(snapshot->focus_follows_mouse());
    EXPECT_EQ(snapshot->sliver_height(), 1.0);
    EXPECT_FALSE(snapshot->reap_empty_workspaces());
    EXPECT_FALSE(snapshot->disable_native_tabs());
    EXPECT_FALSE(snapshot->insert_windows_mid_strip());
  }
  EXPECT_TRUE(config_of("").preset_stack_heights().empty());
  EXPECT_EQ(config_of("[options]\n").preset_stack_heights(), kDefaultPresetStackHeights);
  EXPECT_EQ(config_of("[options]\n").options().preset_column_widths, kDefaultPresetColumnWidths);
}

TEST(OptionGetters, FloatingPointRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The smallest positive double shows that the lower bound is a plain comparison with zero: no
  // tiny positive value is rounded away or refused.
  const double subnormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::optional<double> value;
    double speed, step, hidden;
  };
  // Each value passes through three rules. The speed keeps a finite value above 0, else gives
  // 1000000. The step keeps a value above 0 and up to 1, else gives 0.05. The hidden ratio is
  // clamped to 0 to 1, with 0 for unset and NaN. So 1.5 gives 1.5, 0.05 and 1.0. NaN needs care
  // because an ordering comparison with it is false, so a clamp built from such comparisons alone
  // would let it through.
  const Case cases[] = {
      {std::nullopt, 1000000.0, 0.05, 0.0},
      {0.0, 1000000.0, 0.05, 0.0},
      {-1.0, 1000000.0, 0.05, 0.0},
      {inf, 1000000.0, 0.05, 1.0},
      {-inf, 1000000.0, 0.05, 0.0},
      {nan, 1000000.0, 0.05, 0.0},
      {0.5, 0.5, 0.5, 0.5},
      {1.0, 1.0, 1.0, 1.0},
      {1.5, 1.5, 0.05, 1.0},
      {subnormal, subnormal, subnormal, subnormal},
  };
  for (const auto& c : cases) {
    InnerConfig inner;
    inner.options.animation_speed = c.value;
    inner.options.window_resize_step = c.value;
    inner.options.window_hidden_ratio = c.value;
    const Config config(std::move(inner));
    // Used only in the failure text, where -99 marks the row without a value.
    const double value = c.value.value_or(-99);
    EXPECT_EQ(config.animation_speed(), c.speed) << value;
    EXPECT_EQ(config.window_resize_step(), c.step) << value;
    EXPECT_EQ(config.window_hidden_ratio(), c.hidden) << value;
  }
}

TEST(OptionGetters, SliverWidthAndHeight) {
  EXPECT_EQ(config_of("[options]\nsliver_width = 0\n").sliver_width(), 1);
  EXPECT_EQ(config_of("[options]\nsliver_width = 9\n").sliver_width(), 9);
  // Finite heights are clamped to 0.1 to 1, so 0.05 becomes 0.1 and 3 becomes 1. Values that are
  // not finite give 1 whatever their sign: -inf does not end at 0.1.
  const std::pair<const char*, double> heights[] = {
      {"0.05", 0.1}, {"0.5", 0.5}, {"3", 1.0}, {"nan", 1.0}, {"-inf", 1.0}};
  for (const auto& [text, height] : heights) {
    EXPECT_EQ(config_of(fmt::format("[options]\nsliver_height = {}\n", text)).load()->sliver_height(), height) << text;
  }
}

TEST(OptionGetters, PaddingTakesTheNewerTableSideBySide) {
  // Padding lists its sides as top, right, bottom, left. Each side is looked up in [padding] first
  // and then in the old padding key, or is 0.
  EXPECT_EQ(config_of("[padding]\ntop = 10\n[options]\npadding_left = 4\n").padding(), (Padding{10, 0, 0, 4}));
  // A zero in [padding] is a set value: top = 0 overrides padding_top = 1. Right and left are
  // missing there and fall back to 2 and 4.
  EXPECT_EQ(config_of("[options]\npadding_top = 1\npadding_right = 2\npadding_bottom = 3\npadding_left = 4\n"
                      "[padding]\ntop = 0\nbottom = 30\n")
                .padding(),
            (Padding{0, 2, 30, 4}));
}

TEST(OptionGetters, PlainValues) {
  // Every value here differs from its default, so a getter that ignored the file would fail.
  const Config config = config_of(
      "[options]\nauto_center = true\nmouse_follows_focus = false\nhorizontal_mouse_warp = -3\n"
      "horizontal_mouse_warp_offset = 40\nhorizontal_mouse_warp_lowest_below = true\nmenubar_height = 30\n"
      "mouse_resize_modifier = \"alt\"\nwindow_resize_cycle = false\nremember_display_setups = true\n"
      "virtual_workspace_animations = true\ncreate_virtual_workspace_automatically = true\n"
      "focus_follows_mouse = false\nreap_empty_workspaces = true\n");
  EXPECT_TRUE(config.auto_center());
  EXPECT_FALSE(config.mouse_follows_focus());
  EXPECT_EQ(config.horizontal_mouse_warp(), -3);
  EXPECT_EQ(config.horizontal_mouse_warp_offset(), 40);
  EXPECT_TRUE(config.horizontal_mouse_warp_lowest_below());
  EXPECT_EQ(config.menubar_height(), 30);
  EXPECT_EQ(config.mouse_resize_modifier(), Modifiers::ALT);
  EXPECT_FALSE(config.window_resize_cycle());
  EXPECT_TRUE(config.remember_display_setups());
  EXPECT_TRUE(config.virtual_workspace_animations());
  EXPECT_TRUE(config.create_virtual_workspace_automatically());
  EXPECT_FALSE(config.load()->focus_follows_mouse());
  EXPECT_TRUE(config.load()->reap_empty_workspaces());
}

TEST(OptionGetters, RestoreOverviewAndWorkspaces) {
  const auto defaults = read_ok("");
  EXPECT_TRUE(defaults.restore_enabled());
  EXPECT_EQ(defaults.restore_startup_grace_ms(), 2000u);
  EXPECT_EQ(defaults.overview_live_previews(), 4u);
  EXPECT_EQ(defaults.overview_live_margin(), 0.0);
  EXPECT_EQ(defaults.start_workspaces(), 1u);
  EXPECT_FALSE(read_ok("[restore]\nenabled = false\n").restore_enabled());
  // A table that is present but lacks a key gives the same default as an absent table.
  const auto grace = read_ok("[restore]\nstartup_grace_ms = 500\n");
  EXPECT_TRUE(grace.restore_enabled());
  EXPECT_EQ(grace.restore_startup_grace_ms(), 500u);
  EXPECT_EQ(read_ok("[overview]\nlive_previews = 0\nlive_margin = 12\n").overview_live_previews(), 0u);
  EXPECT_EQ(read_ok("[overview]\nlive_margin = 12\n").overview_live_margin(), 12.0);
  // The margin keeps finite values from 0 up; a negative or infinite one becomes 0. The record
  // itself still holds the -5.
  EXPECT_EQ(read_ok("[overview]\nlive_margin = -5\n").overview_live_margin(), 0.0);
  EXPECT_EQ(read_ok("[overview]\nlive_margin = inf\n").overview_live_margin(), 0.0);
  EXPECT_EQ(read_ok("default_workspaces = 0\n").start_workspaces(), 1u);
  EXPECT_EQ(read_ok("default_workspaces = 3\n").start_workspaces(), 3u);
}

TEST(OptionGetters, DeprecatedKeyList) {
  // The count and both ends are pinned, so adding or removing a key is noticed.
  ASSERT_EQ(kDeprecatedOptionKeys.size(), 16u);
  EXPECT_EQ(kDeprecatedOptionKeys.front(), "padding_top");
  EXPECT_EQ(kDeprecatedOptionKeys.back(), "swipe_deceleration");
}

}  // namespace options_test
}  // namespace
}  // namespace lumvik::config
