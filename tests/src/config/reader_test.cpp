// The configuration record and its reader: absent tables, kinds and ranges, the array
// and date forms of tables, single words, and the failure report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/config/read_config.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {

using ::testing::HasSubstr;
using testing::read_failure;
using testing::read_ok;

TEST(ConfigReader, EmptyFileLeavesEveryTableAbsent) {
  const InnerConfig config = read_ok("");
  EXPECT_EQ(config.options, MainOptions{});
  EXPECT_TRUE(config.options.preset_column_widths.empty());
  EXPECT_TRUE(config.options.preset_stack_heights.empty());
  EXPECT_TRUE(config.bindings.empty());
  EXPECT_FALSE(config.windows);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.default_workspaces);
  EXPECT_FALSE(config.swipe);
  EXPECT_FALSE(config.padding);
  EXPECT_FALSE(config.restore);
  EXPECT_FALSE(config.overview);
}

TEST(ConfigReader, EmptyOptionsTableGivesTheDefaultPresetLists) {
  const InnerConfig config = read_ok("[options]\n");
  EXPECT_EQ(config.options.preset_column_widths, kDefaultPresetColumnWidths);
  EXPECT_EQ(config.options.preset_stack_heights, kDefaultPresetStackHeights);
  EXPECT_FALSE(config.options.auto_center);
}

TEST(ConfigReader, UnknownKeysAreSkippedEverywhere) {
  const InnerConfig config = read_ok(
      "theme = 1\n"
      "[colours]\nred = true\n"
      "[restore]\nspeed = \"x\"\nenabled = false\n"
      "[padding]\nmiddle = [1, 2]\ntop = 3\n");
  EXPECT_EQ(config.restore->enabled, false);
  EXPECT_EQ(config.padding->top, 3);
}

TEST(ConfigReader, ValuesThatRead) {
  EXPECT_EQ(read_ok("default_workspaces = 0\n").default_workspaces, 0u);
  EXPECT_EQ(read_ok("[overview]\nlive_margin = 12\n").overview->live_margin, 12.0);
  EXPECT_EQ(read_ok("[overview]\nlive_margin = -5\n").overview->live_margin, -5.0);
  EXPECT_EQ(read_ok("[restore]\nmissing_windows = \"ignore\"\n").restore->missing_windows,
            MissingWindowsPolicy::Ignore);
  EXPECT_EQ(read_ok("[restore]\nmissing_windows = { ignore = {} }\n").restore->missing_windows,
            MissingWindowsPolicy::Ignore);
  EXPECT_EQ(read_ok("[restore]\nmissing_windows = { ignore = [] }\n").restore->missing_windows,
            MissingWindowsPolicy::Ignore);
  EXPECT_EQ(read_ok("[restore]\nstartup_grace_ms = 500\n").restore->startup_grace_ms, 500u);
  // Written after a table header it belongs to that table, where it is unknown.
  EXPECT_FALSE(read_ok("[options]\ndefault_workspaces = 3\n").default_workspaces);
}

TEST(ConfigReader, TablesAsArrays) {
  const auto padding = read_ok("padding = [1, 2, 3, 4]\n").padding;
  EXPECT_EQ(padding, (PaddingOptions{1, 2, 3, 4}));
  EXPECT_EQ(read_ok("padding = [1, 2, 3, 4, 5]\n").padding, (PaddingOptions{1, 2, 3, 4}));
  EXPECT_EQ(read_ok("overview = [0, 1.5]\n").overview, (OverviewOptions{0, 1.5}));
}

TEST(ConfigReader, DateInPlaceOfATableReadsAsAnEmptyTable) {
  EXPECT_EQ(read_ok("restore = 1979-05-27\n").restore, RestoreOptions{});
  EXPECT_EQ(read_ok("padding = 07:32:00\n").padding, PaddingOptions{});
  EXPECT_TRUE(read_ok("bindings = 1979-05-27T07:32:00Z\n").bindings.empty());
}

