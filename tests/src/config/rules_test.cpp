// Window rules: reading each key, matching a window's texts, the order of matching
// rules, the column order, and the pass-through combinations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <re2/re2.h>

#include "log/log.h"
#include "src/config/config.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace rules_test {

using logging::Level;
using testing::read_failure;
using testing::read_ok;

// Reads one rule by putting body under a [windows.r] header, so body must hold plain key lines and
// no table header of its own. The rule comes back by value because the parsed configuration dies
// with this call. If the text yields no windows table, the result is a default WindowParams, and a
// comparison in the test then shows the difference.
WindowParams rule_of(std::string_view body) {
  auto config = read_ok(fmt::format("[windows.r]\n{}\n", body));
  return config.windows ? config.windows->at("r") : WindowParams{};
}

// Counterpart of rule_of for bodies that must be refused; it returns the reader's message, so that
// tests can compare the whole text.
std::string rule_failure(std::string_view body) { return read_failure(fmt::format("[windows.r]\n{}\n", body)); }

TEST(WindowRuleRead, Values) {
  EXPECT_EQ(rule_of("title = \"x\"\ndesktop = 2").desktop, DesktopRule::number(2));
  // 4294967295 is the largest value of an unsigned 32-bit number, so this is the upper end of the
  // accepted range; Messages below holds the first value past it.
  EXPECT_EQ(rule_of("title = \"x\"\ndesktop = 4294967295").desktop, DesktopRule::number(4294967295u));
  // A float is accepted for a desktop when it is a whole number: 2.0 becomes desktop 2, while 2.5
  // is refused in Messages.
  EXPECT_EQ(rule_of("title = \"x\"\ndesktop = 2.0").desktop, DesktopRule::number(2));
  EXPECT_EQ(rule_of("title = \"x\"\ndesktop = \"all\"").desktop, DesktopRule::all());
  // An integer is taken as a ratio too, so width = 1 and width = 1.0 mean the same.
  EXPECT_EQ(rule_of("title = \"x\"\nwidth = 1").width, InitialWindowWidth{1.0});
  EXPECT_EQ(rule_of("title = \"x\"\nwidth = 0.5").width, InitialWindowWidth{0.5});
  EXPECT_EQ(rule_of("title = \"x\"\nwidth = \"complement_focused\"").width,
            InitialWindowWidth{WidthMode::ComplementFocused});
  // Sets many keys at once, to show that each lands in its own field. The last key, colour, is not
  // one the rule has: it must be passed over without making the read fail.
  const auto rule = rule_of(
      "title = \"^Pref\"\nbundle_id = \"com.app\"\nrole = \"AXWindow\"\nsubrole = \"AXDialog\"\nfloating = true\n"
      "manage = false\nindex = 3\norder = 7\nvertical_padding = -4\nhorizontal_padding = 60\ndont_focus = true\n"
      "grid = \"2:2:1:0:1:2\"\nborder_radius = 12\nbindings_passthrough = [\"cmd-w\", \"x\"]\ncolour = 1");
  EXPECT_EQ(rule.title_pattern(), "^Pref");
  EXPECT_EQ(rule.bundle_id, "com.app");
  EXPECT_EQ(rule.role, "AXWindow");
  EXPECT_EQ(rule.subrole, "AXDialog");
  EXPECT_EQ(rule.floating, true);
  EXPECT_EQ(rule.manage, false);
  EXPECT_EQ(rule.index, 3u);
  EXPECT_EQ(rule.order, 7u);
  // Reading keeps a negative padding as it is written. The limits are applied later by
  // rule_paddings, which turns a negative value into 0.
  EXPECT_EQ(rule.vertical_padding, -4);
  EXPECT_EQ(rule.horizontal_padding, 60);
  EXPECT_EQ(rule.dont_focus, true);
  EXPECT_EQ(rule.border_radius, 12.0);
  EXPECT_EQ(rule.bindings_passthrough, (std::vector<std::string>{"cmd-w", "x"}));
  // read_ok has no keymap to work with, so the texts stay texts here. The parsed list is filled
  // when the configuration goes through parse_config_with_virtual_keys, as the Passthrough tests
  // do.
  EXPECT_TRUE(rule.parsed_passthrough.empty());
  // The grid reads columns:rows:x:y:width:height. For 2:2:1:0:1:2 that gives x 1/2, y 0/2, width
  // 1/2 and height 2/2, as fractions of the whole.
  EXPECT_EQ(rule.grid_cell(), (GridCell{0.5, 0.0, 0.5, 1.0}));
}

