// The configuration record and its reader: absent tables, kinds and ranges, the array
// and date forms of tables, single words, and the failure report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/config/read_config.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace reader_test {

using ::testing::HasSubstr;
using testing::read_failure;
using testing::read_ok;

// Runs TOML texts through read_inner_config and checks either the record or the report. read_ok
// hands over the record of a text that must read; read_failure expects a refusal and cuts the
// message line from its report, while a few cases compare position, source line and key path as
// well. Two rules run through the cases: a table the file does not mention stays absent in the
// record, distinct from an empty one, and the order of the file decides both which fault is
// reported and how bindings and rules are listed.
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
  // The unknown keys hold a number, a table, a string and an array, and in two tables they stand
  // before a known key. The skip must therefore neither check their kind nor end the table.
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
  // One policy in three spellings: the bare word, and a table with the word as its only key
  // holding an empty table or an empty array.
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
  // Values are assigned by position. Surplus elements are dropped, as the fifth one below; too few
  // are refused, as the message cases show.
  const auto padding = read_ok("padding = [1, 2, 3, 4]\n").padding;
  EXPECT_EQ(padding, (PaddingOptions{1, 2, 3, 4}));
  EXPECT_EQ(read_ok("padding = [1, 2, 3, 4, 5]\n").padding, (PaddingOptions{1, 2, 3, 4}));
  EXPECT_EQ(read_ok("overview = [0, 1.5]\n").overview, (OverviewOptions{0, 1.5}));
}

TEST(ConfigReader, DateInPlaceOfATableReadsAsAnEmptyTable) {
  // The optional holds a value here: a date makes the table present with nothing set, which
  // differs from leaving it out.
  EXPECT_EQ(read_ok("restore = 1979-05-27\n").restore, RestoreOptions{});
  EXPECT_EQ(read_ok("padding = 07:32:00\n").padding, PaddingOptions{});
  EXPECT_TRUE(read_ok("bindings = 1979-05-27T07:32:00Z\n").bindings.empty());
}

