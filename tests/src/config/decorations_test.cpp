// The [decorations] tables, the menu-bar indicator options, their getters and the
// colour texts.
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "src/config/config.h"
#include "src/config/indicators.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace decorations_test {

using testing::read_failure;
using testing::read_ok;

// Follows the decoration settings from text to effective value. Reading checks types and variant
// names but keeps numbers as written; the getters then choose between the [decorations] tables,
// the older keys in [options] and the built-in defaults, and bring numbers into range. The tab bar
// geometry and the menu-bar labels are computed from those effective values. A limit therefore
// belongs in a getter, since the read tests expect out-of-range numbers to be stored unchanged.
TEST(ParseColor, Texts) {
  struct Case {
    const char* text;
    Color color;
  };
  // One leading '#' is dropped, and what is left must be six bytes long or the result is white.
  // Each pair of bytes is then read as hex by itself, and a pair that cannot be read counts as
  // full intensity: "##00000" leaves "#0", "00", "00", which is red. A sign is accepted, so "+f"
  // is 15. The accented letter takes two bytes and so fills one pair; its literal is split so that
  // the hex escape does not swallow the zeros after it.
  const Case cases[] = {
      {"#FF8000", {1.0, 128 / 255.0, 0.0}},
      {"00ff00", {0.0, 1.0, 0.0}},
      {"#12345", kWhite},
      {"#1234567", kWhite},
      {"", kWhite},
      {"#", kWhite},
      {"##00000", {1.0, 0.0, 0.0}},
      {"#GG0000", {1.0, 0.0, 0.0}},
      {"+f+1+0", {15 / 255.0, 1 / 255.0, 0.0}},
      {"-1 1 0x", {1.0, 1.0, 1.0}},
      {"0x1000", {1.0, 16 / 255.0, 0.0}},
      {" 10000", {1.0, 0.0, 0.0}},
      {"\xc3\xa9"
       "0000",
       {1.0, 0.0, 0.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.color) << c.text;
}

TEST(DecorationsRead, Messages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The messages are compared in full, so their wording is part of what is tested. An array in
  // place of a struct is refused by its length, as with two elements against seven. Numbers are
  // quoted in decimal, so 0xff0000 appears as 16711680. A variant may also be written as a table
  // with exactly one key, whose value must be an empty table or an empty array.
  const Case cases[] = {
      {"[decorations.tab_indicator]\nposition = \"Left\"\n",
       "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`"},
      {"[decorations]\ntab_indicator = [true, \"left\"]\n",
       "invalid length 2, expected struct TabIndicatorOptions with 7 elements"},
      {"decorations = 1\n", "invalid type: integer `1`, expected struct DecorationsOptions"},
      {"decorations = []\n", "invalid length 0, expected struct DecorationsOptions with 6 elements"},
      {"[decorations]\nactive = \"x\"\n", "invalid type: string \"x\", expected struct GeneralDecorationsOptions"},
      {"[decorations.active]\nborder = 1.5\n",
       "invalid type: floating point `1.5`, expected struct GeneralBorderOptions"},
      {"[decorations.inactive]\ndim = [0.5]\n", "invalid length 1, expected struct GeneralDimOptions with 3 elements"},
      {"[decorations.active]\nborder = [true]\n",
       "invalid length 1, expected struct GeneralBorderOptions with 6 elements"},
      {"[decorations.active]\nborder = true\n", "invalid type: boolean `true`, expected struct GeneralBorderOptions"},
      {"[decorations.active.border]\nenabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[decorations.active.border]\nwidth = \"2\"\n", "invalid type: string \"2\", expected f64"},
      {"[decorations.active.border]\ncolor = 0xff0000\n", "invalid type: integer `16711680`, expected a string"},
      {"[decorations.active.border]\nradius = \"round\"\n",
       "invalid border_radius value: round. Expected a number or \"auto\""},
      {"[decorations.inactive.dim]\nopacity = \"half\"\n", "invalid type: string \"half\", expected f32"},
      {"[decorations]\nworkspace_popup_status = 0\n", "invalid type: integer `0`, expected a boolean"},
      // [decorations.menu] and its sub-tables.
      {"[decorations.menu]\norientation = \"Flipped\"\n", "unknown variant `Flipped`, expected `default` or `flipped`"},
      {"[decorations.menu.indicator]\nstyle = \"Multi\"\n",
       "unknown variant `Multi`, expected one of `mono`, `multi`, `paged`"},
      {"[decorations.menu.indicator]\nformat = \"greek\"\n",
       "unknown variant `greek`, expected one of `default`, `roman`, `unicode`, `marked`"},
      {"[decorations.menu.descriptor]\nstyle = \"icon\"\n",
       "unknown variant `icon`, expected one of `symbol`, `text`, `both`, `hidden`"},
      {"[decorations.menu.indicator]\nstyle = { multi = 1 }\n", "expected table, found integer"},
      {"[decorations.menu.indicator]\nstyle = { multi = \"x\" }\n", "expected table, found string"},
      {"[decorations.menu.indicator]\nstyle = { multi = 1.0 }\n", "expected table, found float"},
      {"[decorations.menu.indicator]\nstyle = { multi = true }\n", "expected table, found boolean"},
      {"[decorations.menu.indicator]\nstyle = { multi = 1979-05-27 }\n", "expected table, found datetime"},
      {"[decorations.menu.indicator]\nstyle = { multi = { a = 1 } }\n", "expected empty table"},
      {"[decorations.menu.indicator]\nstyle = { multi = [1] }\n", "expected empty array"},
      {"[decorations.menu.indicator]\nstyle = { nope = {} }\n",
       "unknown variant `nope`, expected one of `mono`, `multi`, `paged`"},
      {"[decorations.menu.indicator]\nstyle = {}\n", "wanted exactly 1 element, found 0 elements"},
      {"[decorations.menu.indicator]\nstyle = { mono = {}, multi = {} }\n",
       "wanted exactly 1 element, more than 1 element"},
      {"[decorations.menu.indicator]\nstyle = 1\n", "wanted string or table"},
      {"[decorations.menu.indicator]\nstyle = [\"multi\"]\n", "wanted string or table"},
      {"[decorations.menu.indicator]\nactive_character = \"ab\"\n",
       "invalid value: string \"ab\", expected a character"},
      {"[decorations.menu.indicator]\nactive_character = \"\"\n", "invalid value: string \"\", expected a character"},
      {"[decorations.menu.indicator]\ninactive_character = 1\n", "invalid type: integer `1`, expected a character"},
      {"[decorations.menu.indicator]\nfont_size = \"big\"\n", "invalid type: string \"big\", expected f64"},
      {"[decorations.menu]\ncolors = \"#ff0000\"\n", "invalid type: string \"#ff0000\", expected a sequence"},
      {"[decorations.menu]\ncolors = [1]\n", "invalid type: integer `1`, expected a string"},
      {"[decorations.menu]\nenabled = \"no\"\n", "invalid type: string \"no\", expected a boolean"},
      {"[decorations.menu.descriptor]\nsymbol = 3\n", "invalid type: integer `3`, expected a string"},
      {"[decorations]\nmenu = 1\n", "invalid type: integer `1`, expected struct MenubarOptions"},
      {"[decorations]\nmenu = [true]\n", "invalid length 1, expected struct MenubarOptions with 6 elements"},
      {"[decorations.menu]\ndescriptor = \"x\"\n",
       "invalid type: string \"x\", expected struct MenubarDescriptorOptions"},
      {"[decorations.menu]\ndescriptor = []\n",
       "invalid length 0, expected struct MenubarDescriptorOptions with 3 elements"},
      {"[decorations.menu]\nindicator = false\n",
       "invalid type: boolean `false`, expected struct MenubarIndicatorOptions"},
      {"[decorations.menu]\nindicator = [\"mono\"]\n",
       "invalid length 1, expected struct MenubarIndicatorOptions with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(c.text), c.message) << c.text;
}

TEST(DecorationsRead, Values) {
  // The table form of a variant gives the same value as the plain string "multi".
  EXPECT_EQ(read_ok("[decorations.menu.indicator]\nstyle = { multi = {} }\n").menubar_indicator_style(),
            IndicatorStyle::Multi);
  EXPECT_EQ(read_ok("[decorations.menu.indicator]\nstyle = { paged = [] }\n").menubar_indicator_style(),
            IndicatorStyle::Paged);
  // A character means one code point, not one byte: this star takes three bytes in UTF-8 and is
  // still accepted.
  EXPECT_EQ(read_ok("[decorations.menu.indicator]\nactive_character = \"\u2605\"\n").menubar_active_character(),
            U'\u2605');
  // An integer is accepted where a floating-point number is expected.
  EXPECT_EQ(read_ok("[decorations.menu.indicator]\nfont_size = 12\n").decorations->menu->indicator->font_size, 12.0);
  // No range is checked while reading, and unknown keys are skipped.
  const auto loose = read_ok(
      "[decorations.active]\nshade = 1\n[decorations.active.border]\nwidth = -4\nopacity = 5\ncolor = \"#12\"\n"
      "[decorations.menu]\ncolour = \"#ff0000\"\n");
  // The stored width stays negative; border_width() is what raises such a value to zero.
  EXPECT_EQ(loose.decorations->active->border->width, -4.0);
  EXPECT_TRUE(loose.menubar_colors().empty());
  // A date in place of the table is not refused, unlike an integer for the menu table, and the
  // getter then gives the default settings.
  EXPECT_EQ(read_ok("[decorations]\ntab_indicator = 1979-05-27\n").tab_indicator(), TabIndicatorSettings{});
}

// These are the fallbacks when neither the new tables nor the older options hold a value, so
// changing a default in the getters has to show up here.
TEST(DecorationGetters, NothingConfigured) {
  const InnerConfig config = read_ok("");
  EXPECT_FALSE(config.border_enabled());
  EXPECT_EQ(config.border_color(false), kWhite);
  EXPECT_EQ(config.border_color(true), kWhite);
  EXPECT_EQ(config.border_opacity(), 1.0);
  EXPECT_EQ(config.border_width(), 2.0);
  // The default radius is 10 on both systems, but the flag differs: true asks for the fixed radius
  // on version 15, false leaves the window its own corners on 26.
  EXPECT_EQ(config.border_radius_fixed(15), (BorderRadius{true, 10.0}));
  EXPECT_EQ(config.border_radius_fixed(26), (BorderRadius{false, 10.0}));
  EXPECT_FALSE(config.dim_color_configured());
  // No value means that brightness dimming is off, which is different from an opacity of zero.
  EXPECT_EQ(config.dim_opacity(false), std::nullopt);
  EXPECT_EQ(config.dim_opacity(true), std::nullopt);
  EXPECT_EQ(config.dim_color(), kBlack);
  EXPECT_EQ(config.dim_overlay_alpha(), 0.0);
  EXPECT_EQ(config.tab_indicator(), (TabIndicatorSettings{true, TabIndicatorPosition::Left, 6, 4, 2,
                                                          Color{0.353, 0.784, 0.98}, Color{0.4, 0.4, 0.4}}));
  EXPECT_TRUE(config.workspace_menu_status());
  EXPECT_TRUE(config.workspace_popup_status());
}

TEST(DecorationGetters, Border) {
  EXPECT_TRUE(read_ok("[decorations.active.border]\nenabled = true\n").border_enabled());
  EXPECT_TRUE(read_ok("[options]\nborder_active_window = true\n").border_enabled());
  // An explicit false in the newer table beats a true in the older option, so the getter has to
  // tell "unset" from "false".
  EXPECT_FALSE(read_ok("[options]\nborder_active_window = true\n[decorations.active.border]\nenabled = false\n")
                   .border_enabled());
  // Only the focused window's border counts.
  EXPECT_FALSE(read_ok("[decorations.inactive.border]\nenabled = true\n").border_enabled());

  // By night color_night comes first. By day it is ignored, and with no color in the table the
  // older border_color is used.
  const auto night =
      read_ok("[options]\nborder_color = \"#FF0000\"\n[decorations.active.border]\ncolor_night = \"#000000\"\n");
  EXPECT_EQ(night.border_color(true), kBlack);
  EXPECT_EQ(night.border_color(false), (Color{1.0, 0.0, 0.0}));
  const auto both = read_ok("[decorations.active.border]\ncolor_night = \"#000000\"\ncolor = \"#FFFFFF\"\n");
  EXPECT_EQ(both.border_color(true), kBlack);
  EXPECT_EQ(both.border_color(false), kWhite);
  const auto older = read_ok("[options]\nborder_color = \"#FF0000\"\n");
  // Without a night colour the older option serves for both day and night.
  EXPECT_EQ(older.border_color(true), (Color{1.0, 0.0, 0.0}));
  EXPECT_EQ(older.border_color(false), (Color{1.0, 0.0, 0.0}));

  // The newer table wins whatever the order of the tables in the file.
  EXPECT_EQ(read_ok("[decorations.active.border]\nwidth = 3\n[options]\nborder_width = 8\n").border_width(), 3.0);
  EXPECT_EQ(read_ok("[options]\nborder_width = 8\n").border_width(), 8.0);
  EXPECT_EQ(read_ok("[decorations.active.border]\nwidth = -1\n").border_width(), 0.0);
  // NaN ends at the lower limit, the same as a negative width. Infinity passes through, as the
  // width has no upper limit.
  EXPECT_EQ(read_ok("[decorations.active.border]\nwidth = nan\n").border_width(), 0.0);
  EXPECT_TRUE(std::isinf(read_ok("[decorations.active.border]\nwidth = inf\n").border_width()));

  EXPECT_EQ(read_ok("[decorations.active.border]\nopacity = 5\n").border_opacity(), 1.0);
  EXPECT_EQ(read_ok("[decorations.active.border]\nopacity = -1\n").border_opacity(), 0.0);
  EXPECT_EQ(read_ok("[options]\nborder_opacity = 0.25\n").border_opacity(), 0.25);
  // Opacity is held between 0 and 1, but NaN gives the default of 1.0 here, not the lower limit as
  // it does for the width.
  EXPECT_EQ(read_ok("[decorations.active.border]\nopacity = nan\n").border_opacity(), 1.0);
}

TEST(DecorationGetters, BorderRadius) {
  struct Case {
    const char* text;
    std::uint32_t macos;
    BorderRadius radius;
  };
  // "auto" is a set value, so it beats the older radius of 4 and gives 10, with the flag chosen by
  // the system version. A number is used as a fixed radius on either version, with negative
  // numbers and NaN becoming 0. The word is matched without regard to case.
  const Case cases[] = {
      {"[decorations.active.border]\nradius = \"auto\"\n[options]\nborder_radius = 4\n", 15, {true, 10.0}},
      {"[decorations.active.border]\nradius = \"auto\"\n[options]\nborder_radius = 4\n", 26, {false, 10.0}},
      {"[options]\nborder_radius = 6\n", 26, {true, 6.0}},
      {"[options]\nborder_radius = 6\n", 15, {true, 6.0}},
      {"[decorations.active.border]\nradius = -5\n", 15, {true, 0.0}},
      {"[decorations.active.border]\nradius = nan\n", 15, {true, 0.0}},
      {"[options]\nborder_radius = \"AUTO\"\n", 14, {true, 10.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.text).border_radius_fixed(c.macos), c.radius) << c.text;
}

// Whether a configuration without a radius draws the window's own corners, on a system
// that reports `major`.
bool auto_radius_follows_windows_on(std::int64_t major) {
  // The simulated system is cleared first, so that the version set next is the one state this
  // check depends on.
  sys::sim::reset();
  sys::sim::set_os_major_version(major);
  const Config config(read_ok(""));
  // Called on the handle without an argument, so the version comes from the system and not from
  // the caller as in the table above.
  return config.border_radius_fixed() == BorderRadius{false, 10.0};
}

TEST(DecorationGetters, BorderRadiusFollowsTheRunningSystem) {
  // In a fresh process: the version is read once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the test binary again for this statement, so no earlier test can
  // have read the version there. The answer comes back as the exit code, 0 for yes and 1 for no.
  EXPECT_EXIT(std::exit(auto_radius_follows_windows_on(26) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(DecorationGetters, Dimming) {
  // Brightness dimming: no colour anywhere.
  const auto night_only = read_ok("[decorations.inactive.dim]\nopacity_night = 0.5\n");
  // The night value applies by night alone. By day the getter looks for opacity and then for the
  // older dim_inactive_windows.
  EXPECT_EQ(night_only.dim_opacity(true), 0.5f);
  EXPECT_EQ(night_only.dim_opacity(false), std::nullopt);
  const auto night_and_older =
      read_ok("[options]\ndim_inactive_windows = 0.2\n[decorations.inactive.dim]\nopacity_night = 0.5\n");
  EXPECT_EQ(night_and_older.dim_opacity(true), 0.5f);
  EXPECT_EQ(night_and_older.dim_opacity(false), 0.2f);
  EXPECT_EQ(read_ok("[decorations.inactive.dim]\nopacity = 0.3\n").dim_opacity(false), 0.3f);
  // The brightness value is passed on without a limit; the overlay alpha further down is the one
  // that is clamped.
  EXPECT_EQ(read_ok("[decorations.inactive.dim]\nopacity = 1.7\n").dim_opacity(false), 1.7f);
  // Dimming concerns unfocused windows, so a value in the active table has no effect.
  EXPECT_EQ(read_ok("[decorations.active.dim]\nopacity = 0.3\n").dim_opacity(false), std::nullopt);

  // Coloured dimming: any dim colour switches the brightness off.
  const auto coloured = read_ok("[decorations.inactive.dim]\nopacity = 0.3\ncolor = \"#000000\"\n");
  EXPECT_TRUE(coloured.dim_color_configured());
  EXPECT_EQ(coloured.dim_opacity(false), std::nullopt);
  EXPECT_EQ(coloured.dim_color(), kBlack);
  // The opacity is stored as a float, so the expected value is widened from 0.3f. A plain 0.3 is a
  // different double and would not compare equal.
  EXPECT_EQ(coloured.dim_overlay_alpha(), static_cast<double>(0.3f));
  EXPECT_EQ(read_ok("[decorations.inactive.dim]\nopacity = 1.7\ncolor = \"#000000\"\n").dim_overlay_alpha(), 1.0);
  EXPECT_EQ(read_ok("[decorations.inactive.dim]\nopacity = -1\ncolor = \"#000000\"\n").dim_overlay_alpha(), 0.0);
  // The overlay does not look at opacity_night: with that key alone the alpha stays 0.
  EXPECT_EQ(read_ok("[decorations.inactive.dim]\nopacity_night = 0.5\ncolor = \"#000000\"\n").dim_overlay_alpha(), 0.0);
  const auto older_colour =
      read_ok("[options]\ndim_inactive_color = \"#00ff00\"\n[decorations.inactive.dim]\nopacity = 0.2\n");
  // The older colour key also switches brightness dimming off, and its overlay takes the opacity
  // from the newer table, so the two generations of keys can be mixed.
  EXPECT_EQ(older_colour.dim_opacity(false), std::nullopt);
  EXPECT_EQ(older_colour.dim_color(), (Color{0.0, 1.0, 0.0}));
  EXPECT_EQ(older_colour.dim_overlay_alpha(), static_cast<double>(0.2f));
  EXPECT_EQ(read_ok("[options]\ndim_inactive_color = \"#00ff00\"\n[decorations.inactive.dim]\ncolor = \"#0000ff\"\n")
                .dim_color(),
            (Color{0.0, 0.0, 1.0}));
}

TEST(DecorationGetters, TabIndicator) {
  // Sizes become whole pixels by dropping the fraction, so 3.9 gives 3. Negative numbers and NaN
  // become 0, and colours that are not set keep their defaults.
  const auto top = read_ok(
                       "[decorations.tab_indicator]\nposition = \"top\"\nwidth = 3.9\ngap = -2\nsegment_gap = nan\n"
                       "active_color = \"#ff0000\"\n")
                       .tab_indicator();
  EXPECT_EQ(top.position, TabIndicatorPosition::Top);
  EXPECT_EQ(top.width, 3);
  EXPECT_EQ(top.gap, 0);
  EXPECT_EQ(top.segment_gap, 0);
  EXPECT_EQ(top.active_color, (Color{1.0, 0.0, 0.0}));
  EXPECT_EQ(top.inactive_color, (Color{0.4, 0.4, 0.4}));
  // A width too large for a 32-bit integer stops at its maximum of 2147483647 and does not wrap.
  EXPECT_EQ(read_ok("[decorations.tab_indicator]\nwidth = 1e12\n").tab_indicator().width, 2147483647);
  EXPECT_FALSE(read_ok("[decorations.tab_indicator]\nenabled = false\n").tab_indicator().enabled);

  const IRect column{{100, 50}, {300, 450}};
  struct Case {
    TabIndicatorPosition position;
    IRect bar;
  };
  // With the default width 6 and gap 4, the left bar ends at 100 - 4 = 96 and starts at 96 - 6 =
  // 90. The other sides mirror this: the right bar runs from 300 + 4 = 304 to 310. Along the
  // column the bar has the column's full length.
  const Case cases[] = {
      {TabIndicatorPosition::Left, {{90, 50}, {96, 450}}},
      {TabIndicatorPosition::Right, {{304, 50}, {310, 450}}},
      {TabIndicatorPosition::Top, {{100, 40}, {300, 46}}},
      {TabIndicatorPosition::Bottom, {{100, 454}, {300, 460}}},
  };
  for (const auto& c : cases) {
    TabIndicatorSettings settings;
    settings.position = c.position;
    EXPECT_EQ(tab_indicator_bar(column, settings), c.bar);
  }
  TabIndicatorSettings top_settings = top;
  // With a gap of 0 and a width of 3 the bar touches the column: it runs from 50 - 3 = 47 to 50.
  EXPECT_EQ(tab_indicator_bar(column, top_settings), (IRect{{100, 47}, {300, 50}}));
}

// The bar kept inside the usable rectangle of its display: beside the column where the side
// has room, else just inside the column's edge; then moved across and cut along.
TEST(DecorationGetters, TheTabBarStaysInsideTheUsableRectangle) {
  const IRect usable{{0, 25}, {1920, 1080}};
  struct Case {
    const char* what;
    TabIndicatorPosition position;
    IRect column;
    IRect bar;
  };
  // A left bar needs 10 pixels beside the column. At x = 0 it would start at -10, so it goes
  // inside the edge, at 0 to 6. For the column at -200 the inside place is still off the display,
  // so the bar is moved across to 0. The top cases count from y = 25, where the usable rectangle
  // begins. In the last case the length is cut from -500..2000 to 25..1080.
  const Case cases[] = {
      {"room on the left", TabIndicatorPosition::Left, {{100, 25}, {600, 1080}}, {{90, 25}, {96, 1080}}},
      {"at the left edge", TabIndicatorPosition::Left, {{0, 25}, {500, 1080}}, {{0, 25}, {6, 1080}}},
      {"partly left of the display", TabIndicatorPosition::Left, {{-200, 25}, {300, 1080}}, {{0, 25}, {6, 1080}}},
      {"at the right edge", TabIndicatorPosition::Right, {{1420, 25}, {1920, 1080}}, {{1914, 25}, {1920, 1080}}},
      {"partly right of the display", TabIndicatorPosition::Right, {{1700, 25}, {2200, 1080}},
       {{1914, 25}, {1920, 1080}}},
      {"under the menu bar", TabIndicatorPosition::Top, {{100, 25}, {600, 1080}}, {{100, 25}, {600, 31}}},
      {"room above", TabIndicatorPosition::Top, {{100, 225}, {600, 880}}, {{100, 215}, {600, 221}}},
      {"at the bottom", TabIndicatorPosition::Bottom, {{100, 25}, {600, 1080}}, {{100, 1074}, {600, 1080}}},
      {"cut to the display along", TabIndicatorPosition::Bottom, {{-100, 25}, {400, 900}}, {{0, 904}, {400, 910}}},
      {"taller than the display", TabIndicatorPosition::Right, {{100, -500}, {600, 2000}}, {{604, 25}, {610, 1080}}},
  };
  for (const auto& c : cases) {
    TabIndicatorSettings settings;
    settings.position = c.position;
    EXPECT_EQ(tab_indicator_bar(c.column, settings, usable), c.bar) << c.what;
  }
}

TEST(DecorationGetters, StatusDisplays) {
  EXPECT_FALSE(read_ok("[decorations]\nworkspace_menu_status = false\n").workspace_menu_status());
  EXPECT_FALSE(read_ok("[decorations]\nworkspace_popup_status = false\n").workspace_popup_status());
  // An empty table leaves the display on; it takes an explicit false to turn it off.
  EXPECT_TRUE(read_ok("[decorations]\n").workspace_popup_status());
}

TEST(MenubarOptions, EffectiveValues) {
  // A missing menu table and an empty one must give the same values, so the getters have to cope
  // with absence at both levels.
  for (const char* text : {"", "[decorations.menu]\n"}) {
    const auto config = read_ok(text);
    EXPECT_TRUE(config.menubar_enabled());
    EXPECT_EQ(config.menubar_orientation(), MenubarOrientation::Default);
    EXPECT_TRUE(config.menubar_colors().empty());
    EXPECT_EQ(config.menubar_angle(), 90.0);
    EXPECT_EQ(config.menubar_descriptor_style(), DescriptorStyle::Symbol);
    EXPECT_EQ(config.menubar_descriptor_text(), "VW");
    EXPECT_EQ(config.menubar_descriptor_symbol(), "fish.fill");
    EXPECT_EQ(config.menubar_indicator_style(), IndicatorStyle::Mono);
    EXPECT_EQ(config.menubar_indicator_format(), IndicatorFormat::Default);
    EXPECT_EQ(config.menubar_font_size(), 13.0);
    EXPECT_EQ(config.menubar_active_character(), U'\u2609');
    EXPECT_EQ(config.menubar_inactive_character(), U'\u25CB');
  }
  // Finite sizes are limited to the range 1 to 24. Infinity does not stop at 24: like NaN, it
  // gives the default of 13.
  const std::pair<const char*, double> sizes[] = {
      {"0.5", 1.0}, {"100", 24.0}, {"nan", 13.0}, {"inf", 13.0}, {"12", 12.0}};
  for (const auto& [text, size] : sizes) {
    EXPECT_EQ(read_ok(fmt::format("[decorations.menu.indicator]\nfont_size = {}\n", text)).menubar_font_size(), size);
  }
  struct FormatCase {
    const char* style;
    const char* format;
    IndicatorFormat effective;
  };
  // The unicode and marked formats take effect with the multi style, while mono and paged fall
  // back to the default format. Roman numerals are kept for mono as well.
  const FormatCase formats[] = {
      {"mono", "unicode", IndicatorFormat::Default},  {"paged", "marked", IndicatorFormat::Default},
      {"multi", "unicode", IndicatorFormat::Unicode}, {"multi", "marked", IndicatorFormat::Marked},
      {"mono", "roman", IndicatorFormat::Roman},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(read_ok(fmt::format("[decorations.menu.indicator]\nstyle = \"{}\"\nformat = \"{}\"\n", f.style, f.format))
                  .menubar_indicator_format(),
              f.effective);
  }
  EXPECT_FALSE(read_ok("[decorations.menu]\nenabled = false\n").menubar_enabled());
  EXPECT_EQ(read_ok("[decorations.menu]\norientation = \"flipped\"\nangle = 0\n").menubar_orientation(),
            MenubarOrientation::Flipped);
}

TEST(MenubarOptions, Colors) {
  const auto colors =
      Config(read_ok("[decorations.menu]\ncolors = [\"#ff0000\", \"\", \"#0000ff\"]\n")).menubar_colors();
  ASSERT_EQ(colors.size(), 3u);
  EXPECT_EQ(colors[0], (Color{1.0, 0.0, 0.0}));
  // The middle entry keeps its place in the list with NaN in the three channels. NaN never equals
  // itself, so comparing with == would fail here.
  EXPECT_TRUE(std::isnan(colors[1].red) && std::isnan(colors[1].green) && std::isnan(colors[1].blue));
  EXPECT_EQ(colors[2], (Color{0.0, 0.0, 1.0}));
  // A colour that cannot be read becomes white and is not dropped, so the list keeps its length.
  EXPECT_EQ(read_ok("[decorations.menu]\ncolors = [\"#12\"]\n").menubar_colors(), std::vector<Color>{kWhite});
}

TEST(MenubarOptions, IndicatorLabels) {
  using L = std::vector<IndicatorLabel>;
  // Out of order and with a repeat on purpose: the labels must come out sorted, with the index 1
  // shown once.
  const std::uint32_t rows[] = {3, 0, 1, 1};
  // Builds a configuration for one pair of style and format, so the labels pass through the same
  // effective format getters as in real use.
  auto labels = [&](const char* style, const char* format, std::span<const std::uint32_t> indices,
                    std::uint32_t active) {
    return indicator_labels(
        read_ok(fmt::format("[decorations.menu.indicator]\nstyle = \"{}\"\nformat = \"{}\"\n", style, format)), indices,
        active);
  };
  // Indices count from zero and labels from one, so 0, 1 and 3 become 1, 2 and 4. The flag marks
  // the active one.
  EXPECT_EQ(labels("multi", "default", rows, 1), (L{{"1", false}, {"2", true}, {"4", false}}));
  // The paged style gives the active label, a separator and a total. The total here is 4, although
  // there are three distinct indices.
  EXPECT_EQ(labels("paged", "default", rows, 1), (L{{"2", true}, {"/", false}, {"4", false}}));
  // The mono style shows the active index alone and leaves it unflagged, as there is nothing to
  // set it apart from.
  EXPECT_EQ(labels("mono", "default", rows, 1), (L{{"2", false}}));
  // With unicode the active place is told by its own character, so its flag stays false. With
  // marked, below, the active place shows its flagged number and the others show the inactive
  // character.
  EXPECT_EQ(labels("multi", "unicode", rows, 1), (L{{"\u25CB", false}, {"\u2609", false}, {"\u25CB", false}}));
  EXPECT_EQ(labels("multi", "marked", rows, 1), (L{{"\u25CB", false}, {"2", true}, {"\u25CB", false}}));
  // Mono does not support unicode, so the label falls back to the plain number.
  EXPECT_EQ(labels("mono", "unicode", rows, 1), (L{{"2", false}}));
  const std::uint32_t single[] = {0};
  EXPECT_EQ(labels("paged", "default", single, 0), (L{{"1", true}, {"/", false}, {"1", false}}));
  const std::uint32_t far[] = {8, 88};
  // One is added before the conversion: 8 gives IX for 9 and 88 gives LXXXIX for 89.
  // roman_numeral() itself adds nothing, so 4 gives IV.
  EXPECT_EQ(labels("multi", "roman", far, 8), (L{{"IX", true}, {"LXXXIX", false}}));
  EXPECT_EQ(roman_numeral(4), "IV");
  EXPECT_EQ(roman_numeral(49), "XLIX");
}

}  // namespace decorations_test
}  // namespace
}  // namespace lumvik::config
