// Diagnostic text of the configuration types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/config/config.h"
#include "src/types/debug_text.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace debug_text_test {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::read_ok;
using ::testing::StartsWith;

// Pins the exact text that debug_string gives for configuration values, from a set of modifier
// bits up to a whole Config handle. Some values are built in place and others are read from short
// TOML texts by the helpers, so a reader that changes can fail these tests as well. The expected
// strings fix names, field order, quoting and number style, so a printed field that is renamed or
// moved has to be changed here too.
TEST(ConfigDebugText, Modifiers) {
  // Named bits come first and the bits without a name are gathered into one hex number at the end:
  // in 0xC301, 0x1 gives LALT, 0x100 gives FN and 0xC200 is left over. With no bit set the number
  // stands alone as 0x0.
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x3, "Modifiers(LALT | RALT)"},
      {0x100, "Modifiers(FN)"},
      {0x200, "Modifiers(0x200)"},
      {0x0, "Modifiers(0x0)"},
      {0x41, "Modifiers(LALT | LCTRL)"},
      {0x3C, "Modifiers(LSHIFT | RSHIFT | LCMD | RCMD)"},
      {0xC301, "Modifiers(LALT | FN | 0xc200)"},
  };
  for (const auto& [bits, text] : cases) {
    EXPECT_EQ(debug_string(Modifiers{bits}), text);
    // The fmt formatter has to give the same text as debug_string, so both are held to one table.
    EXPECT_EQ(fmt::format("{}", Modifiers{bits}), text);
  }
}

TEST(ConfigDebugText, RuleValues) {
  // The rule is returned by value, which matters because the configuration it is taken from is a
  // temporary that ends with the return statement.
  const auto rule = [](std::string_view body) {
    return read_ok(fmt::format("[windows.r]\ntitle = \"t\"\n{}\n", body)).windows->at("r");
  };
  EXPECT_THAT(debug_string(rule("width = \"complement_focused\"")), HasSubstr("width: Some(Mode(ComplementFocused))"));
  EXPECT_THAT(debug_string(rule("width = 0.5")), HasSubstr("width: Some(Ratio(0.5))"));
  EXPECT_THAT(debug_string(rule("desktop = \"all\"")), HasSubstr("desktop: Some(All)"));
  EXPECT_THAT(debug_string(rule("desktop = 3")), HasSubstr("desktop: Some(Number(3))"));
  // The whole record is compared once, which fixes the field order. The quote inside bundle_id is
  // printed escaped, and the two passthrough lists print as [] when empty, where unset options
  // print None.
  EXPECT_EQ(
      debug_string(rule("bundle_id = \"a\\\"b\"\nindex = 2")),
      "WindowParams { title: Regex(\"t\"), bundle_id: Some(\"a\\\"b\"), role: None, subrole: None, floating: None, "
      "manage: None, index: Some(2), order: None, desktop: None, vertical_padding: None, horizontal_padding: None, "
      "dont_focus: None, width: None, grid: None, border_radius: None, bindings_passthrough: [], "
      "parsed_passthrough: [] }");
  // The rules print as a map in the order of the file.
  const auto rules = *read_ok("[windows.b]\ntitle = \"1\"\n[windows.a]\ntitle = \"2\"\n").windows;
  EXPECT_THAT(debug_string(rules), StartsWith("{\"b\": WindowParams { title: Regex(\"1\"), "));
  // The searched text runs from the end of one rule into the start of the next, so it matches only
  // if "a" directly follows "b".
  EXPECT_THAT(debug_string(rules), HasSubstr("parsed_passthrough: [] }, \"a\": WindowParams { title: Regex(\"2\"), "));
}