TEST(WindowRuleRead, Messages) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The texts are compared whole, so a change of wording breaks these cases. Desktop numbers have
  // two messages, one for integers and one for floats: 4294967296 and 4294967296.0 are both one
  // past the range but are reported differently, and 1e999 fails earlier, as a number that does
  // not fit a double. Backslashes pass through two layers, C++ and then TOML, so the third title
  // reaches the regex library as \pL{1000}, whose compiled form is too large.
  const Case cases[] = {
      {"bundle_id = \"x\"", "missing field `title`"},
      {"title = \"(abc\"", "missing ): (abc"},
      {"title = \"\\\\pL{1000}\"", "Compiled regex exceeds size limit of 8388608 bytes."},
      {"title = 1", "invalid type: integer `1`, expected a string"},
      {"title = \"x\"\ndesktop = 0", "desktop number must be >= 1"},
      {"title = \"x\"\ndesktop = -2", "desktop number must be >= 1"},
      {"title = \"x\"\ndesktop = 4294967296", "desktop number must be >= 1"},
      {"title = \"x\"\ndesktop = 2.5", "desktop number must be an integer >= 1"},
      {"title = \"x\"\ndesktop = 0.0", "desktop number must be an integer >= 1"},
      {"title = \"x\"\ndesktop = nan", "desktop number must be an integer >= 1"},
      {"title = \"x\"\ndesktop = 4294967296.0", "desktop number must be an integer >= 1"},
      {"title = \"x\"\ndesktop = 1e999", "floating-point number overflowed"},
      {"title = \"x\"\ndesktop = \"All\"", "invalid desktop rule \"All\": expected >= 1 or \"all\""},
      {"title = \"x\"\ndesktop = \"a\\\"b\"", "invalid desktop rule \"a\\\"b\": expected >= 1 or \"all\""},
      {"title = \"x\"\ndesktop = true",
       "invalid type: boolean `true`, expected a 1-based desktop integer (>= 1) or \"all\""},
      {"title = \"x\"\ndesktop = [1]", "invalid type: sequence, expected a 1-based desktop integer (>= 1) or \"all\""},
      {"title = \"x\"\nwidth = \"complement\"", "data did not match any variant of untagged enum InitialWindowWidth"},
      {"title = \"x\"\nwidth = true", "data did not match any variant of untagged enum InitialWindowWidth"},
      {"title = \"x\"\norder = -1", "invalid value: integer `-1`, expected u32"},
      {"title = \"x\"\nindex = 1.0", "invalid type: floating point `1.0`, expected u64"},
      {"title = \"x\"\nvertical_padding = 3000000000", "invalid value: integer `3000000000`, expected i32"},
      {"title = \"x\"\nfloating = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"title = \"x\"\nbindings_passthrough = \"cmd-w\"", "invalid type: string \"cmd-w\", expected a sequence"},
      {"title = \"x\"\nbindings_passthrough = [1]", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_failure(c.body), c.message) << c.body;
  // A rule must be a table or an array. An array is read by position, so one with a single element
  // fails on its length rather than on its type. The 16 matches the keys used in these tests:
  // fourteen in the long rule above, without colour, plus desktop and width.
  EXPECT_EQ(read_failure("[windows]\nr = 3\n"), "invalid type: integer `3`, expected struct WindowParams");
  EXPECT_EQ(read_failure("[windows]\nr = [\"x\"]\n"),
            "invalid length 1, expected struct WindowParams with 16 elements");
}