TEST(ConfigReader, Messages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"[padding]\ntop = 70000\n", "invalid value: integer `70000`, expected u16"},
      {"[padding]\ntop = -1\n", "invalid value: integer `-1`, expected u16"},
      {"[padding]\ntop = 1.5\n", "invalid type: floating point `1.5`, expected u16"},
      {"[padding]\ntop = 1e20\n", "invalid type: floating point `100000000000000000000.0`, expected u16"},
      {"[padding]\ntop = -1.5e-7\n", "invalid type: floating point `-0.00000015`, expected u16"},
      {"[padding]\ntop = nan\n", "invalid type: floating point `NaN`, expected u16"},
      {"[padding]\ntop = -inf\n", "invalid type: floating point `-inf`, expected u16"},
      {"[padding]\ntop = \"a\\tb\\u0001\"\n", "invalid type: string \"a\\tb\\u{1}\", expected u16"},
      {"[padding]\ntop = \"1\"\n", "invalid type: string \"1\", expected u16"},
      {"[padding]\ntop = [1]\n", "invalid type: sequence, expected u16"},
      {"[padding]\ntop = {}\n", "invalid type: map, expected u16"},
      {"[padding]\ntop = 1979-05-27\n", "invalid type: map, expected u16"},
      {"default_workspaces = -1\n", "invalid value: integer `-1`, expected u32"},
      {"default_workspaces = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[restore]\nstartup_grace_ms = -3\n", "invalid value: integer `-3`, expected u64"},
      {"[restore]\nenabled = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[restore]\nmissing_windows = \"keep\"\n", "unknown variant `keep`, expected `ignore`"},
      {"[restore]\nmissing_windows = { ignore = {}, keep = {} }\n", "wanted exactly 1 element, more than 1 element"},
      {"[restore]\nmissing_windows = {}\n", "wanted exactly 1 element, found 0 elements"},
      {"[restore]\nmissing_windows = 3\n", "wanted string or table"},
      {"[overview]\nlive_previews = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[overview]\nlive_margin = true\n", "invalid type: boolean `true`, expected f64"},
      {"padding = [1]\n", "invalid length 1, expected struct PaddingOptions with 4 elements"},
      {"restore = []\n", "invalid length 0, expected struct RestoreOptions with 3 elements"},
      {"overview = [1]\n", "invalid length 1, expected struct OverviewOptions with 2 elements"},
      {"restore = 5\n", "invalid type: integer `5`, expected struct RestoreOptions"},
      {"padding = \"none\"\n", "invalid type: string \"none\", expected struct PaddingOptions"},
      {"overview = 2.0\n", "invalid type: floating point `2.0`, expected struct OverviewOptions"},
      {"bindings = 3\n", "invalid type: integer `3`, expected a map"},
      {"windows = [1]\n", "invalid type: sequence, expected a map"},
      {"[bindings]\nquit = 5\n", "data did not match any variant of untagged enum OneOrMore"},
      {"[bindings]\nquit = [\"h\", 5]\n", "data did not match any variant of untagged enum OneOrMore"},
      {"[bindings]\nquit = \"ctrl-alt-h\"\n", "data did not match any variant of untagged enum OneOrMore"},
      {"[options]\nanimation_speed = 1e400\n", "floating-point number overflowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(c.text), c.message) << c.text;
}

TEST(ConfigReader, FirstFailureInFileOrderWins) {
  // toml++ keeps keys sorted; the reader must still report the first fault of the file.
  EXPECT_EQ(read_failure("[restore]\nstartup_grace_ms = -1\nenabled = 1\n"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_failure("[restore]\nenabled = 1\nstartup_grace_ms = -1\n"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_failure("[swipe]\nsensitivity = \"x\"\n[padding]\ntop = -1\n"),
            "invalid type: string \"x\", expected f64");
  EXPECT_EQ(read_failure("[bindings]\nz = 1\na = 2\n"), "data did not match any variant of untagged enum OneOrMore");
  EXPECT_EQ(testing::report_path(read_inner_config("[bindings]\nz = 1\na = 2\n").error()), "bindings.z");
}

TEST(ConfigReader, ReportShowsPositionLineMessageAndPath) {
  const auto report = read_inner_config("# lumvik\n[padding]\ntop = 70000\n").error();
  EXPECT_EQ(report,
            "TOML parse error at line 3, column 7\n"
            "  |\n"
            "3 | top = 70000\n"
            "  |       ^^^^^\n"
            "invalid value: integer `70000`, expected u16\n"
            "in `padding.top`");
  EXPECT_EQ(testing::report_path(read_inner_config("[options]\npreset_column_widths = [1, \"x\"]\n").error()),
            "options.preset_column_widths[1]");
  EXPECT_EQ(testing::report_path(read_inner_config("[windows.\"My App\"]\ntitle = 1\n").error()),
            "windows.\"My App\".title");
}

TEST(ConfigReader, SyntaxFaultsCarryTheTomlReadersMessage) {
  const auto report = read_inner_config("a = 1\na = 2\n").error();
  EXPECT_THAT(report, HasSubstr("TOML parse error at line 2"));
  EXPECT_THAT(report, HasSubstr("cannot redefine existing integer 'a'"));
  EXPECT_THAT(read_inner_config("[options\n").error(), HasSubstr("TOML parse error at line 1"));
}

TEST(ConfigReader, OrderOfTheFileDoesNotChangeTheRecord) {
  const auto a = read_ok("[windows.b]\ntitle = \"b\"\norder = 2\n[windows.a]\ntitle = \"a\"\norder = 1\n");
  const auto b = read_ok("[windows.a]\ntitle = \"a\"\norder = 1\n[windows.b]\ntitle = \"b\"\norder = 2\n");
  std::vector<std::string> names_a;
  std::vector<std::string> names_b;
  for (const auto& [name, rule] : *a.windows) names_a.push_back(name);
  for (const auto& [name, rule] : *b.windows) names_b.push_back(name);
  EXPECT_EQ(names_a, names_b);
}

}  // namespace
}  // namespace lumvik::config
