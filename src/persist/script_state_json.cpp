/*
 * Translates script values to and from JSON in two forms. The tagged form, used by the state file,
 * wraps a value in an object named after its type, so that reading restores the exact type; the
 * plain form is ordinary JSON without tags. Writing the file takes two steps: the compact form
 * checks every value for depth and non-finite floats, and the indented form then writes without
 * checking. Reading parses the text into a document, picks out version and state, and converts the
 * entries recursively, stopping at the first error.
 */
#include "src/persist/script_state_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/types/text_format.h"
#include "src/util/json_text.h"
#include "src/util/json_writer.h"

namespace lumvik::persist {
namespace {

// Containers the file opens around the entries: the outer object and "state".
constexpr int kEnclosingContainers = 2;

using util::append_json_string;

// Writes tagged values; `indent` < 0 writes the compact form.
class TaggedWriter {
 public:
  // Appends to the caller's string, which must outlive the writer.
  TaggedWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // `level` is the depth of the line on which the value starts; the closing bracket returns to
  // that indentation.
  void value(const ScriptValue& v, int level) {
    std::visit([&](const auto& alt) { write(alt, level); }, v.value);
  }

  void entries(const ScriptEntries& map, int level) {
    // An empty map stays on one line even in the indented form.
    if (map.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : map) {
      separator(first, level + 1);
      append_json_string(out_, key);
      out_ += pretty_ ? ": " : ":";
      value(item, level + 1);
    }
    line(level);
    out_ += '}';
  }

  // Does nothing in the compact form, so the same code writes both. In the indented form level 2
  // gives a line break and four spaces.
  void line(int level) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }

  // Puts the comma before each item but the first, so none trails after the last.
  void separator(bool& first, int level) {
    if (!first) out_ += ',';
    first = false;
    line(level);
  }

 private:
  // {"Tag": payload} with the payload written by `payload`.
  template <class F>
  void tagged(std::string_view tag, int level, F payload) {
    // Int 5 becomes {"Int":5} in the compact form. The payload starts on the tag's line, one level
    // deeper than the object, and is told that level for its own brackets.
    out_ += '{';
    line(level + 1);
    append_json_string(out_, tag);
    out_ += pretty_ ? ": " : ":";
    payload(level + 1);
    line(level);
    out_ += '}';
  }

  // A bare word with no object around it, which is why it counts as zero containers below.
  void write(const ScriptValue::Null&, int) { out_ += "\"Null\""; }
  void write(const ScriptValue::Bool& b, int level) {
    tagged("Bool", level, [&](int) { out_ += b.value ? "true" : "false"; });
  }
  void write(const ScriptValue::Int& i, int level) {
    tagged("Int", level, [&](int) { out_ += fmt::format("{}", i.value); });
  }
  void write(const ScriptValue::Float& f, int level) {
    // Relies on an earlier check that the number is finite, as JSON has no text for the others.
    tagged("Float", level, [&](int) { out_ += json_float_text(f.value); });
  }
  void write(const ScriptValue::Str& s, int level) {
    tagged("Str", level, [&](int) { append_json_string(out_, s.value); });
  }
  void write(const ScriptValue::List& list, int level) {
    // For a list at level 0 `inner` is 1: the items are indented at level 2 and the closing
    // bracket at level 1.
    tagged("List", level, [&](int inner) {
      if (list.items.empty()) {
        out_ += "[]";
        return;
      }
      out_ += '[';
      bool first = true;
      for (const auto& item : list.items) {
        separator(first, inner + 1);
        value(item, inner + 1);
      }
      line(inner);
      out_ += ']';
    });
  }
  void write(const ScriptValue::Map& map, int level) {
    tagged("Map", level, [&](int inner) { entries(map.entries, inner); });
  }

