// The saved session's JSON form: the file's exact layout, what the reader accepts and refuses
// (with its messages), and random snapshots that survive writing and reading.
#include "src/persist/state_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/ecs/setups.h"

namespace lumvik::persist {
namespace {
namespace state_json_test {

// Holds the saved session's JSON form in place from both sides: the text the writer produces and
// the texts the reader takes or refuses. Most tests build a LumvikState, write it with
// lumvik_state_text, read it with parse_lumvik_state and compare the two states. window and
// example supply small fixed snapshots, read_error turns a refusal into its message, and
// RandomState draws snapshots from a seeded engine for the round-trip test. The last test puts
// snapshots inside a map of setups, where indentation, key order and repeated keys matter too.
SavedWindow window(WindowId id, std::optional<double> ratio = std::nullopt, std::string title = "") {
  return SavedWindow{id, 501, {0, 123}, "", std::move(title), "", "AXWindow", "AXStandardWindow", ratio};
}

// The one-line example of the format: one display, one workspace, one strip, one window.
LumvikState example() {
  LumvikState state;
  state.version = 3;
  state.timestamp = 0;
  state.active_display_id = 1;
  state.displays = {SavedDisplay{1, {0, 0, 800, 600}, true, {5}, std::nullopt}};
  state.workspaces = {SavedWorkspace{5, 1, 0, {SavedStrip{0, {SavedColumn{SavedColumn::Single{window(120, 0.5)}}}}}}};
  return state;
}

// Holds the same data as example() but serves only as reader input, showing that layout does not
// matter to the reader; the writer is held to kExampleFile.
constexpr std::string_view kExampleLine =
    R"({"version": 3, "timestamp": 0, "active_display_id": 1, "displays": [{"display_id": 1, "bounds": {"min_x": 0, "min_y": 0, "max_x": 800, "max_y": 600}, "active": true, "workspace_ids": [5]}], "workspaces": [{"workspace_id": 5, "display_id": 1, "active_virtual_index": 0, "strips": [{"virtual_index": 0, "columns": [{"Single": {"window_id": 120, "pid": 501, "psn": {"high": 0, "low": 123}, "bundle_id": "", "title": "", "identifier": "", "role": "AXWindow", "subrole": "AXStandardWindow", "width_ratio": 0.5}}]}]}]})";

// Two spaces per level and no newline after the last brace. The display has no uuid, so its key is
// missing, while width_ratio is set and therefore shown.
constexpr std::string_view kExampleFile = R"({
  "version": 3,
  "timestamp": 0,
  "active_display_id": 1,
  "displays": [
    {
      "display_id": 1,
      "bounds": {
        "min_x": 0,
        "min_y": 0,
        "max_x": 800,
        "max_y": 600
      },
      "active": true,
      "workspace_ids": [
        5
      ]
    }
  ],
  "workspaces": [
    {
      "workspace_id": 5,
      "display_id": 1,
      "active_virtual_index": 0,
      "strips": [
        {
          "virtual_index": 0,
          "columns": [
            {
              "Single": {
                "window_id": 120,
                "pid": 501,
                "psn": {
                  "high": 0,
                  "low": 123
                },
                "bundle_id": "",
                "title": "",
                "identifier": "",
                "role": "AXWindow",
                "subrole": "AXStandardWindow",
                "width_ratio": 0.5
              }
            }
          ]
        }
      ]
    }
  ]
})";

// An accepted text gives "read", which begins with none of the expected messages, so a case that
// wrongly parses fails the comparison instead of touching a missing error.
std::string read_error(std::string_view text) {
  auto state = parse_lumvik_state(text);
  return state ? "read" : state.error().text();
}

TEST(StateJson, TheExampleIsWrittenInTheFilesLayoutAndReadsBackEqual) {
  const std::string text = lumvik_state_text(example());
  EXPECT_EQ(text, kExampleFile);
  // The text ends without a newline, so 49 newlines make 50 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 50);
  EXPECT_EQ(text.size(), 968U);
  EXPECT_EQ(parse_lumvik_state(text), example());
  EXPECT_EQ(parse_lumvik_state(kExampleLine), example());
}

TEST(StateJson, AbsentValuesAndTheShownWindowOfAStack) {
  LumvikState state;
  // The first display has negative coordinates, no workspaces and no uuid; the second has a uuid.
  // Together they show a list written empty and a key both left out and present.
  state.displays = {SavedDisplay{2, {-1512, -982, 0, 0}, false, {}, std::nullopt},
                    SavedDisplay{3, {0, 0, 10, 10}, false, {7, 8}, "37D8832A-2D66-02CA-B9F7-8F30A301B230"}};
  const SavedStackCell a{SavedStackCell::Single{window(-7, std::nullopt, "A")}};
  const SavedStackCell bc{SavedStackCell::Tabs{{window(8), window(9)}}};
  // The two columns hold the same rows and differ only in the shown window: none in the first,
  // window 9 in the second. Both optional ids of the workspace are absent, and the second strip
  // has no columns.
  state.workspaces = {SavedWorkspace{7, std::nullopt, std::nullopt,
                                     {SavedStrip{0, {SavedColumn{SavedColumn::Stack{{a, bc}, std::nullopt}},
                                                     SavedColumn{SavedColumn::Stack{{a, bc}, window(9)}}}},
                                      SavedStrip{1, {}}}}};
  const std::string text = lumvik_state_text(state);
  // uuid and width_ratio are left out when absent; every other absent value is null.
  EXPECT_EQ(text.find("width_ratio"), std::string::npos);
  EXPECT_NE(text.find("\"uuid\": \"37D8832A-2D66-02CA-B9F7-8F30A301B230\""), std::string::npos);
  // First and last occurrence are the same, so the key appears once although there are two
  // displays; the line above has already shown that it exists.
  EXPECT_EQ(text.find("\"uuid\""), text.rfind("\"uuid\""));
  EXPECT_NE(text.find("\"active_display_id\": null"), std::string::npos);
  // The line break and six spaces are part of the match, so this also fixes the order of the two
  // fields and their depth.
  EXPECT_NE(text.find("\"display_id\": null,\n      \"active_virtual_index\": null"), std::string::npos);
  EXPECT_NE(text.find("\"columns\": []"), std::string::npos);
  EXPECT_NE(text.find("\"workspace_ids\": []"), std::string::npos);
  EXPECT_NE(text.find("\"min_x\": -1512"), std::string::npos);
  EXPECT_NE(text.find("\"window_id\": -7"), std::string::npos);
  EXPECT_EQ(parse_lumvik_state(text), state);

  // A stack not in tabbed display: {"Stack": [[{"Single": A}, {"Tabs": [B, C]}], null]}.
  auto compact = nlohmann::json::parse(text)["workspaces"][0]["strips"][0]["columns"][0];
  // A stack is a pair of rows and shown window, and the second place is filled with null when no
  // window is shown. Leaving it out would make the reader refuse the file for its length.
  EXPECT_EQ(compact["Stack"].size(), 2U);
  EXPECT_TRUE(compact["Stack"][0][0].contains("Single"));
  EXPECT_EQ(compact["Stack"][0][1]["Tabs"].size(), 2U);
  EXPECT_TRUE(compact["Stack"][1].is_null());
}

TEST(StateJson, WidthRatiosInTheFilesFloatForm) {
  struct Case {
    double ratio;
    std::string_view text;
    std::optional<double> read_back;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Plain decimals are used for 0.00001 and 1e15, and exponents for 1e-6 and 1e16. A whole number
  // in plain form gets ".0", and a positive exponent gets a plus sign. NaN and both infinities
  // become null, so they read back as no ratio at all.
  const Case cases[] = {
      {0.5, "0.5", 0.5},           {1.0, "1.0", 1.0},
      {1.0 / 3, "0.3333333333333333", 1.0 / 3},
      {0.00001, "0.00001", 0.00001}, {1e-6, "1e-6", 1e-6},
      {2.5e-7, "2.5e-7", 2.5e-7},  {1e15, "1000000000000000.0", 1e15},
      {1e16, "1e+16", 1e16},       {-0.0, "-0.0", -0.0},
      {-1.5e300, "-1.5e+300", -1.5e300}, {nan, "null", std::nullopt},
      {inf, "null", std::nullopt}, {-inf, "null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(state_float_text(c.ratio), c.text);
    LumvikState state;
    state.workspaces = {SavedWorkspace{1, 1, 0, {SavedStrip{0, {SavedColumn{SavedColumn::Single{window(1, c.ratio)}}}}}}};
    const std::string text = lumvik_state_text(state);
    // width_ratio is the last field of a window, so a newline follows it directly. Including it in
    // the match keeps a longer number that merely begins with the expected digits from passing.
    EXPECT_NE(text.find(fmt::format("\"width_ratio\": {}\n", c.text)), std::string::npos);
    auto read = parse_lumvik_state(text);
    ASSERT_TRUE(read) << read.error().text();
    const auto& saved = std::get<SavedColumn::Single>(read->workspaces[0].strips[0].columns[0].value).window;
    EXPECT_EQ(saved.width_ratio.has_value(), c.read_back.has_value());
    if (saved.width_ratio && c.read_back) {
      EXPECT_EQ(*saved.width_ratio, *c.read_back);
      // -0.0 compares equal to 0.0, so the sign has to be checked separately.
      EXPECT_EQ(std::signbit(*saved.width_ratio), std::signbit(*c.read_back));
    }
  }
}

TEST(StateJson, TheReaderAcceptsTheFormsAndDefaults) {
  const std::string window_object =
      R"({"window_id": 1, "pid": 2, "psn": {"high": 3, "low": 4}, "bundle_id": "b", "title": "t", "identifier": "i", "role": "r", "subrole": "s"})";
  const SavedWindow expected_window{1, 2, {3, 4}, "b", "t", "i", "r", "s", std::nullopt};

  // The array form of every record, defaults included.
  auto arrays = parse_lumvik_state(R"([3, 9, 1, [[1, [0, 0, 10, 10], true, [5]]],
    [[5, null, null, [[0, [{"Single": [1, 2, [3, 4], "b", "t", "i", "r", "s"]}]]]]]])");
  // The display array stops before uuid and the window array before width_ratio; both trailing
  // values read as absent. The nested rectangle and psn are arrays as well.
  ASSERT_TRUE(arrays) << arrays.error().text();
  EXPECT_EQ(arrays->timestamp, 9U);
  EXPECT_EQ(arrays->displays[0], (SavedDisplay{1, {0, 0, 10, 10}, true, {5}, std::nullopt}));
  EXPECT_EQ(arrays->workspaces[0].strips[0].columns[0], SavedColumn{SavedColumn::Single{expected_window}});

  // A default LumvikState therefore has version 3, timestamp 0, no active display and empty lists.
  EXPECT_EQ(parse_lumvik_state("[3, 0, null, [], []]"), LumvikState{});
  // The array form needs all five places, even though the object form may leave displays out.
  // Column 12 is the closing bracket, where the reader finds the array too short.
  EXPECT_EQ(parse_lumvik_state("[3, 0, null]").error().text(),
            "invalid length 3, expected struct LumvikState with 5 elements at line 1 column 12");

  // Object form: no displays key, null optionals, a null width ratio, keys in any order.
  auto objects = parse_lumvik_state(R"( {"workspaces": [{"strips": [], "workspace_id": 4, "display_id": null}],
    "timestamp": 1, "version": 3} )");
  ASSERT_TRUE(objects) << objects.error().text();
  // display_id is null and active_virtual_index is missing, and both come out absent. The missing
  // displays key gives an empty list.
  EXPECT_EQ(*objects, (LumvikState{3, 1, std::nullopt, {}, {SavedWorkspace{4, std::nullopt, std::nullopt, {}}}}));
  auto null_ratio = parse_lumvik_state(
      R"({"version": 3, "timestamp": 0, "workspaces": [{"workspace_id": 1, "strips": [{"virtual_index": 0, "columns": [{"Fullscreen": )" +
      window_object.substr(0, window_object.size() - 1) + R"(, "width_ratio": null}}]}]}]})");
  // window_object is cut before its closing brace so that one more key fits inside the same
  // object. The null ratio must give the same window as no ratio key.
  ASSERT_TRUE(null_ratio) << null_ratio.error().text();
  EXPECT_EQ(null_ratio->workspaces[0].strips[0].columns[0], SavedColumn{SavedColumn::Fullscreen{expected_window}});

  // Keys that name no field are skipped at every depth, whatever they hold.
  const std::string skipped = R"({"extra": {"deep": [1, {"x": null}]}, "version": 3, "timestamp": 0, "displays": [
      {"display_id": 1, "bounds": {"min_x": 0, "min_y": 0, "max_x": 1, "max_y": 1, "z": "?"}, "active": false,
       "workspace_ids": [], "colour": 7}],
    "workspaces": [{"workspace_id": 1, "strips": [{"virtual_index": 0, "note": [], "columns": [{"Tabs": [)" +
                              window_object.substr(0, window_object.size() - 1) +
                              R"(, "frame": {"x": 1}, "psn_old": [1]}]}]}], "more": true}], "last": 1.5})";
  auto read = parse_lumvik_state(skipped);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->workspaces[0].strips[0].columns[0], SavedColumn{SavedColumn::Tabs{{expected_window}}});
}

TEST(StateJson, TheReaderRefusesWithItsMessages) {
  // head opens everything down to the columns list and tail closes it again, so a case between
  // them spells out just the contents of that list.
  const std::string head = R"({"version": 3, "timestamp": 0, "workspaces": [{"workspace_id": 1, "strips": [{"virtual_index": 0, "columns": [)";
  const std::string tail = "]}]}]}";
  // Leaves width_ratio out and ends in a brace, so a case can cut the last character and append a
  // repeated or badly typed field.
  const std::string w = R"({"window_id": 1, "pid": 2, "psn": [3, 4], "bundle_id": "", "title": "", "identifier": "", "role": "", "subrole": ""})";
  struct Case {
    std::string text;
    std::string message;  // the start of the message
  };
  // Range cases sit one past the limit: 4294967296 for u32 and 2147483648 for i32. A number with
  // an exponent counts as floating point even when whole, so 1e2 is refused as 100.0. An array
  // that is too short reports its length, while one that is too long reports trailing characters.
  // The 130 nested brackets stand under an unknown key, so skipped values count towards the
  // nesting limit too.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object"},
      {"[3, 0, null, []]", "invalid length 4, expected struct LumvikState with 5 elements at line 1 column 16"},
      {R"({"version": 3, "timestamp": 0, "displays": null, "workspaces": []})",
       "invalid type: null, expected a sequence"},
      {R"({"version": 3, "version": 3, "timestamp": 0, "workspaces": []})", "duplicate field `version`"},
      {R"({"version": 3, "timestamp": 0, "workspaces": []} {})", "trailing characters"},
      {R"({"version": 3, "timestamp": 0, "workspaces": []}x)", "trailing characters"},
      {R"({"version": 3, "timestamp": 0})", "missing field `workspaces`"},
      {R"({"version": 3, "timestamp": 0, "workspaces": [], "active_display_id": -1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296, "timestamp": 0, "workspaces": []})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 3, "timestamp": 1.5, "workspaces": []})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"version": 3, "timestamp": 1e2, "workspaces": []})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"version": "3", "timestamp": 0, "workspaces": []})", R"(invalid type: string "3", expected u32)"},
      {R"({"version": 3, "timestamp": 0, "workspaces": [], "displays": [[1, [0, 0, 1, 1], "yes", []]]})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"version": 3, "timestamp": 0, "workspaces": [], "displays": [[1, [0, 0, 1, 2147483648], true, []]]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"version": 3, "timestamp": 0, "workspaces": [], "displays": [[1, [0, 0, 1], true, []]]})",
       "invalid length 3, expected struct SavedRect with 4 elements"},
      {R"({"version": 3, "timestamp": 0, "workspaces": [[1, 2, 3, [], 5]]})", "trailing characters"},
      {R"({"version": 3, "timestamp": 0, "workspaces": [true]})", "invalid type: boolean `true`, expected struct SavedWorkspace"},
      {head + R"("Single")" + tail, "invalid type: unit variant, expected newtype variant"},
      {head + R"("Stack")" + tail, "invalid type: unit variant, expected tuple variant"},
      {head + R"("Double")" + tail, "unknown variant `Double`, expected one of `Single`, `Stack`, `Tabs`, `Fullscreen`"},
      {head + "{\"Single\": " + w + ", \"Tabs\": []}" + tail, "expected value"},
      {head + "{}" + tail, "expected value"},
      {head + "7" + tail, "expected value"},
      {head + R"({"Stack": [[]]})" + tail,
       "invalid length 1, expected tuple variant SavedColumn::Stack with 2 elements"},
      {head + R"({"Stack": [[], null, null]})" + tail, "trailing characters"},
      {head + R"({"Stack": {}})" + tail, "invalid type: map, expected tuple variant SavedColumn::Stack"},
      {head + R"({"Stack": [[{"Stack": []}], null]})" + tail, "unknown variant `Stack`, expected `Single` or `Tabs`"},
      {head + R"({"Tabs": null})" + tail, "invalid type: null, expected a sequence"},
      {head + "{\"Single\": " + w.substr(0, w.size() - 1) + ", \"pid\": 3}}" + tail, "duplicate field `pid`"},
      {head + R"({"Single": {"window_id": 2147483648}})" + tail, "invalid value: integer `2147483648`, expected i32"},
      {head + R"({"Single": {"window_id": 1}})" + tail, "missing field `pid`"},
      {head + "{\"Single\": " + w.substr(0, w.size() - 1) + ", \"width_ratio\": \"half\"}}" + tail,
       R"(invalid type: string "half", expected f64)"},
      {R"({"version": 3, "timestamp": 0, "workspaces": [], "x": )" + std::string(130, '[') + std::string(130, ']') + "}",
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = read_error(c.text);
    // Compares just the beginning, because the position follows the message; the next check
    // requires that a position is there.
    EXPECT_TRUE(error.starts_with(c.message)) << error;
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  }
}

// Random snapshots, with negative numbers and titles full of characters to escape.
class RandomState {
 public:
  // All draws come from this one engine, so a seed fixes the whole run for a given standard
  // library. Adding or reordering a draw changes the snapshots that follow it.
  explicit RandomState(unsigned seed) : random_(seed) {}

  LumvikState state() {
    LumvikState s;
    // Any version will do, since parse_lumvik_state returns the number without comparing it with
    // the program's own.
    s.version = pick<std::uint32_t>();
    s.timestamp = pick<std::uint64_t>();
    if (coin()) s.active_display_id = pick<std::uint32_t>();
    // The count is drawn once, when the loop starts, and is 0, 1 or 2, so empty lists turn up
    // regularly.
    for (int i = below(3); i > 0; --i) {
      SavedDisplay d{pick<std::uint32_t>(), rect(), coin(), {}, std::nullopt};
      for (int j = below(3); j > 0; --j) d.workspace_ids.push_back(pick<std::uint64_t>());
      if (coin()) d.uuid = text();
      s.displays.push_back(std::move(d));
    }
    for (int i = below(3); i > 0; --i) {
      SavedWorkspace w{pick<std::uint64_t>(), std::nullopt, std::nullopt, {}};
      if (coin()) w.display_id = pick<std::uint32_t>();
      if (coin()) w.active_virtual_index = pick<std::uint32_t>();
      for (int j = below(3); j > 0; --j) {
        SavedStrip strip{pick<std::uint32_t>(), {}};
        for (int k = below(4); k > 0; --k) strip.columns.push_back(column());
        w.strips.push_back(std::move(strip));
      }
      s.workspaces.push_back(std::move(w));
    }
    return s;
  }

 private:
  template <class T>
  T pick() {
    // Both ends are included, so the extreme values of the type can occur. T must be an integer
    // type the standard distribution supports, which excludes the character types.
    return std::uniform_int_distribution<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max())(random_);
  }
  bool coin() { return below(2) == 0; }
  // Gives 0 to n - 1, so n must be at least 1; with 0 the upper bound would fall below the lower
  // one, which the distribution does not allow.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // The four edges are drawn independently, so a maximum may be smaller than its minimum. Writing
  // and reading must keep such a rectangle as it is.
  SavedRect rect() { return {pick<std::int32_t>(), pick<std::int32_t>(), pick<std::int32_t>(), pick<std::int32_t>()}; }

  std::string text() {
    // Multi-byte characters are whole pieces, so any joined text stays valid UTF-8. The others are
    // quotes, backslashes and control characters that need escaping, and brackets that must not be
    // taken for structure inside a string.
    static constexpr std::string_view kPieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\r", "\t", "\b", "\f",
                                                   "\x01", "\x1f", "/", "é", "😀", "日本", "\x7f", "{}", "[]"};
    std::string out;
    for (int i = below(8); i > 0; --i) out += kPieces[static_cast<std::size_t>(below(static_cast<int>(std::size(kPieces))))];
    return out;
  }

  // NaN and infinity must not come out of here: they are written as null and read back as absent,
  // so the snapshots would no longer be equal.
  std::optional<double> ratio() {
    switch (below(4)) {
      case 0: return std::nullopt;
      case 1: return std::uniform_real_distribution<double>(0, 2)(random_);
      // Scales by a power of two from -100 to 99, which brings in very small and very large
      // magnitudes and so the exponent form of the text.
      case 2: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random_), below(200) - 100);
      default: {
        // Any mantissa and sign, between 1 and 2 in magnitude.
        const std::uint64_t bits = (pick<std::uint64_t>() & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{0x3ff} << 52);
        // The masks replace the eleven exponent bits with 0x3ff and leave the sign and 52 mantissa
        // bits random. With a zero mantissa and the sign set, this is -1.0. The value is finite
        // whatever was drawn, and a full mantissa tests that the written digits are enough to
        // restore it exactly.
        return std::bit_cast<double>(bits);
      }
    }
  }

  SavedWindow window() {
    return SavedWindow{pick<std::int32_t>(), pick<std::int32_t>(), {pick<std::uint32_t>(), pick<std::uint32_t>()},
                       text(), text(), text(), text(), text(), ratio()};
  }
  // May return an empty list, so tabs without any window also have to survive the round trip.
  std::vector<SavedWindow> windows() {
    std::vector<SavedWindow> out;
    for (int i = below(3); i > 0; --i) out.push_back(window());
    return out;
  }

  SavedColumn column() {
    switch (below(4)) {
      case 0: return SavedColumn{SavedColumn::Single{window()}};
      case 1: return SavedColumn{SavedColumn::Tabs{windows()}};
      case 2: return SavedColumn{SavedColumn::Fullscreen{window()}};
      default: {
        SavedColumn::Stack stack;
        // Rows may be empty, and each is either a single window or tabs. A stack inside a stack is
        // not drawn, since the reader refuses one there.
        for (int i = below(3); i > 0; --i) {
          if (coin()) {
            stack.rows.push_back(SavedStackCell{SavedStackCell::Single{window()}});
          } else {
            stack.rows.push_back(SavedStackCell{SavedStackCell::Tabs{windows()}});
          }
        }
        // This is a new window, not one of the rows, so the round trip also shows that the reader
        // does not require the shown window to be among them.
        if (coin()) stack.shown = window();
        return SavedColumn{std::move(stack)};
      }
    }
  }

  std::mt19937_64 random_;
};

TEST(StateJson, RandomSnapshotsSurviveWritingAndReading) {
  // The fixed seed makes a failure repeatable, and the failing text is printed with it.
  RandomState random(29);
  for (int i = 0; i < 300; ++i) {
    const LumvikState state = random.state();
    const std::string text = lumvik_state_text(state);
    auto read = parse_lumvik_state(text);
    ASSERT_TRUE(read) << read.error().text() << "\n" << text;
    ASSERT_EQ(*read, state) << text;
  }
}

TEST(StateJson, SetupsMapsAndSnapshotsNestedInAnotherFile) {
  // Written inside another object, the snapshot keeps the depth it stands at.
  const auto setups_text = [](const SetupsMap& setups) { return setups_file_text(setups); };
  EXPECT_EQ(setups_text({}), "{\n  \"setups\": {}\n}");
  const std::string nested = setups_text({{"A+B", example()}});
  // The snapshot's fields stand six spaces deep here instead of two, because the setups object and
  // the key each add a level.
  EXPECT_NE(nested.find("  \"setups\": {\n    \"A+B\": {\n      \"version\": 3,"), std::string::npos);
  EXPECT_TRUE(nested.ends_with("      ]\n    }\n  }\n}"));

  const auto read_setups = [](std::string_view text) -> std::expected<SetupsMap, std::string> {
    auto document = util::read_json_text(text, util::kFileNestingLimit);
    if (!document) return std::unexpected(document.error().text());
    const auto& root = document->root();
    // A root without a "setups" key is itself taken as the map, so the texts below can be bare
    // maps. Parsing and conversion failures both come back as message text.
    auto map = deserialize_setups_map(*document, root.is_object() && root.contains("setups") ? root["setups"] : root);
    if (!map) return std::unexpected(map.error().text());
    return *map;
  };
  EXPECT_EQ(read_setups(nested), (SetupsMap{{"A+B", example()}}));

  // Keys in byte order, taken whole with escapes decoded; the later of two equal keys wins;
  // versions are not looked at.
  auto later = example();
  // Version and timestamp both differ from example(), so the comparison below can tell which of
  // the two equal keys was kept.
  later.version = 7;
  later.timestamp = 2;
  const std::string two = R"({"b\u0041": )" + lumvik_state_text(example()) + R"(, "Ä": [3, 0, null, [], []], "b\u0041": )" +
                          lumvik_state_text(later) + "}";
  auto map = read_setups(two);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 2U);
  EXPECT_EQ(map->begin()->first, "bA");
  EXPECT_EQ(map->begin()->second, later);
  // In UTF-8 this key begins with byte 0xC3, which is above the 0x62 of "b", so it comes second.
  EXPECT_EQ(std::next(map->begin())->first, "Ä");

  EXPECT_TRUE(read_setups("[]").error().starts_with("invalid type: sequence, expected a map at line 1 column 2"));
  // One incomplete snapshot makes the whole map fail; it is not dropped while the others are kept.
  EXPECT_TRUE(read_setups(R"({"k": {"version": 3}})").error().starts_with("missing field `timestamp`"));
}

}  // namespace state_json_test
}  // namespace
}  // namespace lumvik::persist