TEST(ConfigDebugText, Records) {
  EXPECT_EQ(debug_string(GeneralDimOptions{0.5f, std::nullopt, std::nullopt}),
            "GeneralDimOptions { opacity: Some(0.5), opacity_night: None, color: None }");
  EXPECT_EQ(debug_string(BorderRadiusValue::automatic()), "Auto");
  // A whole floating-point number keeps its ".0", while the integer paddings below print without
  // one.
  EXPECT_EQ(debug_string(BorderRadiusValue::points(12)), "Value(12.0)");
  EXPECT_EQ(debug_string(PaddingOptions{1, std::nullopt, 3, std::nullopt}),
            "PaddingOptions { top: Some(1), bottom: None, left: Some(3), right: None }");
  EXPECT_EQ(debug_string(OverviewOptions{4, 1e-5}),
            "OverviewOptions { live_previews: Some(4), live_margin: Some(1e-5) }");
  EXPECT_EQ(
      debug_string(ScrollOptions{true, Modifiers::ALT, std::nullopt}),
      "ScrollOptions { window_step: Some(true), modifier: Some(Modifiers(LALT | RALT)), vertical_modifier: None }");
  const auto menu = read_ok(
      "[decorations.menu]\norientation = \"flipped\"\ncolors = [\"#fff\"]\n"
      "[decorations.menu.indicator]\nstyle = \"paged\"\nactive_character = \"*\"\n");
  // Colours print as the strings that were read, not as parsed channels, and a character takes
  // single quotes where strings take double ones.
  EXPECT_EQ(debug_string(*menu.decorations->menu),
            "MenubarOptions { enabled: None, orientation: Some(Flipped), colors: Some([\"#fff\"]), angle: None, "
            "descriptor: None, indicator: Some(MenubarIndicatorOptions { style: Some(Paged), format: None, font_size: "
            "None, active_character: Some('*'), inactive_character: None }) }");
  // An integer prints all its digits however long it is; the floating-point sensitivity of the
  // same size below switches to 1e16.
  EXPECT_EQ(debug_string(RestoreOptions{false, 10000000000000000, MissingWindowsPolicy::Ignore}),
            "RestoreOptions { enabled: Some(false), startup_grace_ms: Some(10000000000000000), missing_windows: "
            "Some(Ignore) }");
  // A gesture table that is present but empty prints as Some with its fields None, which keeps it
  // distinct from the absent scroll table.
  EXPECT_EQ(
      debug_string(SwipeOptions{1e16, std::nullopt, std::nullopt, GestureOptions{}, std::nullopt}),
      "SwipeOptions { sensitivity: Some(1e16), deceleration: None, continuous: None, gesture: Some(GestureOptions "
      "{ fingers_count: None, also_fingers: None, direction: None, vertical: None, paging: None, "
      "page_distance_cm: None, haptics: None, overview_fingers: None }), scroll: None }");
}

TEST(ConfigDebugText, MultiLineForm) {
  // Passing true selects the multi-line form: four spaces per level and a comma after the last
  // item. Some opens a level of its own, while None stays on its line.
  EXPECT_EQ(debug_string(Modifiers::ALT, true), "Modifiers(\n    LALT | RALT,\n)");
  EXPECT_EQ(debug_string(GeneralDimOptions{0.5f, std::nullopt, std::nullopt}, true),
            "GeneralDimOptions {\n"
            "    opacity: Some(\n"
            "        0.5,\n"
            "    ),\n"
            "    opacity_night: None,\n"
            "    color: None,\n"
            "}");
  EXPECT_EQ(fmt::format("{:#}", PaddingOptions{}),
            "PaddingOptions {\n    top: None,\n    bottom: None,\n    left: None,\n    right: None,\n}");
}

TEST(ConfigDebugText, BindingAndSnapshot) {
  auto config =
      InnerConfig::parse_config_with_virtual_keys("[bindings]\nwindow_focus_west = \"alt-h\"\n", testing::us_keymap());
  // Stops the test here on a failed parse, because the lines below dereference the result.
  ASSERT_TRUE(config);
  const auto& binding = config->bindings.at("window_focus_west");
  EXPECT_EQ(debug_string(binding),
            "Single(Keybinding { key: \"h\", code: 4, modifiers: Modifiers(LALT | RALT), command: "
            "Window(Focus(West)) })");
  // The binding above is a reference into this configuration, so it has to be checked before the
  // contents are moved into the handle.
  const Config handle(std::move(*config));
  const std::string text = debug_string(handle);
  EXPECT_THAT(text, StartsWith("Config { inner: AtomicSnapshot(InnerConfig { options: MainOptions { "
                               "focus_follows_mouse: None, "));
  EXPECT_THAT(text, HasSubstr("preset_column_widths: [], "));
  EXPECT_THAT(text, HasSubstr(", bindings: {\"window_focus_west\": Single(Keybinding { key: \"h\""));
  // Only the start, two places in the middle and the end of the snapshot are matched, so the
  // options between them are not pinned by this test.
  EXPECT_THAT(text,
              EndsWith(", windows: None, decorations: None, default_workspaces: None, swipe: None, padding: None, "
                       "restore: None, overview: None }) }"));
}

}  // namespace debug_text_test
}  // namespace
}  // namespace lumvik::config