  std::string& out_;
  bool pretty_;
};

// Declared ahead because ContainerCount calls it for nested items.
std::expected<int, std::string> containers_of(const ScriptValue& v);

std::string non_finite_text(double value) {
  // Tested first, since NaN compares false with 0 and would otherwise be called "inf".
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// The arrays and objects the tagged form of a value opens inside one another; fails on a
// Float that is not finite.
struct ContainerCount {
  std::expected<int, std::string> operator()(const ScriptValue::Null&) const { return 0; }
  std::expected<int, std::string> operator()(const ScriptValue::Float& f) const {
    if (!std::isfinite(f.value)) {
      return std::unexpected(fmt::format("the Float {} has no JSON form", non_finite_text(f.value)));
    }
    // The tag's object, as for the other scalars except Null.
    return 1;
  }
  std::expected<int, std::string> operator()(const ScriptValue::List& list) const {
    int deepest = 0;
    for (const auto& item : list.items) {
      auto inner = containers_of(item);
      // The first item that cannot be written ends the count, and its message reaches the caller
      // unchanged.
      if (!inner) return inner;
      deepest = std::max(deepest, *inner);
    }
    // Two for the tag's object and the array inside it. A list holding one Int gives 2 + 1 = 3, as
    // in {"List":[{"Int":1}]}; an empty list gives 2.
    return 2 + deepest;
  }
  std::expected<int, std::string> operator()(const ScriptValue::Map& map) const {
    int deepest = 0;
    for (const auto& [key, item] : map.entries) {
      auto inner = containers_of(item);
      if (!inner) return inner;
      deepest = std::max(deepest, *inner);
    }
    return 2 + deepest;
  }
  // Catches Bool, Int and Str. A new alternative holding other values would also land here and be
  // counted as 1, so it needs an overload of its own.
  std::expected<int, std::string> operator()(const auto&) const { return 1; }
};

std::expected<int, std::string> containers_of(const ScriptValue& v) { return std::visit(ContainerCount{}, v.value); }

// ---- reading --------------------------------------------------------------------------------

using Json = nlohmann::json;
using util::JsonDocument;

// Reads tagged values out of a document; a failure is the message with where reading of the
// offending value ended.
class TaggedReader {
 public:
  // Keeps a reference, so the document must outlive the reader.
  explicit TaggedReader(const JsonDocument& doc) : doc_(doc) {}

  // Serves both the file's "state" and the payload of a Map. One unreadable value fails the whole
  // map; no partial result is returned.
  std::expected<ScriptEntries, std::string> entries(const Json& object) const {
    ScriptEntries out;
    for (auto it = object.begin(); it != object.end(); ++it) {
      auto value = tagged_value(it.value());
      if (!value) return std::unexpected(value.error());
      out.insert_or_assign(it.key(), std::move(*value));
    }
    return out;
  }

  std::expected<ScriptValue, std::string> tagged_value(const Json& json) const {
    if (json.is_string()) {
      const auto& word = json.get_ref<const std::string&>();
      // Null is the one tag that may stand without a payload; a bare "Int" is an error.
      if (word == "Null") return ScriptValue{ScriptValue::Null{}};
      return fail(json, fmt::format("invalid type: unit variant, expected newtype variant `{}`", word));
    }
    // The size alone is not enough: {"Int":1,"Int":2} is a single member once parsed, so repeated
    // keys are looked up in the document.
    if (!json.is_object() || json.size() != 1 || !doc_.repeated_keys(json).empty()) return fail(json, "expected value");
    const auto member = json.begin();
    return payload(member.key(), member.value());
  }

  std::expected<std::uint64_t, std::string> version(const Json& json) const {
    // Takes a non-negative integer of either signedness; -1 and 1.0 are refused.
    if (!json.is_number_unsigned() && !(json.is_number_integer() && json.get<std::int64_t>() >= 0)) {
      return fail(json, fmt::format("invalid type: {}, expected u32", json.type_name()));
    }
    const auto number = json.get<std::uint64_t>();
    // 4294967295 passes and 4294967296 fails. Whether the version is a supported one is left to
    // the caller.
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      return fail(json, fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    return number;
  }

  // The returned error converts to any of the reader's result types, so every method can return it
  // directly.
  std::unexpected<std::string> fail(const Json& node, std::string message) const {
    return std::unexpected(doc_.error_at(node, std::move(message)).text());
  }

 private:
  std::expected<ScriptValue, std::string> payload(const std::string& tag, const Json& payload) const {
    const auto invalid = [&](std::string_view expected) {
      return fail(payload, fmt::format("invalid type: {}, expected {}", payload.type_name(), expected));
    };
    // The object form {"Null": null} is accepted beside the bare word, though the writer produces
    // the latter.
    if (tag == "Null") {
      if (!payload.is_null()) return invalid("unit");
      return ScriptValue{ScriptValue::Null{}};
    }
    if (tag == "Bool") {
      if (!payload.is_boolean()) return invalid("a boolean");
      return ScriptValue{ScriptValue::Bool{payload.get<bool>()}};
    }
    if (tag == "Int") {
      if (payload.is_number_unsigned()) {
        const auto n = payload.get<std::uint64_t>();
        // 9223372036854775807 is the largest Int; one more is an error here, whereas
        // json_to_script_value turns it into a Float.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return fail(payload, fmt::format("invalid value: integer `{}`, expected i64", n));
        }
        return ScriptValue{ScriptValue::Int{static_cast<std::int64_t>(n)}};
      }
      // Reached for signed numbers, because the unsigned ones returned above.
      if (payload.is_number_integer()) return ScriptValue{ScriptValue::Int{payload.get<std::int64_t>()}};
      return invalid("i64");
    }
    if (tag == "Float") {
      // Integers are accepted too, so {"Float": 3} reads as 3.0 and stays a Float.
      if (!payload.is_number()) return invalid("f64");
      return ScriptValue{ScriptValue::Float{payload.get<double>()}};
    }
    if (tag == "Str") {
      if (!payload.is_string()) return invalid("a string");
      return ScriptValue{ScriptValue::Str{payload.get<std::string>()}};
    }
    if (tag == "List") {
      if (!payload.is_array()) return invalid("a sequence");
      ScriptValue::List list;
      list.items.reserve(payload.size());
      for (const auto& item : payload) {
        // Recursion goes no deeper than the nesting limit under which the text was parsed.
        auto value = tagged_value(item);
        if (!value) return value;
        list.items.push_back(std::move(*value));
      }
      return ScriptValue{std::move(list)};
    }
    if (tag == "Map") {
      if (!payload.is_object()) return invalid("a map");
      auto map = entries(payload);
      if (!map) return std::unexpected(map.error());
      return ScriptValue{ScriptValue::Map{std::move(*map)}};
    }
    return fail(payload, fmt::format(
                             "unknown variant `{}`, expected one of `Null`, `Bool`, `Int`, `Float`, `Str`, `List`, `Map`",
                             tag));
  }

  const JsonDocument& doc_;
};

}  // namespace

std::expected<std::string, std::string> compact_script_entries(const ScriptEntries& entries) {
  // Every entry is checked before any text is produced, so a failure returns no partial output.
  for (const auto& [key, value] : entries) {
    auto containers = containers_of(value);
    if (!containers) return std::unexpected(containers.error());
    // Measures the depth in the file, not in the text returned here. A plain Int entry reaches 2 +
    // 1 = 3 levels, a list of Ints 2 + 3 = 5.
    if (kEnclosingContainers + *containers > kScriptFileNestingLimit) {
      return std::unexpected(fmt::format("the value of {} nests {} JSON levels, over the file's limit of {}", quoted_text(key),
                                         kEnclosingContainers + *containers, kScriptFileNestingLimit));
    }
  }
  std::string out;
  TaggedWriter(out, false).entries(entries, 0);
  return out;
}

// Has no way to report failure: the entries must have passed compact_script_entries first, as
// save_script_state ensures.
std::string pretty_script_state_file(const ScriptEntries& entries) {
  std::string out = "{";
  TaggedWriter writer(out, true);
  writer.line(1);
  // Must stay equal to the version load_script_state accepts, or the next start would ignore the
  // file.
  out += "\"version\": 1,";
  writer.line(1);
  out += "\"state\": ";
  // Level 1 because "state" sits one level inside the outer object; its entries are therefore
  // indented at level 2.
  writer.entries(entries, 1);
  writer.line(0);
  out += '}';
  return out;
}

// Accepts two shapes, an object with "version" and "state" or a two-element array in that order.
// Other object fields are ignored.
std::expected<ParsedScriptState, std::string> parse_script_state_file(std::string_view text) {
  auto doc = util::read_json_text(text, util::kFileNestingLimit);
  if (!doc) return std::unexpected(doc.error().text());
  const TaggedReader reader(*doc);
  const Json& json = doc->root();

  const Json* version = nullptr;
  const Json* state = nullptr;
  if (json.is_object()) {
    static constexpr std::array<std::string_view, 2> kFields{"version", "state"};
    // Found through the document, since the parsed object holds just one value per key and would
    // hide the repetition.
    if (const auto* repeated = doc->repeated_field(json, kFields)) {
      return std::unexpected(util::positioned(fmt::format("duplicate field `{}`", repeated->key), repeated->at));
    }
    if (auto it = json.find("version"); it != json.end()) version = &*it;
    if (auto it = json.find("state"); it != json.end()) state = &*it;
    if (version == nullptr) return reader.fail(json, "missing field `version`");
    if (state == nullptr) return reader.fail(json, "missing field `state`");
  } else if (json.is_array()) {
    if (json.size() != 2) {
      return reader.fail(json, fmt::format("invalid length {}, expected struct SavedScriptState with 2 elements",
                                           json.size()));
    }
    version = &json[0];
    state = &json[1];
  } else {
    return reader.fail(json, fmt::format("invalid type: {}, expected struct SavedScriptState", json.type_name()));
  }
  ParsedScriptState parsed;
  // A bad version is reported before a bad state. The entries are read whatever the version, so a
  // file of another version with unreadable entries gives a parse error, not a version mismatch.
  auto number = reader.version(*version);
  if (!number) return std::unexpected(number.error());
  parsed.version = *number;
  if (!state->is_object()) return reader.fail(*state, fmt::format("invalid type: {}, expected a map", state->type_name()));
  auto entries = reader.entries(*state);
  if (!entries) return std::unexpected(entries.error());
  parsed.entries = std::move(*entries);
  return parsed;
}

// Takes plain JSON, so an object becomes a Map even if it looks like a tagged value. Nesting depth
// is not checked here; compact_script_entries refuses what is too deep for the file.
ScriptValue json_to_script_value(const nlohmann::json& json) {
  using V = ScriptValue;
  switch (json.type()) {
    case Json::value_t::boolean:
      return V{V::Bool{json.get<bool>()}};
    case Json::value_t::number_unsigned: {
      const auto n = json.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        // Too large for Int, so it is kept as the nearest double: 9223372036854775809 becomes
        // 9223372036854775808.
        return V{V::Float{static_cast<double>(n)}};
      }
      return V{V::Int{static_cast<std::int64_t>(n)}};
    }
    case Json::value_t::number_integer:
      return V{V::Int{json.get<std::int64_t>()}};
    case Json::value_t::number_float:
      return V{V::Float{json.get<double>()}};
    case Json::value_t::string:
      return V{V::Str{json.get<std::string>()}};
    case Json::value_t::array: {
      V::List list;
      list.items.reserve(json.size());
      for (const auto& item : json) list.items.push_back(json_to_script_value(item));
      return V{std::move(list)};
    }
    case Json::value_t::object: {
      V::Map map;
      for (auto it = json.begin(); it != json.end(); ++it) map.entries.emplace(it.key(), json_to_script_value(it.value()));
      return V{std::move(map)};
    }
    // JSON null, and also the library's binary and discarded kinds, which have no counterpart
    // among script values.
    default:
      return V{V::Null{}};
  }
}

