// The window-rule snippet and its way to the pasteboard.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "src/commands/rule_snippet.h"
#include "sys/sim/control.h"
#include "tests/src/commands/command_world.h"

namespace {
namespace copy_rule_test {

using namespace lumvik;
using commands::RuleFacts;
using commands::window_rule_snippet;
using command_world::CommandWorld;

// In order: app name, bundle id, title, role, subrole. The CopyRule fixture builds a window with
// the same facts, so its tests can compare the pasteboard with the snippet for this value.
const RuleFacts kTaskBoard{"Task Board Pro", "com.example.taskboard", "Inbox", "AXWindow", "AXStandardWindow"};

TEST(RuleSnippet, TheTwoFormsLineByLine) {
  // Only the header, bundle_id and title are live. The rest is commented out as suggestions, so
  // the text works as a rule as it stands.
  EXPECT_EQ(window_rule_snippet(kTaskBoard, SnippetDialect::Toml),
            "[windows.task_board_pro]\n"
            "bundle_id = \"com.example.taskboard\"\n"
            "title = \"^Inbox$\"\n"
            "# title = \".*\"   # all windows of this app\n"
            "# role = \"AXWindow\"\n"
            "# subrole = \"AXStandardWindow\"\n"
            "# app: Task Board Pro  role: AXWindow  subrole: AXStandardWindow\n"
            "# floating = true\n"
            "# manage = true\n"
            "# width = 0.5\n"
            "# desktop = 2\n");
  // The same ten body lines as in TOML, between two opening and two closing lines, which makes 14.
  // Entries end in commas, commented ones included, so a line can be enabled by removing its
  // dashes.
  EXPECT_EQ(window_rule_snippet(kTaskBoard, SnippetDialect::Lua),
            "windows = {\n"
            "  task_board_pro = {\n"
            "    bundle_id = \"com.example.taskboard\",\n"
            "    title = \"^Inbox$\",\n"
            "    -- title = \".*\",   -- all windows of this app\n"
            "    -- role = \"AXWindow\",\n"
            "    -- subrole = \"AXStandardWindow\",\n"
            "    -- app: Task Board Pro  role: AXWindow  subrole: AXStandardWindow\n"
            "    -- floating = true,\n"
            "    -- manage = true,\n"
            "    -- width = 0.5,\n"
            "    -- desktop = 2,\n"
            "  },\n"
            "}\n");
}

TEST(RuleSnippet, MissingTextsGiveTheUnknownAndCatchAllLines) {
  // Without a bundle id the key is kept only as a comment with a warning. Without a title the
  // catch-all pattern becomes the live line, and the commented alternative goes. The role and
  // subrole suggestions disappear, leaving question marks in the summary.
  const RuleFacts bare{"X", "", "", "", ""};
  EXPECT_EQ(window_rule_snippet(bare, SnippetDialect::Toml),
            "[windows.x]\n"
            "# bundle_id = \"\"   # unknown; rule matches every app\n"
            "title = \".*\"\n"
            "# app: X  role: ?  subrole: ?\n"
            "# floating = true\n"
            "# manage = true\n"
            "# width = 0.5\n"
            "# desktop = 2\n");
  const std::string lua = window_rule_snippet(bare, SnippetDialect::Lua);
  // The leading line break ties the match to the start of a line, and the three lines must follow
  // each other without a gap.
  EXPECT_THAT(lua, ::testing::HasSubstr("\n    -- bundle_id = \"\",   -- unknown; rule matches every app\n"
                                        "    title = \".*\",\n"
                                        "    -- app: X  role: ?  subrole: ?\n"));
}

TEST(RuleSnippet, RuleNames) {
  // Letters are lowered, each run of other characters becomes one underscore, and underscores at
  // the ends are dropped. Accented letters count as other characters: in "Café Au Lait" the é and
  // the space form one run, giving caf_au_lait. A leading digit is spelled out, but just the
  // first, so 123abc becomes one23abc. If nothing is left, the name is "window".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Task Board Pro", "task_board_pro"}, {"7 Seas", "seven_seas"},   {"123abc", "one23abc"},
      {"Café Au Lait", "caf_au_lait"},      {"Éditeur", "diteur"},        {"3D Viewer 2", "threed_viewer_2"},
      {"!!!", "window"},                    {"", "window"},               {"  Mail!!", "mail"},
      {"--Foo  --  Bar--", "foo_bar"},      {"日本 Notes", "notes"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(commands::rule_name(name), expected) << name;
}

TEST(RuleSnippet, TitlesAreAnchoredPatternsInsideEscapedStrings) {
  // The title goes through two layers, in this order: the pattern escapes the dot as \. and adds
  // the anchors, then the string quoting doubles that backslash and escapes the quotes.
  const RuleFacts beta{"App", "a.b", "v1.2 \"beta\"", "", ""};
  EXPECT_THAT(window_rule_snippet(beta, SnippetDialect::Toml),
              ::testing::HasSubstr("\ntitle = \"^v1\\\\.2 \\\"beta\\\"$\"\n"));
  // The pattern layer alone, on a title with a special character between letters. #, &, - and ~
  // are escaped as well.
  EXPECT_EQ(commands::title_pattern(R"(a\b.c+d*e?f(g)h|i[j]k{l}m^n$o#p&q-r~s)"),
            R"(^a\\b\.c\+d\*e\?f\(g\)h\|i\[j\]k\{l\}m\^n\$o\#p\&q\-r\~s$)");
  // The TOML reads back as the pattern.
  const auto table = toml::parse(window_rule_snippet(beta, SnippetDialect::Toml));
  // Parsing undoes the string quoting only, so one backslash remains before the dot: the pattern
  // itself.
  EXPECT_EQ(table["windows"]["app"]["title"].value<std::string>(), "^v1\\.2 \"beta\"$");
}

// Names, roles and titles that hold line breaks or other control characters cannot end a
// comment or break a quoted value: the snippet stays one rule with its two keys.
TEST(RuleSnippet, ControlCharactersNeverEscapeTheirLineOrString) {
  // If the line breaks in the app name got through, the text after them would open a second table
  // and set a live floating key. The other fields carry control characters into both quoted values
  // and comments.
  const RuleFacts hostile{"Evil\n[windows.x]\nfloating = true\r\n", "com.evil\x01", "Ti\ttle\x1f", "AX\nRole",
                          "Sub\x7frole"};
  const std::string toml_text = window_rule_snippet(hostile, SnippetDialect::Toml);
  toml::table table;
  // An assertion that ends the test, as the checks below would mean nothing on an empty table.
  ASSERT_NO_THROW(table = toml::parse(toml_text)) << toml_text;
  const toml::table* windows = table["windows"].as_table();
  ASSERT_NE(windows, nullptr);
  ASSERT_EQ(windows->size(), 1U) << toml_text;
  // The brackets, dots, spaces and line breaks of the app name all fold into single underscores,
  // and the trailing ones are trimmed.
  const toml::table* rule = table["windows"]["evil_windows_x_floating_true"].as_table();
  ASSERT_NE(rule, nullptr) << toml_text;
  // bundle_id and title. A floating key that had slipped in from the app name would make three.
  EXPECT_EQ(rule->size(), 2U) << toml_text;
  // Inside quoted values the control characters are escaped rather than dropped, so parsing gives
  // back the exact bytes.
  EXPECT_EQ(table["windows"]["evil_windows_x_floating_true"]["bundle_id"].value<std::string>(), "com.evil\x01");
  EXPECT_EQ(table["windows"]["evil_windows_x_floating_true"]["title"].value<std::string>(), "^Ti\ttle\x1f$");
  // In the summary comment each control character turns into one space. The \r\n that ends the
  // name gives two, and with the two separating spaces that makes four before "role".
  EXPECT_THAT(toml_text, ::testing::HasSubstr(
                             "# app: Evil [windows.x] floating = true    role: AX Role  subrole: Sub role\n"));

  const std::string lua = window_rule_snippet(hostile, SnippetDialect::Lua);
  // As many lines as the Lua form of a harmless window: 12 up to the desktop line and two closing
  // braces. A raw line break from any field would raise the count.
  EXPECT_EQ(std::ranges::count(lua, '\n'), 14);
  // Lua's numeric escapes are decimal, so \x01 is written \001 and, in the title, \x1f is written
  // \031.
  EXPECT_THAT(lua, ::testing::HasSubstr("    bundle_id = \"com.evil\\001\",\n"));
  EXPECT_THAT(lua, ::testing::HasSubstr("    title = \"^Ti\\ttle\\031$\",\n"));
  EXPECT_THAT(lua, ::testing::HasSubstr("    -- role = \"AX\\nRole\",\n"));
}

// ---- the command ------------------------------------------------------------------------------

class CopyRule : public ::testing::Test {
 protected:
  CopyRule() {
    // The simulated pasteboard lives outside the fixture, so it is reset first. Otherwise text
    // from an earlier test could pass for this one's result.
    sys::sim::reset();
    auto application = fakes::FakeApplication::make(7, "com.example.taskboard");
    application->state().name = "Task Board Pro";
    // Replaces the application the world made for itself. This has to come before the window is
    // spawned, because a window is attached to w.application at that moment.
    w.application = w.world().spawn(Application{std::move(application)});
    const ecs::Entity display = w.main_display();
    window = w.sized(42, 960);
    w.fake(window).title = std::string("Inbox");
    w.strip(display, 1, CommandWorld::singles({window}));
  }
  // Leaves focusing to the test, so the case without a focused window can use it too.
  void copy() {
    w.command(Operation{Operation::CopyRule{}});
    w.frame();
  }
  CommandWorld w;
  logging::Capture log;
  ecs::Entity window;
};

TEST_F(CopyRule, TheFocusedWindowsRuleGoesToThePasteboardWithAFlash) {
  w.focus(window);
  copy();
  EXPECT_EQ(sys::sim::pasteboard_text(), window_rule_snippet(kTaskBoard, SnippetDialect::Toml));
  EXPECT_THAT(w.flashes(), ::testing::ElementsAre("Window rule copied"));
  EXPECT_TRUE(log.contains(logging::Level::info, "lumvik::commands", "copied window rule for Task Board Pro"));

  // Takes the place of the default dialect, which is TOML as the first copy shows. The next copy
  // picks it up with no other change.
  w.world().insert_resource(SnippetDialect::Lua);
  copy();
  EXPECT_EQ(sys::sim::pasteboard_text(), window_rule_snippet(kTaskBoard, SnippetDialect::Lua));
}

TEST_F(CopyRule, ARefusedWriteIsLoggedWithoutAFlash) {
  w.focus(window);
  sys::sim::set_pasteboard_refuses_writes(true);
  copy();
  EXPECT_EQ(sys::sim::pasteboard_text(), std::nullopt) << "cleared all the same";
  EXPECT_TRUE(w.flashes().empty());
  // Two reports for one failure: the pasteboard layer warns that the write was refused, and the
  // command logs an error that the rule was not copied.
  EXPECT_TRUE(log.contains(logging::Level::warn, "lumvik::pasteboard", "unable to write to the general pasteboard"));
  EXPECT_TRUE(log.contains(logging::Level::error, "lumvik::commands", "unable to copy the window rule to the clipboard"));
}

TEST_F(CopyRule, WithoutAFocusedWindowThePasteboardIsLeftAlone) {
  // No window was given the focus, so the handler has no facts to write. It reports this at debug
  // level only, and the pasteboard stays as empty as the reset left it.
  copy();
  EXPECT_EQ(sys::sim::pasteboard_text(), std::nullopt);
  EXPECT_TRUE(w.flashes().empty());
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::commands", "no focused window to copy a rule for"));
}

}  // namespace copy_rule_test
}  // namespace