TEST(ConfigReader, Messages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The rows fix the wording for each kind of fault. Floats are shown without an exponent, so 1e20
  // prints all its digits and -1.5e-7 becomes -0.00000015; a date is reported as a map. 4294967296
  // is 2^32, one above the u32 limit. For missing_windows the number of keys is checked before
  // their names, so the pair with keep complains about the count. A binding that is a string but
  // not a valid key combination gets the same message as one of the wrong kind. 1e400 is beyond
  // the largest double, about 1.8e308.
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

// In sorted order enabled comes before startup_grace_ms, so the first text is the one that tells
// file order from key order; the second swaps the lines to show that neither key is favoured.
TEST(ConfigReader, FirstFailureInFileOrderWins) {
  // toml++ keeps keys sorted; the reader must still report the first fault of the file.
  EXPECT_EQ(read_failure("[restore]\nstartup_grace_ms = -1\nenabled = 1\n"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_failure("[restore]\nenabled = 1\nstartup_grace_ms = -1\n"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_failure("[swipe]\nsensitivity = \"x\"\n[padding]\ntop = -1\n"),
            "invalid type: string \"x\", expected f64");
  EXPECT_EQ(read_failure("[bindings]\nz = 1\na = 2\n"), "data did not match any variant of untagged enum OneOrMore");
  // Both bindings fail with the same message, so only the path shows that z was reported.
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
  // Wording after the position comes from toml++, so the checks match pieces of the report and not
  // the whole.
  const auto report = read_inner_config("a = 1\na = 2\n").error();
  EXPECT_THAT(report, HasSubstr("TOML parse error at line 2"));
  EXPECT_THAT(report, HasSubstr("cannot redefine existing integer 'a'"));
  EXPECT_THAT(read_inner_config("[options\n").error(), HasSubstr("TOML parse error at line 1"));
}

// Keys of very many parts and deep nesting would exhaust the TOML reader's stack; they are
// refused before it reads, in the usual form of a report.
TEST(ConfigReader, DeepKeysAndNestingAreRefusedBeforeReading) {
  const auto key = [](std::size_t parts) {
    std::string k = "a";
    for (std::size_t i = 1; i < parts; ++i) k += ".a";
    return k;
  };
  const auto report = read_inner_config("# deep\n[" + key(32000) + "]\n").error();
  // The faulty line is about 64000 characters long, so only its start is compared and a failure
  // prints 200 characters.
  EXPECT_TRUE(report.starts_with("TOML parse error at line 2, column 1\n  |\n2 | [a.a.a")) << report.substr(0, 200);
  EXPECT_EQ(testing::report_message(report), "a key of more than 128 dotted parts");

  // Neither the braces nor a single key breaks a limit here: 200 braces stay under 256 and 20
  // parts under 128. Together they do, since each dotted part adds a level as well: 200 times 20
  // is already 4000.
  const auto nested_inline = [&] {
    std::string text = "x = ";
    for (int i = 0; i < 200; ++i) text += "{ " + key(20) + " = ";
    return text + "1" + std::string(200, '}') + "\n";
  };
  // Leading characters count for the column: two spaces put the key in column 3, and "x = { " puts
  // it in column 7. In the last row the header's parts count towards the depth of its values: 128
  // and 127 make 255, and the brackets take it past 256.
  const struct {
    std::string text;
    std::string position;
    std::string message;
  } refused[] = {
      {"[options]\n  " + key(129) + " = 1\n", "line 2, column 3", "a key of more than 128 dotted parts"},
      {"x = { " + key(32000) + " = 1 }\n", "line 1, column 7", "a key of more than 128 dotted parts"},
      {"[[" + key(200) + "]]\n", "line 1, column 1", "a key of more than 128 dotted parts"},
      {nested_inline(), "line 1, column ", "tables and arrays nested more than 256 levels deep"},
      {"[" + key(128) + "]\n" + key(127) + " = [[{ a = 1 }]]\n", "line 2, column ",
       "tables and arrays nested more than 256 levels deep"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    const auto failure = read_inner_config(c.text);
    ASSERT_FALSE(failure.has_value());
    EXPECT_THAT(failure.error(), HasSubstr("TOML parse error at " + c.position));
    EXPECT_EQ(testing::report_message(failure.error()), c.message);
  }

  // Up to the limits, and texts inside strings and comments, read as usual.
  read_ok("[" + key(128) + "]\n" + key(128) + " = 1\n");
  // Dots and brackets count only as syntax. A scan that did not skip strings, multi-line strings
  // and comments would refuse this text and the next.
  read_ok("a = \"" + key(1000) + "\"\nb = '" + key(1000) + "'\n");
  read_ok("a = \"\"\"\n[[[{{{\n\"\"\"\nb = '''\n" + key(1000) + "'''\n[options] # [" + key(1000) + "\n");
  read_ok("x = [\n  [1, 2], # comment {\n  [3],\n]\ny = { a.b = 1, c = [ { d = 2 } ] }\nz = 1979-05-27 07:32:00\n");

  // The file loads no more than any other faulty file, and the next good one loads.
  const auto loaded = InnerConfig::parse_config_with_virtual_keys("[" + key(32000) + "]\n", testing::no_keymap());
  ASSERT_FALSE(loaded.has_value());
  // A refused text is an ordinary Generic error to the loader, and the keyboard layout is not
  // asked for.
  EXPECT_EQ(loaded.error().kind(), Error::Kind::Generic);
  EXPECT_TRUE(InnerConfig::parse_config_with_virtual_keys("[options]\n", testing::no_keymap()).has_value());
}

TEST(ConfigReader, RulesAndBindingsKeepTheOrderOfTheFile) {
  using V = std::vector<std::string>;
  const auto names = [](const auto& map) {
    V found;
    for (const auto& [name, value] : map) found.push_back(name);
    return found;
  };
  // Neither list is sorted: by name the bindings would start with quit and the rules with a.
  const auto config = read_ok(
      "[bindings]\nwindow_focus_west = \"alt-h\"\nquit = \"cmd-q\"\nwindow_focus_east = \"alt-l\"\n"
      "[windows.b]\ntitle = \"b\"\n[windows.c]\ntitle = \"c\"\n[windows.a]\ntitle = \"a\"\n");
  EXPECT_EQ(names(config.bindings), (V{"window_focus_west", "quit", "window_focus_east"}));
  EXPECT_EQ(names(*config.windows), (V{"b", "c", "a"}));
  // Inline tables and tables written with dotted keys count where they stand too.
  EXPECT_EQ(names(*read_ok("[windows]\nz = { title = \"z\" }\ny.title = \"y\"\nx = { title = \"x\" }\n").windows),
            (V{"z", "y", "x"}));
  // windows is begun by a dotted key and continued by a header; the order still follows the file.
  EXPECT_EQ(names(*read_ok("windows.q.title = \"q\"\n[windows.p]\ntitle = \"p\"\n").windows), (V{"q", "p"}));
}

}  // namespace reader_test
}  // namespace
}  // namespace lumvik::config
