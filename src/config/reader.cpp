/*
 * Turns configuration text into a toml++ tree, reads typed values out of single nodes, and turns a
 * failure into a report with carets under the fault. parse_document comes first; the value readers
 * then each take one node and return either the value or a ReadError holding that node's source
 * region. An error starts with an empty path, and the enclosing readers put their own key or index
 * in front through within, so the path is complete only at the outermost caller. render_report
 * needs the same text that was parsed, since an error holds line and column numbers but not the
 * line itself.
 */
#include "src/config/reader.h"

#include <algorithm>
#include <cmath>

#include "src/config/nesting.h"
#include "src/config/text.h"

namespace lumvik::config::reader {
namespace {

// The empty check is needed because all_of holds for an empty range, and an empty TOML key must be
// quoted. Only ASCII letters and digits count, whatever the locale.
bool is_bare_key(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Index segments attach without a dot and other keys are joined by one: {"a", "[2]", "b c"}
// becomes a[2]."b c". A leading '[' is what marks a segment as an index.
std::string path_text(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& segment : path) {
    if (segment.starts_with('[')) {
      out += segment;
      continue;
    }
    if (!out.empty()) out += '.';
    out += is_bare_key(segment) ? segment : config::quoted(segment);
  }
  return out;
}

// The line `number` (from 1) of the text, without its line break.
std::string_view line_of(std::string_view text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < number; ++line) {
    const std::size_t next = text.find('\n', start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  // On a last line without a break, find returns npos and the count becomes huge; substr cuts it
  // at the end of the text.
  std::string_view line = text.substr(start, text.find('\n', start) - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// toml++ reports a float literal beyond the range of a double as one it cannot interpret.
std::string parse_message(const toml::parse_error& error) {
  const std::string_view description = error.description();
  constexpr std::string_view kPrefix = "Error while parsing floating-point: '";
  constexpr std::string_view kSuffix = "' could not be interpreted as a value";
  if (description.starts_with(kPrefix) && description.ends_with(kSuffix)) {
    const auto literal = description.substr(kPrefix.size(), description.size() - kPrefix.size() - kSuffix.size());
    // `1e400` has '4' after the 'e' and is reported as overflow, while `1e-400` has '-' there and
    // keeps the toml++ message, since a tiny number does not overflow.
    const auto e = literal.find_first_of("eE");
    const bool negative_exponent = e != std::string_view::npos && e + 1 < literal.size() && literal[e + 1] == '-';
    if (!negative_exponent) return "floating-point number overflowed";
  }
  return std::string(description);
}

}  // namespace

Read<toml::table> parse_document(std::string_view text) {
  // Must run before toml::parse, which would otherwise work through the nesting this check
  // refuses.
  if (auto fault = nesting_fault(text)) return std::unexpected(std::move(*fault));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(ReadError{parse_message(error), error.source(), {}});
  }
}

// For the line `width = true` with a region from column 9 to column 13, first is 8 and last is 12:
// eight spaces, then four carets.
std::string render_report(const ReadError& error, std::string_view text) {
  std::string out;
  const auto& begin = error.where.begin;
  if (begin.line > 0) {
    const std::string_view line = line_of(text, begin.line);
    const std::string number = fmt::format("{}", begin.line);
    const std::string margin(number.size(), ' ');
    // Counted in code points, not bytes, so a letter taking two bytes in UTF-8 still takes one
    // caret column.
    const std::size_t line_width = utf8_to_utf32(line).size();
    std::size_t first = begin.column > 0 ? begin.column - 1 : 0;
    // A fault past the end of the line puts its caret right after the last character.
    first = std::min(first, line_width);
    std::size_t last = first + 1;
    if (error.where.end.line == begin.line && error.where.end.column > begin.column) {
      last = error.where.end.column - 1;
    } else if (error.where.end.line > begin.line) {
      // A region running over several lines is underlined to the end of its first line. The max
      // keeps at least one caret when the region starts at the line's end.
      last = std::max(line_width, first + 1);
    }
    out += fmt::format("TOML parse error at line {}, column {}\n", begin.line, begin.column);
    out += fmt::format("{} |\n", margin);
    out += fmt::format("{} | {}\n", number, line);
    out += fmt::format("{} | {}{}\n", margin, std::string(first, ' '), std::string(last - first, '^'));
  } else {
    out += "TOML parse error\n";
  }
  out += error.message;
  if (!error.path.empty()) out += fmt::format("\nin `{}`", path_text(error.path));
  return out;
}

ReadError error_at(const toml::node& node, std::string message) { return {std::move(message), node.source(), {}}; }

ReadError invalid_type(const toml::node& node, std::string_view expected) {
  return error_at(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

// For a value of the right kind whose content does not fit, such as 70000 for a u16; invalid_type
// covers the wrong kind.
ReadError invalid_value(const toml::node& node, std::string_view expected) {
  return error_at(node, fmt::format("invalid value: {}, expected {}", describe(node), expected));
}

// Called from the inside out: a failure in element 2 first gains "[2]", then "colors" in front of
// it, giving colors[2].
ReadError within(ReadError error, std::string segment) {
  error.path.insert(error.path.begin(), std::move(segment));
  return error;
}

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", plain_float(node.as_floating_point()->get()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::string:
      return "string " + config::quoted(node.as_string()->get());
    case toml::node_type::array:
      return "sequence";
    // Dates and times land here along with tables, in line with read_record, which takes them as a
    // table without known keys.
    default:
      return "map";
  }
}

// toml::table iterates in key order, so the entries are sorted by source position. The returned
// views and pointers refer into the table, which must outlive them.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_file_order(const toml::table& table) {
  struct Entry {
    toml::source_index line;
    toml::source_index column;
    std::string_view key;
    const toml::node* value;
  };
  std::vector<Entry> entries;
  entries.reserve(table.size());
  for (const auto& [key, value] : table) {
    // A key knows where it was written; fall back to its value for keys made implicitly.
    const auto& at = key.source().begin.line > 0 ? key.source().begin : value.source().begin;
    entries.push_back({at.line, at.column, key.str(), &value});
  }
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    // The column decides between keys on one line, as in an inline table.
    return std::pair{a.line, a.column} < std::pair{b.line, b.column};
  });
  std::vector<std::pair<std::string_view, const toml::node*>> ordered;
  ordered.reserve(entries.size());
  for (const auto& entry : entries) ordered.emplace_back(entry.key, entry.value);
  return ordered;
}

