/*
 * Turns the words of a command line into a Command, or into a message saying why they were
 * refused. parse_command_words picks a branch by the first word and hands the rest to the window,
 * desktop or mouse parser, which in turn uses small parsers for numbers, directions and targets.
 * Each step returns a value or a refusal, and `then` passes refusals up unchanged, so the first
 * one met becomes the final message. Parsing carries out no command.
 */
#include "src/types/argv.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/types/debug_text.h"

namespace lumvik {
namespace {

using Words = std::span<const std::string_view>;
// The error is the message text itself.
template <class T>
using Parsed = std::expected<T, std::string>;

// The result converts to a Parsed of whatever type, so each parser can return it directly.
std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// f(value) for a value, the refusal unchanged.
template <class T, class F>
auto then(Parsed<T> parsed, F&& f) -> Parsed<std::invoke_result_t<F, T>> {
  // f is called only for a value and must return a plain result, which is wrapped here; an f that
  // itself returned a Parsed would give one nested in another.
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return std::forward<F>(f)(*std::move(parsed));
}

// The list form of words in messages: ["window", "focus"], [] when empty.
std::string list_text(Words words) { return debug_string(std::vector<std::string_view>(words.begin(), words.end())); }

// Lists the words the calling parser was given, not the whole command: "window" alone reports [],
// and "window foo bar" reports ["foo", "bar"].
std::unexpected<std::string> invalid_command(Words words) {
  return refuse(fmt::format("invalid command '{}'", list_text(words)));
}

// Refusing the empty word here is what makes a lone sign fail in the number parsers, which strip
// the sign first.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// `text` (digits, possibly after a "-") as a T; nothing when it does not fit.
template <class T>
std::optional<T> digits_value(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the error code catches overflow, such as 4294967296 for 32 bits, and
  // the end position catches text left after the digits.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decimal digits with an optional leading "+", within the range of T. A lone "+" is no number.
template <class T>
std::optional<T> unsigned_number(std::string_view word) {
  // Just one sign is removed, so "+5" gives 5 while "++5" and "-5" fail the digit test.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (!all_digits(word)) return std::nullopt;
  return digits_value<T>(word);
}

// An optional "+" or "-" and decimal digits, within 32 signed bits. A lone sign is no number.
std::optional<std::int32_t> parse_signed_number(std::string_view word) {
  // The digits are checked without the sign but converted with a minus, so "-2147483648" fits
  // although its digits alone would not. "+-5" is refused, because what follows the plus is not
  // all digits.
  const bool signed_word = word.starts_with('+') || word.starts_with('-');
  const std::string_view digits = signed_word ? word.substr(1) : word;
  if (!all_digits(digits)) return std::nullopt;
  // from_chars reads a leading "-" but not a "+".
  return digits_value<std::int32_t>(word.starts_with('-') ? word : digits);
}

// The six direction words; any other word is refused. (The word rule with the error text
// around the plain lookup of commands.h.)
Parsed<Direction> parse_direction(std::string_view word) {
  if (auto direction = parse_direction_word(word)) return *direction;
  return refuse(fmt::format("unhandled direction '{}'", word));
}

// A 1-based window number, else a direction word.
Parsed<Direction> parse_window_target(std::string_view word) {
  // "3" becomes Nth{2}. A number too large for 64 bits does not count as a number here and is
  // refused as an unhandled direction.
  if (const auto n = unsigned_number<std::uint64_t>(word)) {
    if (*n == 0) return refuse("window numbers start at 1");
    return Direction{Direction::Nth{*n - 1}};
  }
  return parse_direction(word);
}

Parsed<SizeChange> parse_size_change(std::string_view word) {
  if (word == "grow") return SizeChange::Grow;
  if (word == "shrink") return SizeChange::Shrink;
  return refuse(fmt::format("unhandled resize direction '{}'", word));
}

// The first of `words` through parse_size_change; no word means grow.
Parsed<SizeChange> optional_size_change(Words words) {
  // Only the first word is looked at: nothing gives Grow, and "shrink now" gives Shrink.
  if (words.empty()) return SizeChange::Grow;
  return parse_size_change(words.front());
}

// Checks only the form and the 32-bit range, not whether such a display exists; 0 is accepted.
Parsed<std::uint32_t> parse_display_id(std::string_view word) {
  if (const auto id = unsigned_number<std::uint32_t>(word)) return *id;
  return refuse(fmt::format("invalid display id '{}'", word));
}

// A 1-based Desktop number (digits only, no sign), else a direction word.
Parsed<DesktopTarget> parse_desktop_target(std::string_view word, std::optional<std::uint32_t> display) {
  // A signed word such as "+2" is tried as a direction and refused as one, unlike window numbers,
  // which allow the plus.
  if (!all_digits(word)) {
    return then(parse_direction(word), [&](Direction d) {
      return DesktopTarget{DesktopTarget::Direction{d, display}};
    });
  }
  const auto number = digits_value<std::uint32_t>(word);
  // Reached only by digits that overflow 32 bits, such as 4294967296.
  if (!number) return refuse(fmt::format("invalid desktop target '{}'", word));
  if (*number == 0) return refuse("desktop numbers start at 1");
  // The number stays 1-based here, whereas window and virtual workspace numbers are turned into
  // 0-based ones.
  return DesktopTarget{DesktopTarget::Number{*number, display}};
}

// TARGET, TARGET display ID, or id SPACE.
Parsed<DesktopTarget> parse_desktop_selector(Words words) {
  // The word count must match a form exactly, so extra words are refused. "2 display 7" gives
  // Number{2, 7}. "id" without a number has one word, so it is read as a target and refused as a
  // direction.
  if (words.size() == 1) return parse_desktop_target(words[0], std::nullopt);
  if (words.size() == 3 && words[1] == "display") {
    // The display id is read before the target, so if both are bad the display is the one
    // reported.
    const auto display = parse_display_id(words[2]);
    if (!display) return std::unexpected(display.error());
    return parse_desktop_target(words[0], *display);
  }
  if (words.size() == 2 && words[0] == "id") {
    const auto space = unsigned_number<std::uint64_t>(words[1]);
    if (!space || *space == 0) return refuse(fmt::format("invalid space id '{}'", words[1]));
    return DesktopTarget{DesktopTarget::SpaceId{*space}};
  }
  return invalid_command(words);
}

// A 1-based virtual workspace number (up to kMaxVirtualRows) as a 0-based index; nothing when
// the word is no number.
std::optional<Parsed<std::uint32_t>> virtual_workspace_index(std::string_view word) {
  // There are three outcomes: nothing for a word that is no number, so that a caller can try a
  // direction; a refusal for a number out of range; else the index, "3" giving 2. A number beyond
  // 32 bits counts as no number, so its message does not mention the limit.
  const auto n = unsigned_number<std::uint32_t>(word);
  if (!n) return std::nullopt;
  if (*n == 0) return refuse("virtual workspace numbers start at 1");
  if (*n > kMaxVirtualRows) return refuse(fmt::format("virtual workspace numbers go up to {}", kMaxVirtualRows));
  return *n - 1;
}

// For the forms that take a number only; a direction word is refused here.
Parsed<std::uint32_t> parse_virtual_workspace(std::string_view word) {
  if (auto index = virtual_workspace_index(word)) return *index;
  return refuse(fmt::format("unhandled virtual workspace '{}'", word));
}

// A virtual workspace number gives `numbered(index)`, any other word `directed(direction)`.
template <class Numbered, class Directed>
Parsed<Operation> parse_virtual_target(std::string_view word, Numbered numbered, Directed directed) {
  // A number out of range is refused at once and is not tried as a direction.
  if (auto index = virtual_workspace_index(word)) {
    return then(std::move(*index), [&](std::uint32_t i) { return Operation{numbered(i)}; });
  }
  return then(parse_direction(word), [&](Direction d) { return Operation{directed(d)}; });
}

// Makes a function that puts the parsed value first and the fixed arguments after it: with
// ToDisplay and MoveFocus::Follow, display 7 gives ToDisplay{7, Follow}. Op's members must
// therefore be in that order. The arguments are captured by copy, so the function can outlive this
// call.
template <class Op, class... Rest>
auto operation_with(Rest... rest) {
  return [=](auto value) { return Operation{Op{value, rest...}}; };
}

// Window words without an argument.
std::optional<Operation> fixed_window_operation(std::string_view word) {
  using O = Operation;
  // Built on the first call and kept; callers receive a copy of the matching entry.
  static const std::pair<std::string_view, Operation> table[] = {
      {"center", O{O::Center{}}},
      {"grow", O{O::Resize{SizeChange::Grow}}},
      {"shrink", O{O::Resize{SizeChange::Shrink}}},
      {"fullwidth", O{O::FullWidth{}}},
      {"nextdisplay", O{O::ToNextDisplay{MoveFocus::Follow}}},
      {"nextdisplaysend", O{O::ToNextDisplay{MoveFocus::Stay}}},
      {"equalize", O{O::Equalize{}}},
      {"balance", O{O::Balance{}}},
      {"arrange", O{O::Arrange{}}},
      {"manage", O{O::Manage{}}},
      {"stack", O{O::Stack{true}}},
      {"unstack", O{O::Stack{false}}},
      {"consume", O{O::Consume{}}},
      {"expel", O{O::Expel{}}},
      {"tabbeddisplay", O{O::ToggleTabbedDisplay{}}},
      {"snap", O{O::Snap{}}},
      {"virtualadd", O{O::VirtualAdd{}}},
      {"togglefloatlayer", O{O::ToggleFloatingLayer{}}},
      {"copyrule", O{O::CopyRule{}}},
  };
  for (const auto& [name, operation] : table) {
    if (name == word) return operation;
  }
  return std::nullopt;
}

// The words after "vertical".
Parsed<Operation> parse_vertical(Words rest) {
  using O = Operation;
  // The word "resize" is optional: "vertical", "vertical grow" and "vertical resize" give the same
  // operation. After "step" the direction may be left out too.
  if (rest.empty()) return O{O::ResizeVertical{SizeChange::Grow}};
  if (rest[0] == "resize") return then(optional_size_change(rest.subspan(1)), operation_with<O::ResizeVertical>());
  if (rest[0] == "step") return then(optional_size_change(rest.subspan(1)), operation_with<O::ResizeVerticalStep>());
  return then(parse_size_change(rest[0]), operation_with<O::ResizeVertical>());
}

// The words after "window"; words after those a form reads are ignored.
Parsed<Operation> parse_window(Words words) {
  using O = Operation;
  if (words.empty()) return invalid_command(words);
  const std::string_view verb = words[0];
  const Words rest = words.subspan(1);
  // Looked up before the forms with arguments, so further words are ignored: "window center foo"
  // still centers.
  if (auto operation = fixed_window_operation(verb)) return *std::move(operation);
  // These three come before the test for an argument because they fall back to growing without
  // one.
  if (verb == "resize") return then(optional_size_change(rest), operation_with<O::Resize>());
  if (verb == "step") return then(optional_size_change(rest), operation_with<O::ResizeStep>());
  if (verb == "vertical") return parse_vertical(rest);
  // The remaining forms need an argument word.
  if (rest.empty()) return invalid_command(words);
  const std::string_view arg = rest[0];
  if (verb == "focus") {
    // These two words are tested ahead of the window target, which would refuse them as unknown
    // directions.
    if (arg == "managed") return O{O::FocusManaged{}};
    if (arg == "unmanaged") return O{O::FocusUnmanaged{}};
    return then(parse_window_target(arg), operation_with<O::Focus>());
  }
  // Takes directions only: "swap 2" is refused, although "focus 2" is accepted.
  if (verb == "swap") return then(parse_direction(arg), operation_with<O::Swap>());
  // Each move and send pair below differs only in its MoveFocus: the move form passes Follow, the
  // send form Stay.
  if (verb == "displaymove") return then(parse_display_id(arg), operation_with<O::ToDisplay>(MoveFocus::Follow));
  if (verb == "displaysend") return then(parse_display_id(arg), operation_with<O::ToDisplay>(MoveFocus::Stay));
  // Accepts a number or a direction, while "virtualfocus" takes only a direction and "virtualnum"
  // only a number.
  if (verb == "virtual") {
    return parse_virtual_target(arg, operation_with<O::VirtualNumber>(), operation_with<O::Virtual>());
  }
  if (verb == "virtualfocus") return then(parse_direction(arg), operation_with<O::FocusOrVirtual>());
  if (verb == "virtualnum") return then(parse_virtual_workspace(arg), operation_with<O::VirtualNumber>());
  if (verb == "virtualmove") {
    // "virtualmove 3" gives VirtualMoveNumber{2, Follow}; a direction word gives VirtualMove with
    // the same focus.
    return parse_virtual_target(arg, operation_with<O::VirtualMoveNumber>(MoveFocus::Follow),
                                operation_with<O::VirtualMove>(MoveFocus::Follow));
  }
  if (verb == "virtualsend") {
    return parse_virtual_target(arg, operation_with<O::VirtualMoveNumber>(MoveFocus::Stay),
                                operation_with<O::VirtualMove>(MoveFocus::Stay));
  }
  if (verb == "virtualmovenum") {
    return then(parse_virtual_workspace(arg), operation_with<O::VirtualMoveNumber>(MoveFocus::Follow));
  }
  if (verb == "virtualsendnum") {
    return then(parse_virtual_workspace(arg), operation_with<O::VirtualMoveNumber>(MoveFocus::Stay));
  }
  // With another argument, "raise" falls through to the refusal below.
  if (verb == "raise" && arg == "floating") return O{O::RaiseFloating{}};
  return invalid_command(words);
}

// The target words of "assign": all, this, none, or a Desktop.
Parsed<AppAssignment> parse_app_assignment(Words words) {
  using A = AppAssignment;
  // The three words count only when they stand alone: "all now" goes on to the Desktop selector
  // and is refused there.
  if (words.size() == 1 && words[0] == "all") return A{A::All{}};
  if (words.size() == 1 && words[0] == "this") return A{A::This{}};
  if (words.size() == 1 && words[0] == "none") return A{A::None{}};
  return then(parse_desktop_selector(words), [](DesktopTarget t) { return A{A::Desktop{std::move(t)}}; });
}

// The words after "assign": the target, then optionally pid P. The pid is read first, so a
// bad pid is reported even when the target is bad too.
Parsed<DesktopOperation> parse_assign(Words words) {
  using D = DesktopOperation;
  std::optional<std::int32_t> pid;
  Words target = words;
  // The pid is recognized by the second-to-last word: "2 pid 41" splits into target "2" and pid
  // 41. In "pid 41" the target is left empty and is refused; in "all pid" the keyword is last, so
  // both words are read as a target and refused.
  if (words.size() >= 2 && words[words.size() - 2] == "pid") {
    pid = parse_signed_number(words.back());
    if (!pid) return refuse(fmt::format("invalid pid '{}'", words.back()));
    target = words.first(words.size() - 2);
  }
  return then(parse_app_assignment(target), [&](AppAssignment a) { return D{D::Assign{std::move(a), pid}}; });
}

// The words after "destroy": nothing, empty, SEL or SEL empty.
Parsed<DesktopOperation> parse_destroy(Words words) {
  using D = DesktopOperation;
  // Only a final "empty" is the flag. "2 empty" gives Desktop 2 with the flag set, "empty" alone
  // gives no target with the flag set, and no words give no target with the flag clear.
  const bool empty_only = !words.empty() && words.back() == "empty";
  const Words selector = empty_only ? words.first(words.size() - 1) : words;
  if (selector.empty()) return D{D::Destroy{std::nullopt, empty_only}};
  return then(parse_desktop_selector(selector), [&](DesktopTarget t) { return D{D::Destroy{t, empty_only}}; });
}

// The words after "desktop".
Parsed<DesktopOperation> parse_desktop(Words words) {
  using D = DesktopOperation;
  if (words.empty()) return invalid_command(words);
  const std::string_view verb = words[0];
  const Words rest = words.subspan(1);
  // All the words after the verb must form one selector, so extra words are refused here, unlike
  // in the window forms.
  const auto selected = [&](auto make) { return then(parse_desktop_selector(rest), make); };
  if (verb == "focus") return selected([](DesktopTarget t) { return D{D::Focus{t}}; });
  if (verb == "move") return selected([](DesktopTarget t) { return D{D::MoveWindow{t, MoveFocus::Follow}}; });
  if (verb == "send") return selected([](DesktopTarget t) { return D{D::MoveWindow{t, MoveFocus::Stay}}; });
  if (verb == "swap") return selected([](DesktopTarget t) { return D{D::Swap{t}}; });
  if (verb == "reorder") return selected([](DesktopTarget t) { return D{D::Reorder{t}}; });
  // "create" followed by anything but a single "focus" matches neither line and ends in the
  // refusal at the bottom.
  if (verb == "create" && rest.empty()) return D{D::Create{false}};
  if (verb == "create" && rest.size() == 1 && rest[0] == "focus") return D{D::Create{true}};
  if (verb == "destroy") return parse_destroy(rest);
  // Must stay ahead of the general "pin", whose selector would refuse "all" as an unknown
  // direction.
  if (verb == "pin" && rest.size() == 1 && rest[0] == "all")
    return D{D::Pin{DesktopAssignTarget{DesktopAssignTarget::All{}}}};
  if (verb == "pin") {
    return selected([](DesktopTarget t) { return D{D::Pin{DesktopAssignTarget{DesktopAssignTarget::Desktop{t}}}}; });
  }
  // With further words, "unpin" is refused, not shortened to its plain form.
  if (verb == "unpin" && rest.empty()) return D{D::Unpin{}};
  if (verb == "assign") return parse_assign(rest);
  return invalid_command(words);
}

// The words after "mouse"; words after a complete form are ignored.
Parsed<MouseCommand> parse_mouse(Words words) {
  using M = MouseCommand;
  if (!words.empty() && words[0] == "nextdisplay") return M{M::ToNextDisplay{}};
  // "display" without an id does not match and is reported as an invalid mouse command.
  if (words.size() >= 2 && words[0] == "display") {
    return then(parse_display_id(words[1]), [](std::uint32_t id) { return M{M::ToDisplay{id}}; });
  }
  return refuse(fmt::format("invalid mouse command '{}'", list_text(words)));
}

}  // namespace

// Matching is exact and depends on case. Which branch is taken also decides the wording of a
// refusal: a first word not known here reports the whole command, while the inner parsers report
// only the words they were given.
std::expected<Command, std::string> parse_command_words(std::span<const std::string_view> words) {
  using C = Command;
  const auto unhandled = [&] { return refuse(fmt::format("unhandled command '{}'", list_text(words))); };
  if (words.empty()) return unhandled();
  const std::string_view first = words[0];
  const Words rest = words.subspan(1);
  // These three take no argument and ignore any further word.
  if (first == "quit") return C{C::Quit{}};
  if (first == "restart") return C{C::Restart{}};
  if (first == "printstate") return C{C::PrintState{}};
  // From here on a further word matters: "showmenu now" matches nothing and ends as an unhandled
  // command.
  if (first == "showmenu" && rest.empty()) return C{C::MenuBar{true}};
  if (first == "hidemenu" && rest.empty()) return C{C::MenuBar{false}};
  if (first == "overview" && rest.empty()) return C{C::Overview{}};
  if (first == "mouse") return then(parse_mouse(rest), [](MouseCommand m) { return C{C::Mouse{m}}; });
  if (first == "window") return then(parse_window(rest), [](Operation o) { return C{C::Window{std::move(o)}}; });
  if (first == "desktop") {
    return then(parse_desktop(rest), [](DesktopOperation o) { return C{C::Desktop{std::move(o)}}; });
  }
  return unhandled();
}

std::expected<Command, std::string> parse_command_words(std::span<const std::string> words) {
  // The views borrow the caller's strings, and the vector holding them lives until the inner parse
  // has returned.
  const std::vector<std::string_view> views(words.begin(), words.end());
  return parse_command_words(std::span<const std::string_view>(views));
}

}  // namespace lumvik