TEST(WindowRuleRead, GridIsPassedOverUnlessSixNumbersWithPositiveColumnsAndRows) {
  struct Case {
    const char* grid;
    std::optional<GridCell> cell;
  };
  // The first case works out as x 1/4, y 1/2, width 2/4, height 1/2. The others show what voids a
  // grid: a count of pieces other than six, a column or row count that is not positive, and a
  // piece that is no number, including the empty one after a trailing colon.
  const Case cases[] = {
      {"4:2:1:1:2:1", GridCell{0.25, 0.5, 0.5, 0.5}},
      {"4:2:1:1:2", std::nullopt},
      {"4:2:1:1:2:1:0", std::nullopt},
      {"0:2:1:1:2:1", std::nullopt},
      {"4:-2:1:1:2:1", std::nullopt},
      {"4:2:x:1:2:1", std::nullopt},
      {"4:2:1:1:2:", std::nullopt},
      {"2:1:1:0:1:1", GridCell{0.5, 0.0, 0.5, 1.0}},
      {"2:1:1:0:1:a", std::nullopt},
      // A cell without width or height holds no window.
      {"2:1:1:0:0:1", std::nullopt},
      {"2:1:1:0:1:-1", std::nullopt},
  };
  for (const auto& c : cases) {
    WindowParams rule;
    // The field is set directly, without the reader. A bad grid is therefore no error: grid_cell
    // just returns nothing.
    rule.grid = c.grid;
    EXPECT_EQ(rule.grid_cell(), c.cell) << c.grid;
  }
}

TEST(WindowRuleValues, TheFirstUsableGridAndWidthWinAndPaddingsStayWithinFiftyPoints) {
  // The rules stand in matching order, and each value is looked up on its own, so grid, width and
  // the two paddings can come from different rules.
  std::vector<WindowParams> rules(4);
  rules[0].grid = "2:1:1:0:1";  // five pieces
  rules[1].grid = "0:1:0:0:1:1";
  // A width of NaN is set but unusable, so the search goes on to the next rule instead of stopping
  // here.
  rules[1].width = InitialWindowWidth{std::numeric_limits<double>::quiet_NaN()};
  rules[1].vertical_padding = 80;
  rules[2].grid = "2:1:1:0:1:1";
  rules[2].width = InitialWindowWidth{0.0};
  rules[2].horizontal_padding = -5;
  rules[2].vertical_padding = 10;
  rules[3].grid = "1:1:0:0:1:1";
  rules[3].width = InitialWindowWidth{0.5};
  // Rule 0 has five pieces and rule 1 has zero columns, so rule 2 supplies the cell: x 1/2, width
  // 1/1 of one column out of two. Rule 3 is usable as well but comes too late.
  EXPECT_EQ(rule_grid(rules), (GridCell{0.5, 0.0, 0.5, 1.0}));
  EXPECT_EQ(rule_width(rules), InitialWindowWidth{0.5});
  // Paddings differ from grid and width: the first value that is set wins even when it is out of
  // range, and is then clamped. Vertical takes 80 from rule 1 and becomes 50, not the 10 of rule
  // 2; horizontal takes -5 from rule 2 and becomes 0.
  EXPECT_EQ(rule_paddings(rules), (RulePaddings{50, 0}));

  // A mode counts as usable without any number to check, so rule 2 now wins over the 0.5 of rule
  // 3.
  rules[2].width = InitialWindowWidth{WidthMode::ComplementFocused};
  EXPECT_EQ(rule_width(rules), InitialWindowWidth{WidthMode::ComplementFocused});
  // Infinity is skipped like NaN and zero. With the width of rule 3 removed too, no usable width
  // is left and the result is empty.
  rules[2].width = InitialWindowWidth{std::numeric_limits<double>::infinity()};
  rules[3].width.reset();
  EXPECT_EQ(rule_width(rules), std::nullopt);
  // With no matching rules the paddings fall back to zero, while the grid has no value at all.
  EXPECT_EQ(rule_paddings({}), (RulePaddings{0, 0}));
  EXPECT_EQ(rule_grid({}), std::nullopt);
}