namespace {

// A finite float as a number, anything else as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Drops the tags. The way back through json_to_script_value is not exact for a non-finite Float,
// which turns into null and returns as Null.
struct PlainJson {
  Json operator()(const ScriptValue::Null&) const { return nullptr; }
  Json operator()(const ScriptValue::Bool& b) const { return b.value; }
  Json operator()(const ScriptValue::Int& i) const {
    // Stores non-negative numbers as unsigned, the kind the JSON parser itself gives them, so
    // built and parsed trees agree.
    return i.value >= 0 ? Json(static_cast<std::uint64_t>(i.value)) : Json(i.value);
  }
  Json operator()(const ScriptValue::Float& f) const { return finite_or_null(f.value); }
  Json operator()(const ScriptValue::Str& s) const { return s.value; }
  Json operator()(const ScriptValue::List& list) const {
    Json out = Json::array();
    for (const auto& item : list.items) out.push_back(script_value_to_json(item));
    return out;
  }
  Json operator()(const ScriptValue::Map& map) const {
    Json out = Json::object();
    for (const auto& [key, item] : map.entries) out[key] = script_value_to_json(item);
    return out;
  }
};

// Builds as a tree what TaggedWriter writes as text, with one difference: a non-finite Float is
// not refused but becomes {"Float": null}, which TaggedReader does not accept.
struct TaggedJson {
  static Json tagged(std::string_view tag, Json payload) {
    Json out = Json::object();
    out[std::string(tag)] = std::move(payload);
    return out;
  }
  Json operator()(const ScriptValue::Null&) const { return "Null"; }
  Json operator()(const ScriptValue::Bool& b) const { return tagged("Bool", b.value); }
  Json operator()(const ScriptValue::Int& i) const { return tagged("Int", i.value); }
  Json operator()(const ScriptValue::Float& f) const { return tagged("Float", finite_or_null(f.value)); }
  Json operator()(const ScriptValue::Str& s) const { return tagged("Str", s.value); }
  Json operator()(const ScriptValue::List& list) const {
    Json items = Json::array();
    // Items go through the public function again, so each nested value gets its own tag.
    for (const auto& item : list.items) items.push_back(script_value_json_tree(item));
    return tagged("List", std::move(items));
  }
  Json operator()(const ScriptValue::Map& map) const {
    Json entries = Json::object();
    for (const auto& [key, item] : map.entries) entries[key] = script_value_json_tree(item);
    return tagged("Map", std::move(entries));
  }
};

}  // namespace

nlohmann::json script_value_to_json(const ScriptValue& value) { return std::visit(PlainJson{}, value.value); }

nlohmann::json script_value_json_tree(const ScriptValue& value) { return std::visit(TaggedJson{}, value.value); }

}  // namespace lumvik::persist
