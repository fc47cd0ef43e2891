/*
 * Feeds word lists to parse_command_words and compares what comes back with the exact text
 * expected. outcome_of reduces an answer to a success flag and one string, either the command's
 * diagnostic text or the error message. Most inputs stand in a table as plain lines, which split
 * turns into words and a single test walks through. Words that such a line cannot hold, being
 * empty or having blanks inside, are passed as ready-made lists by the smaller tests. The last
 * test compares the parsed command itself. The tests share no changing state, so their order is
 * free.
 */
#include "src/types/argv.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/types/message_text.h"

namespace {
namespace argv_test {

using namespace lumvik;

// One result, success or refusal, in a form that prints well when a comparison fails. The flag is
// kept beside the text because text alone would not tell a refusal from a command whose diagnostic
// text reads the same.
struct Outcome {
  bool ok = false;
  std::string text;  // the command's diagnostic text, or the error text
};

// This and error() are shorthands for both sides of the comparison. They set the flag themselves,
// so a table row cannot pair an error message with success by mistake.
Outcome command(std::string text) { return {true, std::move(text)}; }
Outcome error(std::string text) { return {false, std::move(text)}; }

// Breaks a table line at whitespace. A run of blanks counts as one separator and an empty line
// gives no words at all, so "" reaches the parser as an empty list. Words that are empty or hold a
// blank cannot come out of here; tests that need them build the list themselves.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  // The read fails once nothing but blanks is left, and that failure ends the loop.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs the parser and reduces its answer to an Outcome. A parsed command becomes its debug text,
// so a row checks the nested type and its arguments in one string: "window focus 3" has to give
// "Window(Focus(Nth(2)))".
Outcome outcome_of(const std::vector<std::string>& words) {
  const auto parsed = parse_command_words(words);
  return parsed ? command(debug_string(*parsed)) : error(parsed.error());
}

// Window and virtual workspace numbers are typed from 1 and stored from 0: "window focus 3" gives
// Nth(2) and "window virtualnum 1000" gives VirtualNumber(999). Desktop numbers are stored as
// typed, so "desktop focus 2" gives number 2. All three kinds refuse 0 with a message that numbers
// start at 1; for the first two, taking 1 from an unsigned 0 would wrap to a huge index.
struct Case {
  // Errors about a list quote the words left at the point of refusal, which is not always the
  // whole line: "desktop focus 2 3" reports ["2", "3"], "desktop create x" reports ["create",
  // "x"], and an unknown first word such as "lua 1" shows the complete list.
  const char* words;  // split on blanks
  // The expected texts also pin the number limits. A window number may be 18446744073709551615,
  // the 64-bit maximum, and comes out one lower; one more is no longer read as a number and is
  // refused as a direction. Display ids stop at 4294967295, virtual workspaces at 1000, and a pid
  // may be -2147483648 but not 2147483648.
  Outcome expected;
};

// Every word form, every number rule and every refusal, with the command's diagnostic text or
// the exact message.
const Case kCases[] = {
    // First word.
    {"", error("unhandled command '[]'")},
    {"quit", command("Quit")},
    {"quit now please", command("Quit")},
    {"restart", command("Restart")},
    {"restart 2", command("Restart")},
    {"printstate", command("PrintState")},
    {"printstate x", command("PrintState")},
    {"showmenu", command("MenuBar(true)")},
    {"showmenu x", error(R"(unhandled command '["showmenu", "x"]')")},
    {"hidemenu", command("MenuBar(false)")},
    {"hidemenu now", error(R"(unhandled command '["hidemenu", "now"]')")},
    {"overview", command("Overview")},
    {"overview open", error(R"(unhandled command '["overview", "open"]')")},
    {"Quit", error(R"(unhandled command '["Quit"]')")},
    {"lua 1", error(R"(unhandled command '["lua", "1"]')")},
    {"layout", error(R"(unhandled command '["layout"]')")},

    // Mouse.
    {"mouse nextdisplay", command("Mouse(ToNextDisplay)")},
    {"mouse nextdisplay now", command("Mouse(ToNextDisplay)")},
    {"mouse display 2", command("Mouse(ToDisplay(2))")},
    {"mouse display +4294967295", command("Mouse(ToDisplay(4294967295))")},
    {"mouse display 0", command("Mouse(ToDisplay(0))")},
    {"mouse display 4294967296", error("invalid display id '4294967296'")},
    {"mouse display -1", error("invalid display id '-1'")},
    {"mouse display +", error("invalid display id '+'")},
    {"mouse display", error(R"(invalid mouse command '["display"]')")},
    {"mouse", error("invalid mouse command '[]'")},
    {"mouse jump 2", error(R"(invalid mouse command '["jump", "2"]')")},

    // Window: focus and the direction words.
    {"window focus managed", command("Window(FocusManaged)")},
    {"window focus unmanaged", command("Window(FocusUnmanaged)")},
    {"window focus north", command("Window(Focus(North))")},
    {"window focus south", command("Window(Focus(South))")},
    {"window focus west", command("Window(Focus(West))")},
    {"window focus east", command("Window(Focus(East))")},
    {"window focus first", command("Window(Focus(First))")},
    {"window focus last extra", command("Window(Focus(Last))")},
    {"window focus 3", command("Window(Focus(Nth(2)))")},
    {"window focus +3", command("Window(Focus(Nth(2)))")},
    {"window focus 007", command("Window(Focus(Nth(6)))")},
    {"window focus 18446744073709551615", command("Window(Focus(Nth(18446744073709551614)))")},
    {"window focus 18446744073709551616", error("unhandled direction '18446744073709551616'")},
    {"window focus 0", error("window numbers start at 1")},
    {"window focus +0", error("window numbers start at 1")},
    {"window focus -1", error("unhandled direction '-1'")},
    {"window focus +", error("unhandled direction '+'")},
    {"window focus ++3", error("unhandled direction '++3'")},
    {"window focus East", error("unhandled direction 'East'")},
    {"window focus", error(R"(invalid command '["focus"]')")},
    {"window swap west", command("Window(Swap(West))")},
    {"window swap 2", error("unhandled direction '2'")},
    {"window swap", error(R"(invalid command '["swap"]')")},
    {"window center", command("Window(Center)")},
    {"window center now", command("Window(Center)")},

    // Window: sizes.
    {"window resize", command("Window(Resize(Grow))")},
    {"window resize grow", command("Window(Resize(Grow))")},
    {"window resize shrink", command("Window(Resize(Shrink))")},
    {"window resize x", error("unhandled resize direction 'x'")},
    {"window grow", command("Window(Resize(Grow))")},
    {"window shrink", command("Window(Resize(Shrink))")},
    {"window step", command("Window(ResizeStep(Grow))")},
    {"window step shrink", command("Window(ResizeStep(Shrink))")},
    {"window step Grow", error("unhandled resize direction 'Grow'")},
    {"window vertical", command("Window(ResizeVertical(Grow))")},
    {"window vertical shrink", command("Window(ResizeVertical(Shrink))")},
    {"window vertical resize", command("Window(ResizeVertical(Grow))")},
    {"window vertical resize shrink", command("Window(ResizeVertical(Shrink))")},
    {"window vertical step", command("Window(ResizeVerticalStep(Grow))")},
    {"window vertical step shrink", command("Window(ResizeVerticalStep(Shrink))")},
    {"window vertical x", error("unhandled resize direction 'x'")},
    {"window vertical step x", error("unhandled resize direction 'x'")},
    {"window fullwidth", command("Window(FullWidth)")},

    // Window: displays.
    {"window nextdisplay", command("Window(ToNextDisplay(Follow))")},
    {"window nextdisplaysend", command("Window(ToNextDisplay(Stay))")},
    {"window displaymove 2", command("Window(ToDisplay(2, Follow))")},
    {"window displaysend +2", command("Window(ToDisplay(2, Stay))")},
    {"window displaymove x", error("invalid display id 'x'")},
    {"window displaysend", error(R"(invalid command '["displaysend"]')")},

    // Window: layout.
    {"window equalize", command("Window(Equalize)")},
    {"window balance", command("Window(Balance)")},
    {"window arrange", command("Window(Arrange)")},
    {"window manage", command("Window(Manage)")},
    {"window stack", command("Window(Stack(true))")},
    {"window unstack", command("Window(Stack(false))")},
    {"window consume", command("Window(Consume)")},
    {"window expel", command("Window(Expel)")},
    {"window tabbeddisplay", command("Window(ToggleTabbedDisplay)")},
    {"window snap", command("Window(Snap)")},

    // Window: virtual workspaces.
    {"window virtual 2", command("Window(VirtualNumber(1))")},
    {"window virtual +2", command("Window(VirtualNumber(1))")},
    {"window virtual east", command("Window(Virtual(East))")},
    {"window virtual 0", error("virtual workspace numbers start at 1")},
    {"window virtual -1", error("unhandled direction '-1'")},
    {"window virtual +", error("unhandled direction '+'")},
    {"window virtual 4294967296", error("unhandled direction '4294967296'")},
    {"window virtual", error(R"(invalid command '["virtual"]')")},
    {"window virtualfocus north", command("Window(FocusOrVirtual(North))")},
    {"window virtualfocus 2", error("unhandled direction '2'")},
    {"window virtualnum 3", command("Window(VirtualNumber(2))")},
    {"window virtualnum 1000", command("Window(VirtualNumber(999))")},
    {"window virtualnum 1001", error("virtual workspace numbers go up to 1000")},
    {"window virtualnum 4294967295", error("virtual workspace numbers go up to 1000")},
    {"window virtualmove 1001", error("virtual workspace numbers go up to 1000")},
    {"window virtual 1001", error("virtual workspace numbers go up to 1000")},
    {"window virtualnum 0", error("virtual workspace numbers start at 1")},
    {"window virtualnum east", error("unhandled virtual workspace 'east'")},
    {"window virtualnum 4294967296", error("unhandled virtual workspace '4294967296'")},
    {"window virtualadd", command("Window(VirtualAdd)")},
    {"window virtualmove 2", command("Window(VirtualMoveNumber(1, Follow))")},
    {"window virtualmove last", command("Window(VirtualMove(Last, Follow))")},
    {"window virtualmove 0", error("virtual workspace numbers start at 1")},
    {"window virtualsend 2", command("Window(VirtualMoveNumber(1, Stay))")},
    {"window virtualsend first", command("Window(VirtualMove(First, Stay))")},
    {"window virtualsend up", error("unhandled direction 'up'")},
    {"window virtualmovenum 2", command("Window(VirtualMoveNumber(1, Follow))")},
    {"window virtualsendnum 2", command("Window(VirtualMoveNumber(1, Stay))")},
    {"window virtualsendnum x", error("unhandled virtual workspace 'x'")},
    {"window virtualmovenum", error(R"(invalid command '["virtualmovenum"]')")},

    // Window: floating and the rest.
    {"window raise floating", command("Window(RaiseFloating)")},
    {"window raise", error(R"(invalid command '["raise"]')")},
    {"window raise tiled", error(R"(invalid command '["raise", "tiled"]')")},
    {"window togglefloatlayer", command("Window(ToggleFloatingLayer)")},
    {"window copyrule", command("Window(CopyRule)")},
    {"window", error("invalid command '[]'")},
    {"window set_width 0.5", error(R"(invalid command '["set_width", "0.5"]')")},
    {"window Center", error(R"(invalid command '["Center"]')")},

    // Desktop selectors.
    {"desktop focus 2", command("Desktop(Focus(Number { number: 2, display: None }))")},
    {"desktop focus 2 display 1", command("Desktop(Focus(Number { number: 2, display: Some(1) }))")},
    {"desktop focus east", command("Desktop(Focus(Direction { direction: East, display: None }))")},
    {"desktop focus east display +2", command("Desktop(Focus(Direction { direction: East, display: Some(2) }))")},
    {"desktop focus 4294967295", command("Desktop(Focus(Number { number: 4294967295, display: None }))")},
    {"desktop focus id 7", command("Desktop(Focus(SpaceId(7)))")},
    {"desktop focus id +18446744073709551615", command("Desktop(Focus(SpaceId(18446744073709551615)))")},
    {"desktop focus id 0", error("invalid space id '0'")},
    {"desktop focus id x", error("invalid space id 'x'")},
    {"desktop focus id 18446744073709551616", error("invalid space id '18446744073709551616'")},
    {"desktop focus +2", error("unhandled direction '+2'")},
    {"desktop focus -1", error("unhandled direction '-1'")},
    {"desktop focus 0", error("desktop numbers start at 1")},
    {"desktop focus 4294967296", error("invalid desktop target '4294967296'")},
    {"desktop focus 2 display x", error("invalid display id 'x'")},
    {"desktop focus x display y", error("invalid display id 'y'")},
    {"desktop focus x display 1", error("unhandled direction 'x'")},
    {"desktop focus id", error("unhandled direction 'id'")},
    {"desktop focus", error("invalid command '[]'")},
    {"desktop focus 2 3", error(R"(invalid command '["2", "3"]')")},
    {"desktop focus 2 display", error(R"(invalid command '["2", "display"]')")},
    {"desktop focus 2 on 1", error(R"(invalid command '["2", "on", "1"]')")},
    {"desktop focus 2 display 1 now", error(R"(invalid command '["2", "display", "1", "now"]')")},

    // Desktop operations.
    {"desktop move 3",
     command("Desktop(MoveWindow { target: Number { number: 3, display: None }, move_focus: Follow })")},
    {"desktop move 0", error("desktop numbers start at 1")},
    {"desktop send west display 1",
     command("Desktop(MoveWindow { target: Direction { direction: West, display: Some(1) }, move_focus: Stay })")},
    {"desktop send", error("invalid command '[]'")},
    {"desktop swap last", command("Desktop(Swap(Direction { direction: Last, display: None }))")},
    {"desktop swap next", error("unhandled direction 'next'")},
    {"desktop reorder 1", command("Desktop(Reorder(Number { number: 1, display: None }))")},
    {"desktop create", command("Desktop(Create { focus: false })")},
    {"desktop create focus", command("Desktop(Create { focus: true })")},
    {"desktop create x", error(R"(invalid command '["create", "x"]')")},
    {"desktop create focus now", error(R"(invalid command '["create", "focus", "now"]')")},
    {"desktop destroy", command("Desktop(Destroy { target: None, empty_only: false })")},
    {"desktop destroy empty", command("Desktop(Destroy { target: None, empty_only: true })")},
    {"desktop destroy 3",
     command("Desktop(Destroy { target: Some(Number { number: 3, display: None }), empty_only: false })")},
    {"desktop destroy 3 empty",
     command("Desktop(Destroy { target: Some(Number { number: 3, display: None }), empty_only: true })")},
    {"desktop destroy 3 display 2 empty",
     command("Desktop(Destroy { target: Some(Number { number: 3, display: Some(2) }), empty_only: true })")},
    {"desktop destroy empty 3", error(R"(invalid command '["empty", "3"]')")},
    {"desktop destroy empty empty", error("unhandled direction 'empty'")},
    {"desktop destroy 0 empty", error("desktop numbers start at 1")},
    {"desktop pin all", command("Desktop(Pin(All))")},
    {"desktop pin 2", command("Desktop(Pin(Desktop(Number { number: 2, display: None })))")},
    {"desktop pin id 5", command("Desktop(Pin(Desktop(SpaceId(5))))")},
    {"desktop pin", error("invalid command '[]'")},
    {"desktop pin all 2", error(R"(invalid command '["all", "2"]')")},
    {"desktop unpin", command("Desktop(Unpin)")},
    {"desktop unpin all", error(R"(invalid command '["unpin", "all"]')")},
    {"desktop", error("invalid command '[]'")},
    {"desktop jump 2", error(R"(invalid command '["jump", "2"]')")},

    // Desktop assignment.
    {"desktop assign all", command("Desktop(Assign { target: All, pid: None })")},
    {"desktop assign this", command("Desktop(Assign { target: This, pid: None })")},
    {"desktop assign none", command("Desktop(Assign { target: None, pid: None })")},
    {"desktop assign 2",
     command("Desktop(Assign { target: Desktop(Number { number: 2, display: None }), pid: None })")},
    {"desktop assign east",
     command("Desktop(Assign { target: Desktop(Direction { direction: East, display: None }), pid: None })")},
    {"desktop assign here", error("unhandled direction 'here'")},
    {"desktop assign 2 display 1",
     command("Desktop(Assign { target: Desktop(Number { number: 2, display: Some(1) }), pid: None })")},
    {"desktop assign id 9", command("Desktop(Assign { target: Desktop(SpaceId(9)), pid: None })")},
    {"desktop assign all x", error(R"(invalid command '["all", "x"]')")},
    {"desktop assign this pid 42", command("Desktop(Assign { target: This, pid: Some(42) })")},
    {"desktop assign none pid +7", command("Desktop(Assign { target: None, pid: Some(7) })")},
    {"desktop assign all pid -2147483648", command("Desktop(Assign { target: All, pid: Some(-2147483648) })")},
    {"desktop assign 2 pid 3",
     command("Desktop(Assign { target: Desktop(Number { number: 2, display: None }), pid: Some(3) })")},
    {"desktop assign 2 display 1 pid -5",
     command("Desktop(Assign { target: Desktop(Number { number: 2, display: Some(1) }), pid: Some(-5) })")},
    {"desktop assign this pid x", error("invalid pid 'x'")},
    {"desktop assign this pid -", error("invalid pid '-'")},
    {"desktop assign this pid +", error("invalid pid '+'")},
    {"desktop assign this pid 2147483648", error("invalid pid '2147483648'")},
    {"desktop assign this pid -2147483649", error("invalid pid '-2147483649'")},
    {"desktop assign here pid x", error("invalid pid 'x'")},
    {"desktop assign pid 5", error("invalid command '[]'")},
    {"desktop assign", error("invalid command '[]'")},
    {"desktop assign this pid", error(R"(invalid command '["this", "pid"]')")},
};

// Where two words are wrong, the expected message shows which is read first. "desktop focus x
// display y" complains about display id 'y', not direction 'x', and "desktop assign here pid x"
// complains about the pid. In "desktop assign pid 5" the pid pair is taken off first and an empty
// target remains, hence "invalid command '[]'".
TEST(CommandWords, EveryFormAndRefusal) {
  // Extra words are not treated alike, so the rule of one command must not be carried over to
  // another: quit, restart, printstate and "window center" ignore them, whereas showmenu,
  // hidemenu, overview and "desktop unpin" refuse them.
  for (const Case& c : kCases) {
    // The trace names the failing line, since all rows share the same two expectations.
    SCOPED_TRACE(c.words);
    // Signs depend on the kind of number. "window focus +3", "mouse display +4294967295" and
    // "desktop focus id +18446744073709551615" parse, but "desktop focus +2" is refused as a
    // direction. A pid may be negative as well. A sign with no digits after it is refused in each
    // row that has one.
    const Outcome actual = outcome_of(split(c.words));
    // When success and refusal are mixed up, the actual text is printed, as it tells what the
    // parser made of the words.
    EXPECT_EQ(actual.ok, c.expected.ok) << actual.text;
    EXPECT_EQ(actual.text, c.expected.text);
  }
}

TEST(CommandWords, ListsPrintEachWordQuotedAndEscaped) {
  // The expected side is a raw literal, so its backslashes are real characters: a quote turns into
  // backslash and quote, the single backslash into two, and the tab into backslash and t. The
  // empty word stays visible as a pair of quotes.
  EXPECT_EQ(outcome_of({"say", "\"hi\"", "back\\slash", "tab\there", ""}).text,
            R"(unhandled command '["say", "\"hi\"", "back\\slash", "tab\there", ""]')");
  // The word form shows the word as typed.
  EXPECT_EQ(outcome_of({"window", "swap", "\"x\""}).text, "unhandled direction '\"x\"'");
}

// A check that merely looks for non-digits finds none in an empty word, so emptiness needs its own
// care. Where a direction is also allowed, the word falls through to the direction error; where a
// number is the sole choice, as for display ids and pids, the number's own error appears.
TEST(CommandWords, EmptyWordsAreNeverNumbers) {
  EXPECT_EQ(outcome_of({"window", "focus", ""}).text, "unhandled direction ''");
  EXPECT_EQ(outcome_of({"desktop", "focus", ""}).text, "unhandled direction ''");
  EXPECT_EQ(outcome_of({"mouse", "display", ""}).text, "invalid display id ''");
  EXPECT_EQ(outcome_of({"desktop", "assign", "this", "pid", ""}).text, "invalid pid ''");
}

// The words are given as lists because split would drop the blanks that matter here. " focus"
// matches no window operation, so the message lists the words after "window" with the blank still
// in place.
TEST(CommandWords, WordsAreComparedWhole) {
  // A word is never trimmed or split: a binding name part with a blank is not "focus".
  EXPECT_EQ(outcome_of({"window", " focus", "east"}).text, R"(invalid command '[" focus", "east"]')");
  // Were the blank ignored, this would be window 3. With it the word is neither a number nor a
  // direction, and the message keeps the blank inside its quotes.
  EXPECT_EQ(outcome_of({"window", "focus", "3 "}).text, "unhandled direction '3 '");
}

// The parser takes a list of views as well as a list of strings, and both must lead to an equal
// command. The string list is copied from the view list, so the words themselves cannot differ.
TEST(CommandWords, ViewsAndStringsReadTheSame) {
  const std::vector<std::string_view> views{"desktop", "move", "2", "display", "1"};
  const std::vector<std::string> strings(views.begin(), views.end());
  const auto from_views = parse_command_words(std::span<const std::string_view>(views));
  // Fatal, as the last comparison dereferences the result.
  ASSERT_TRUE(from_views.has_value());
  // Compares the complete results, so equality covers the success state as well as the command.
  EXPECT_EQ(from_views, parse_command_words(strings));
  // Checks the typed value instead of its debug text. Number{2, 1} is desktop 2 on display 1, both
  // kept as typed, and "move" gives MoveFocus::Follow where "send" would give Stay.
  EXPECT_EQ(*from_views, (Command{Command::Desktop{DesktopOperation{DesktopOperation::MoveWindow{
                             DesktopTarget{DesktopTarget::Number{2, 1}}, MoveFocus::Follow}}}}));
}

}  // namespace argv_test
}  // namespace