class WindowRuleMatching : public ::testing::Test {
 protected:
  // Titles are searched for, not compared whole, so the overlapping Log, Viewer and Log Viewer
  // patterns can match one window together. The letters in front of the names are only there to
  // make alphabetical order differ from file order.
  Config config_{
      read_ok("[windows.a_title_only]\ntitle = \"Preferences\"\n"
              "[windows.b_app]\ntitle = \"\"\nbundle_id = \"com.app\"\n"
              "[windows.c_dialog]\ntitle = \"^Save$\"\nrole = \"AXWindow\"\nsubrole = \"AXDialog\"\n"
              "[windows.d_no_bundle]\ntitle = \"\"\nbundle_id = \"\"\n"
              "[windows.e_other_app]\ntitle = \"Preferences\"\nbundle_id = \"com.other\"\n"
              // Names in the opposite order of the file: the file decides.
              "[windows.z_log_app]\ntitle = \"Log\"\nbundle_id = \"com.log\"\n"
              "[windows.y_log]\ntitle = \"Log\"\n"
              "[windows.x_log_viewer]\ntitle = \"Log Viewer\"\n"
              "[windows.w_viewer_app]\ntitle = \"Viewer\"\nbundle_id = \"com.log\"\n")};

  // Runs the lookup and translates the rules found back into their table names, in the order the
  // lookup gave them. The defaults describe an ordinary window, so most calls pass only title and
  // bundle.
  std::vector<std::string> names(std::string_view title, std::string_view bundle,
                                 std::optional<std::string_view> role = "AXWindow",
                                 std::optional<std::string_view> subrole = "AXStandardWindow") const {
    std::vector<std::string> found;
    const auto snapshot = config_.load();
    for (const auto& rule : config_.find_window_rules(title, bundle, role, subrole)) {
      for (const auto& [name, candidate] : *snapshot->windows) {
        // The rules found carry no name, so they are recognised by title pattern, bundle_id and
        // subrole. A rule added to the fixture needs a combination of its own, otherwise one match
        // would be reported under two names. Role is not compared.
        if (candidate.title_pattern() == rule.title_pattern() && candidate.bundle_id == rule.bundle_id &&
            candidate.subrole == rule.subrole) {
          found.push_back(name);
        }
      }
    }
    return found;
  }
};

TEST_F(WindowRuleMatching, TextsAndOrder) {
  using V = std::vector<std::string>;
  // The pattern is found inside the longer title. The rule e_other_app has the same pattern but
  // names another application, and d_no_bundle needs an empty identifier.
  EXPECT_EQ(names("Safari Preferences", "com.safari"), V{"a_title_only"});
  // The rule that names the application comes first, whatever the names say.
  EXPECT_EQ(names("App Preferences", "com.app"), (V{"b_app", "a_title_only"}));
  EXPECT_EQ(names("Preferences", "com.other"), (V{"e_other_app", "a_title_only"}));
  // A whole-title pattern anchors itself.
  EXPECT_EQ(names("Save", "x", "AXWindow", "AXDialog"), V{"c_dialog"});
  // The trailing $ in the pattern rejects the longer title, although role and subrole fit.
  EXPECT_EQ(names("Save As", "x", "AXWindow", "AXDialog"), V{});
  // A role or subrole that cannot be read fails every rule that sets it.
  EXPECT_EQ(names("Save", "x", std::nullopt, "AXDialog"), V{});
  EXPECT_EQ(names("Save", "x", "AXWindow", std::nullopt), V{});
  // The empty bundle identifier stands for an application without one.
  EXPECT_EQ(names("Preferences", ""), (V{"d_no_bundle", "a_title_only"}));
  // Within each group the rules come in the order of the file, not of their names.
  EXPECT_EQ(names("Log Viewer", "com.other"), (V{"y_log", "x_log_viewer"}));
  // All four patterns match. Rules naming com.log come first, z then w, followed by those without
  // a bundle, y then x. In the file w stands last, so grouping goes before file order.
  EXPECT_EQ(names("Log Viewer", "com.log"), (V{"z_log_app", "w_viewer_app", "y_log", "x_log_viewer"}));
}