Read<bool> read_bool(const toml::node& node) {
  if (const auto* value = node.as_boolean()) return value->get();
  return std::unexpected(invalid_type(node, "a boolean"));
}

Read<std::string> read_string(const toml::node& node) {
  if (const auto* value = node.as_string()) return value->get();
  return std::unexpected(invalid_type(node, "a string"));
}

Read<double> read_f64(const toml::node& node) {
  if (const auto* value = node.as_floating_point()) return value->get();
  // Integers are accepted too, so `2` reads as 2.0; beyond 2^53 the conversion may round.
  if (const auto* value = node.as_integer()) return static_cast<double>(value->get());
  return std::unexpected(invalid_type(node, "f64"));
}

Read<float> read_f32(const toml::node& node) {
  if (const auto* value = node.as_floating_point()) return static_cast<float>(value->get());
  if (const auto* value = node.as_integer()) return static_cast<float>(value->get());
  return std::unexpected(invalid_type(node, "f32"));
}

// `kind` only words the error. The range check for narrower types is in read_int.
Read<std::int64_t> read_integer(const toml::node& node, std::string_view kind) {
  if (const auto* value = node.as_integer()) return value->get();
  return std::unexpected(invalid_type(node, kind));
}

// Stops at the first element that fails and adds its index to the path. An empty array gives an
// empty list, and a lone value is not taken as a list of one.
template <class T>
static Read<std::vector<T>> read_list(const toml::node& node, Read<T> (*read_element)(const toml::node&)) {
  const auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> list;
  list.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto element = read_element(*array->get(i));
    if (!element) return std::unexpected(within(std::move(element.error()), fmt::format("[{}]", i)));
    list.push_back(std::move(*element));
  }
  return list;
}

Read<std::vector<double>> read_number_list(const toml::node& node) { return read_list<double>(node, read_f64); }

Read<std::vector<std::string>> read_string_list(const toml::node& node) {
  return read_list<std::string>(node, read_string);
}

Read<char32_t> read_char(const toml::node& node) {
  const auto* value = node.as_string();
  if (value == nullptr) return std::unexpected(invalid_type(node, "a character"));
  const auto scalars = utf8_to_utf32(value->get());
  // Exactly one code point is required: an empty string fails, and so does a letter followed by a
  // separate combining accent.
  if (scalars.size() != 1) return std::unexpected(invalid_value(node, "a character"));
  return scalars.front();
}

namespace {

// Gives `a`, then `a` or `b`, then one of `a`, `b`, `c` as the number of words grows.
std::string expected_words(std::span<const std::string_view> words) {
  std::vector<std::string> quoted_words;
  for (auto word : words) quoted_words.push_back(fmt::format("`{}`", word));
  if (quoted_words.size() == 1) return quoted_words.front();
  if (quoted_words.size() == 2) return fmt::format("{} or {}", quoted_words[0], quoted_words[1]);
  return fmt::format("one of {}", fmt::join(quoted_words, ", "));
}

// Compares exactly, including letter case. read_enum casts the returned index to the enum, so the
// words must stand in the order of the enumerators' values.
Read<std::size_t> find_word(const toml::node& node, std::string_view word, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::unexpected(error_at(node, fmt::format("unknown variant `{}`, expected {}", word, expected_words(words))));
}

// Called only for values that are neither table nor array, which leaves the date and time kinds
// for the default.
std::string_view kind_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    default:
      return "datetime";
  }
}

}  // namespace

Read<std::size_t> read_word(const toml::node& node, std::span<const std::string_view> words) {
  if (const auto* text = node.as_string()) return find_word(node, text->get(), words);
  const auto* table = node.as_table();
  if (table == nullptr) return std::unexpected(error_at(node, "wanted string or table"));
  if (table->empty()) return std::unexpected(error_at(node, "wanted exactly 1 element, found 0 elements"));
  if (table->size() > 1) return std::unexpected(error_at(node, "wanted exactly 1 element, more than 1 element"));
  // The iterator owns the pair it hands out: keep it alive while the pair is used.
  const auto first = table->begin();
  const auto& [key, value] = *first;
  // The key is checked before its value, so an unknown word is reported even when the value is
  // wrong too.
  auto index = find_word(node, key.str(), words);
  if (!index) return index;
  if (const auto* inner = value.as_table()) {
    if (!inner->empty())
      return std::unexpected(within(error_at(value, "expected empty table"), std::string(key.str())));
  } else if (const auto* array = value.as_array()) {
    if (!array->empty())
      return std::unexpected(within(error_at(value, "expected empty array"), std::string(key.str())));
  } else {
    return std::unexpected(
        within(error_at(value, fmt::format("expected table, found {}", kind_name(value))), std::string(key.str())));
  }
  return index;
}

}  // namespace lumvik::config::reader