TEST_F(WindowRuleMatching, CopiesOutliveAReload) {
  // Two rules match, b_app and then a_title_only, so index 1 below is the one with the Preferences
  // pattern.
  auto rules = config_.find_window_rules("Preferences", "com.app", std::nullopt, std::nullopt);
  // Replacing the configuration drops the rules it held. The copies must keep their compiled
  // pattern usable, since a caller may still hold them when a reload happens.
  config_.replace(InnerConfig{});
  EXPECT_TRUE(config_.find_window_rules("Preferences", "com.app", std::nullopt, std::nullopt).empty());
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_TRUE(rules[1].title_matches("Preferences"));
}

TEST(WindowRuleLookup, ManageByBundle) {
  // Rule a has a title that can match nothing, which proves that this lookup ignores titles. Rule
  // c sets manage without naming an application, so it must not make com.other managed.
  const Config config(
      read_ok("[windows.a]\ntitle = \"never matches$^\"\nbundle_id = \"com.managed\"\nmanage = true\n"
              "[windows.b]\ntitle = \"\"\nbundle_id = \"com.unmanaged\"\nmanage = false\n"
              "[windows.c]\ntitle = \"\"\nmanage = true\n"));
  EXPECT_TRUE(config.find_window_rule_by_bundle("com.managed"));
  EXPECT_FALSE(config.find_window_rule_by_bundle("com.unmanaged"));
  EXPECT_FALSE(config.find_window_rule_by_bundle("com.other"));
  EXPECT_FALSE(config.find_window_rule_by_bundle(std::nullopt));
  EXPECT_FALSE(Config(InnerConfig{}).find_window_rule_by_bundle("com.managed"));
}

TEST(WindowRuleOrder, ColumnOrders) {
  // Orders are chosen so that neither the smallest number nor the first name gives the right
  // answer: for com.one the file has 9 before 1.
  const InnerConfig config = read_ok(
      "[windows.e]\ntitle = \"\"\nbundle_id = \"com.one\"\n"
      "[windows.d]\ntitle = \"\"\nbundle_id = \"com.one\"\norder = 9\n"
      "[windows.c]\ntitle = \"\"\norder = 5\n"
      "[windows.b]\ntitle = \"\"\nbundle_id = \"com.one\"\norder = 1\n"
      "[windows.a]\ntitle = \"\"\norder = 2\n"
      "[windows.f]\ntitle = \"\"\nbundle_id = \"com.none\"\n");
  EXPECT_EQ(config.column_order("com.one"), 9u);   // first in file order that sets order
  EXPECT_EQ(config.column_order("com.two"), 5u);   // the first rule without bundle_id
  EXPECT_EQ(config.column_order("com.none"), 5u);  // a naming rule without order does not count
  // Without rules the answer is the marker kNoOrder, not an empty value.
  EXPECT_EQ(read_ok("").column_order("com.one"), kNoOrder);
}

TEST(WindowRuleOrder, InsertPosition) {
  struct Case {
    std::vector<std::uint32_t> orders;
    std::uint32_t order;
    std::optional<std::size_t> natural_after;
    std::size_t position;
  };
  // Without a usable natural place the search runs from the right end and stops behind the first
  // order that is not greater than the new one. For 3 in 1, 5, kNoOrder it passes kNoOrder and 5
  // and stops behind 1, at position 1. kNoOrder sorts behind the numbers used here, and equal
  // orders put the new window last.
  const Case cases[] = {
      {{1, 5, kNoOrder}, 3, std::nullopt, 1},
      {{1, 5, kNoOrder}, 7, std::nullopt, 2},
      {{1, 5, kNoOrder}, 0, std::nullopt, 0},
      {{1, 5, kNoOrder}, kNoOrder, std::nullopt, 3},
      {{}, 3, std::nullopt, 0},
      {{3, 3, 3}, 3, 0, 1},  // the natural place already has its order
      {{3, 3, 3}, 3, std::nullopt, 3},
      {{1, 5, 2}, 2, 1, 3},  // not at the natural place: from the end leftwards
  };
  for (const auto& c : cases) EXPECT_EQ(ordered_insert_position(c.orders, c.order, c.natural_after), c.position);
  const auto rules = read_ok("[windows.z]\ntitle = \"\"\norder = 4\n[windows.a]\ntitle = \"\"\nbundle_id = \"b\"\n");
  const auto matching = rules.find_window_rules({"t", "b", std::nullopt, std::nullopt});
  // The rule naming b comes first among the matches but sets no order, so the search moves on to
  // the general rule with 4.
  EXPECT_EQ(new_window_order(matching), 4u);
}

TEST(Passthrough, Texts) {
  // us_keymap returns a function that makes the keymap. It is called here, while
  // parse_config_with_virtual_keys below takes the function itself.
  const KeyMap keymap = testing::us_keymap()();
  EXPECT_EQ(parse_passthrough("cmd-keypad1", keymap), (PassthroughKey{83, Modifiers{0x30}}));
  EXPECT_EQ(parse_passthrough("w", keymap), (PassthroughKey{13, Modifiers{}}));
  EXPECT_EQ(parse_passthrough("ctrl-alt-x", keymap).error(),
            Error::invalid_config("Too many dashes in keybinding: \"ctrl-alt-x\""));
  EXPECT_EQ(parse_passthrough("alt-nosuchkey", keymap).error(),
            Error::invalid_config("Unknown key 'nosuchkey' in keybinding: \"alt-nosuchkey\""));
  EXPECT_EQ(parse_passthrough("super-x", keymap).error(),
            Error::invalid_config("lumvik::config::parse_modifiers: Invalid modifier: super"));
  // The modifier next to the key is checked before the number of dashes: here b is reported,
  // whereas ctrl-alt-x has a valid alt and so fails on the count.
  EXPECT_EQ(parse_passthrough("a-b-x", keymap).error(),
            Error::invalid_config("lumvik::config::parse_modifiers: Invalid modifier: b"));
}

TEST(Passthrough, LoadingKeepsGoodTextsAndLogsBadOnes) {
  // The capture must exist before the configuration is parsed, because the errors are logged
  // during that call.
  logging::Capture capture;
  auto config = InnerConfig::parse_config_with_virtual_keys(
      "[windows.t]\ntitle = \"Terminal\"\n"
      "bindings_passthrough = [\"cmd-keypad1\", \"ctrl-alt-x\", \"alt-nosuchkey\", \"super-x\"]\n",
      testing::us_keymap());
  ASSERT_TRUE(config);
  // One bad text neither fails the load nor discards its neighbours. Of the four texts only the
  // first survives, and the other three are logged in list order.
  EXPECT_EQ(config->windows->at("t").parsed_passthrough, (std::vector<PassthroughKey>{{83, Modifiers{0x30}}}));
  EXPECT_EQ(capture.messages(Level::error),
            (std::vector<std::string>{
                "passthrough: Invalid configuration: Too many dashes in keybinding: \"ctrl-alt-x\"",
                "passthrough: Invalid configuration: Unknown key 'nosuchkey' in keybinding: \"alt-nosuchkey\"",
                "passthrough: Invalid configuration: lumvik::config::parse_modifiers: Invalid modifier: super",
            }));
}

TEST(Passthrough, JoinedFromAllMatchingRulesKeepingDuplicates) {
  auto config = InnerConfig::parse_config_with_virtual_keys(
      "[windows.a]\ntitle = \"\"\nbundle_id = \"com.term\"\nbindings_passthrough = [\"cmd-w\", \"cmd-t\"]\n"
      "[windows.b]\ntitle = \"\"\nbindings_passthrough = [\"cmd-w\"]\n",
      testing::us_keymap());
  ASSERT_TRUE(config);
  const auto rules = config->find_window_rules({"x", "com.term", std::nullopt, std::nullopt});
  // The rule naming the application contributes w (13) and t (17), then the general rule adds w
  // again. Nothing is merged, so the list has three entries.
  EXPECT_EQ(joined_passthrough(rules),
            (std::vector<PassthroughKey>{{13, Modifiers::CMD}, {17, Modifiers::CMD}, {13, Modifiers::CMD}}));
}

}  // namespace rules_test
}  // namespace
}  // namespace lumvik::config
