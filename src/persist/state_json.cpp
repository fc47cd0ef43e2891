/*
 * Turns session snapshots into pretty JSON text and reads them back. The write_ functions walk the
 * snapshot from displays and workspaces down to single windows, passing one PrettyJsonWriter
 * along. Reading goes the same way down through StateReader, whose methods take nodes of a parsed
 * JsonDocument and throw ReadFailure at the first bad value; read_with catches that and returns it
 * as an error. Records are accepted as objects or as arrays in field order, so the field tables in
 * the reader, the indexes used beside them and the keys written here have to change together.
 */
#include "src/persist/state_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/types/text_format.h"

namespace lumvik::persist {
namespace {

using Json = nlohmann::json;
using util::JsonDocument;
using util::JsonReadError;
using util::PrettyJsonWriter;

// ---- writing --------------------------------------------------------------------------------

void write_window(const SavedWindow& window, PrettyJsonWriter& json) {
  json.begin_object();
  json.key("window_id");
  json.number(window.window_id);
  json.key("pid");
  json.number(window.pid);
  json.key("psn");
  json.begin_object();
  json.key("high");
  json.number(window.psn.high);
  json.key("low");
  json.number(window.psn.low);
  json.end_object();
  json.key("bundle_id");
  json.string(window.bundle_id);
  json.key("title");
  json.string(window.title);
  json.key("identifier");
  json.string(window.identifier);
  json.key("role");
  json.string(window.role);
  json.key("subrole");
  json.string(window.subrole);
  // An absent ratio leaves the key out altogether, and the reader's table marks this field as
  // defaulted to match.
  if (window.width_ratio) {
    json.key("width_ratio");
    // The number is already formatted, so it goes in as raw text. A ratio that is not finite
    // becomes null, which reads back as absent.
    json.raw(state_float_text(*window.width_ratio));
  }
  json.end_object();
}

void write_windows(const std::vector<SavedWindow>& windows, PrettyJsonWriter& json) {
  json.begin_array();
  for (const SavedWindow& window : windows) write_window(window, json);
  json.end_array();
}

// {"Variant": payload}
template <class F>
void write_variant(std::string_view word, PrettyJsonWriter& json, F payload) {
  // The payload callback has to write exactly one JSON value, since it fills the place after the
  // key.
  json.begin_object();
  json.key(word);
  payload();
  json.end_object();
}

void write_cell(const SavedStackCell& cell, PrettyJsonWriter& json) {
  if (const auto* single = std::get_if<SavedStackCell::Single>(&cell.value)) {
    write_variant("Single", json, [&] { write_window(single->window, json); });
  } else {
    write_variant("Tabs", json, [&] { write_windows(std::get<SavedStackCell::Tabs>(cell.value).windows, json); });
  }
}

void write_column(const SavedColumn& column, PrettyJsonWriter& json) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // The branches tell the alternatives apart at compile time, so each one may use members
        // that the others lack. The last branch takes what is left, the Stack.
        if constexpr (std::is_same_v<T, SavedColumn::Single>) {
          write_variant("Single", json, [&] { write_window(value.window, json); });
        } else if constexpr (std::is_same_v<T, SavedColumn::Fullscreen>) {
          write_variant("Fullscreen", json, [&] { write_window(value.window, json); });
        } else if constexpr (std::is_same_v<T, SavedColumn::Tabs>) {
          write_variant("Tabs", json, [&] { write_windows(value.windows, json); });
        } else {
          // A Stack has two parts, so its payload is an array of exactly two elements: the rows,
          // then the shown window or null. A stack with one single-window row and nothing shown is
          // {"Stack": [[{"Single": {...}}], null]}. The null can't be dropped, because stack()
          // refuses a payload of one element.
          write_variant("Stack", json, [&] {
            json.begin_array();
            json.begin_array();
            for (const SavedStackCell& cell : value.rows) write_cell(cell, json);
            json.end_array();
            if (value.shown) {
              write_window(*value.shown, json);
            } else {
              json.null();
            }
            json.end_array();
          });
        }
      },
      column.value);
}

template <class T>
void write_optional(const std::optional<T>& value, PrettyJsonWriter& json) {
  // Absence is written as null with the key kept, unlike width_ratio and uuid, whose keys are left
  // out. The reader takes both forms as absent.
  if (value) {
    json.number(*value);
  } else {
    json.null();
  }
}

void write_display(const SavedDisplay& display, PrettyJsonWriter& json) {
  json.begin_object();
  json.key("display_id");
  json.number(display.display_id);
  json.key("bounds");
  json.begin_object();
  json.key("min_x");
  json.number(display.bounds.min_x);
  json.key("min_y");
  json.number(display.bounds.min_y);
  json.key("max_x");
  json.number(display.bounds.max_x);
  json.key("max_y");
  json.number(display.bounds.max_y);
  json.end_object();
  json.key("active");
  json.boolean(display.active);
  json.key("workspace_ids");
  json.begin_array();
  for (std::uint64_t id : display.workspace_ids) json.number(id);
  json.end_array();
  // Left out when absent; display() reads a missing uuid as none.
  if (display.uuid) {
    json.key("uuid");
    json.string(*display.uuid);
  }
  json.end_object();
}

void write_workspace(const SavedWorkspace& workspace, PrettyJsonWriter& json) {
  json.begin_object();
  json.key("workspace_id");
  json.number(workspace.workspace_id);
  json.key("display_id");
  write_optional(workspace.display_id, json);
  json.key("active_virtual_index");
  write_optional(workspace.active_virtual_index, json);
  json.key("strips");
  json.begin_array();
  for (const SavedStrip& strip : workspace.strips) {
    json.begin_object();
    json.key("virtual_index");
    json.number(strip.virtual_index);
    json.key("columns");
    json.begin_array();
    for (const SavedColumn& column : strip.columns) write_column(column, json);
    json.end_array();
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

// ---- reading --------------------------------------------------------------------------------

// How serde words a value it did not expect.
std::string unexpected_text(const Json& node) {
  switch (node.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", node.get<bool>());
    // The parser keeps negative integers as signed and the others as unsigned, so both types need
    // a case to print the full range of each.
    case Json::value_t::number_integer: return fmt::format("integer `{}`", node.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", node.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", json_float_text(node.get<double>()));
    // Dumping through Json adds the quotes and escapes, so a"b appears as "a\"b" and the message
    // stays on one line even if the value holds a line break.
    case Json::value_t::string: return fmt::format("string {}", Json(node.get<std::string>()).dump());
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

// A field of a record, and whether a missing value takes its default in the object form and
// in the array form.
struct Field {
  std::string_view name;
  bool default_in_object = false;
  bool default_in_array = false;
};

// The three helpers name the combinations in use. A required field must be present in both forms.
constexpr Field required(std::string_view name) { return {name, false, false}; }
constexpr Field defaulted(std::string_view name) { return {name, true, true}; }
// May be left out of an object but not out of an array, where its position has to be filled, if
// need be with null. A workspace given as [7] therefore fails with "invalid length 1, expected
// struct SavedWorkspace with 4 elements", while {"workspace_id": 7, "strips": []} is accepted.
constexpr Field object_default(std::string_view name) { return {name, true, false}; }

// Carries the first failure out of the nested readers to the entry point.
struct ReadFailure {
  // Not derived from std::exception, so a general handler for that type doesn't catch it;
  // read_with does.
  JsonReadError error;
};

// Reads the records out of a document; each reader throws ReadFailure, which the entry
// points turn into their result.
class StateReader {
 public:
  // Holds a reference, so the document must outlive the reader.
  explicit StateReader(const JsonDocument& doc) : doc_(doc) {}

  [[noreturn]] void fail(const Json& node, std::string message) const {
    // The document works out the error from the node itself, so `node` has to be one from this
    // document's tree and not a copy.
    throw ReadFailure{doc_.error_at(node, std::move(message))};
  }

  // The nodes of a record's fields in declaration order; null for a missing field. Missing
  // fields and a wrong length are reported by finish(), once the values present have been
  // read, so that a bad value is reported first.
  template <std::size_t N>
  struct Fields {
    // Pointers into the document's tree, not copies; they are valid as long as the document is.
    std::array<const Json*, N> nodes{};
    std::optional<JsonReadError> deferred;
    const Json* operator[](std::size_t i) const { return nodes[i]; }
  };

  // Finds the nodes of a record's fields without reading their values. The caller reads them
  // through the returned indexes and then calls finish. A wrong kind of node or a repeated field
  // throws at once, while missing fields and a wrong length wait in `deferred`.
  template <std::size_t N>
  Fields<N> record(const Json& node, std::string_view name, const std::array<Field, N>& fields) const {
    Fields<N> out;
    const auto defer = [&](const Json& at, std::string message) {
      // The first problem is kept. Fields are checked in declaration order, so when several are
      // missing the earliest declared one is named.
      if (!out.deferred) out.deferred = doc_.error_at(at, std::move(message));
    };
    if (node.is_object()) {
      // The parsed object holds one value per key, so repeats have to be asked of the document. A
      // repeated key that is not a field of this record is ignored, as unknown keys are in
      // general.
      for (const auto& repeated : doc_.repeated_keys(node)) {
        if (std::ranges::any_of(fields, [&](const Field& field) { return field.name == repeated.key; })) {
          throw ReadFailure{JsonReadError{fmt::format("duplicate field `{}`", repeated.key), repeated.at}};
        }
      }
      for (std::size_t i = 0; i < N; ++i) {
        const auto it = node.find(fields[i].name);
        if (it != node.end()) {
          out.nodes[i] = &*it;
        } else if (!fields[i].default_in_object) {
          defer(node, fmt::format("missing field `{}`", fields[i].name));
        }
      }
      return out;
    }
    if (!node.is_array()) fail(node, fmt::format("invalid type: {}, expected struct {}", unexpected_text(node), name));
    const std::size_t size = node.size();
    // In the array form an element belongs to the field at the same position, and the shorter of
    // the two lengths ends the loop.
    for (std::size_t i = 0; i < N && i < size; ++i) out.nodes[i] = &node[i];
    // Looks at the fields past the end of the array. A display with four elements lacks just uuid,
    // which has a default, and passes; one with three also lacks workspace_ids and gives "invalid
    // length 3, expected struct SavedDisplay with 5 elements".
    for (std::size_t i = size; i < N; ++i) {
      if (!fields[i].default_in_array) {
        defer(node, fmt::format("invalid length {}, expected struct {} with {} elements", size, name, N));
        break;
      }
    }
    // The error points at the first surplus element. It can't compete with the length error above,
    // since an array is not both too long and too short.
    if (size > N) defer(node[N], "trailing characters");
    return out;
  }

  template <std::size_t N>
  void finish(const Fields<N>& fields) const {
    // Each record reader must call this after its last field. Without it a record with a missing
    // field would come back filled with defaults, such as a window_id of 0.
    if (fields.deferred) throw ReadFailure{*fields.deferred};
  }

  // Reads an integer that has to fit T exactly; nothing is rounded or cut. Which comparison
  // applies depends on how the parser stored the number, signed or unsigned.
  template <class T>
  T integer(const Json& node, std::string_view expected) const {
    bool in_range = false;
    if (node.is_number_unsigned()) {
      // Compared as 64-bit unsigned values, so no large number wraps before the check: for u32,
      // 4294967295 passes and 4294967296 is refused.
      in_range = node.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    } else if (node.is_number_integer()) {
      const auto n = node.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        in_range = n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
      } else {
        // Catches negative numbers for unsigned targets: -1 for a u32 gives "invalid value:
        // integer `-1`, expected u32".
        in_range = n >= 0;
      }
    } else {
      // Numbers written with a fraction end up here too, so 3.0 is refused for an integer field
      // although its value is whole.
      fail(node, fmt::format("invalid type: {}, expected {}", unexpected_text(node), expected));
    }
    if (!in_range) fail(node, fmt::format("invalid value: {}, expected {}", unexpected_text(node), expected));
    // Fetched in the type it was stored in, then narrowed, which the range check above has shown
    // to keep the value.
    return node.is_number_unsigned() ? static_cast<T>(node.get<std::uint64_t>())
                                     : static_cast<T>(node.get<std::int64_t>());
  }

  // Each reader of a field's value takes the node of a required field: a missing one (null,
  // reported by finish) reads as the default.
  std::uint32_t u32(const Json* node) const { return node ? integer<std::uint32_t>(*node, "u32") : 0; }
  std::uint64_t u64(const Json* node) const { return node ? integer<std::uint64_t>(*node, "u64") : 0; }
  std::int32_t i32(const Json* node) const { return node ? integer<std::int32_t>(*node, "i32") : 0; }

  std::string text(const Json* node) const {
    if (node == nullptr) return {};
    if (!node->is_string()) fail(*node, fmt::format("invalid type: {}, expected a string", unexpected_text(*node)));
    return node->get<std::string>();
  }

  bool boolean(const Json* node) const {
    if (node == nullptr) return false;
    if (!node->is_boolean()) fail(*node, fmt::format("invalid type: {}, expected a boolean", unexpected_text(*node)));
    return node->get<bool>();
  }

  double number(const Json& node) const {
    // Integers count as numbers, so a width_ratio of 1 reads as 1.0.
    if (!node.is_number()) fail(node, fmt::format("invalid type: {}, expected f64", unexpected_text(node)));
    return node.get<double>();
  }

  // A missing field (null node) or null is absent.
  template <class F>
  auto optional(const Json* node, F read) const -> std::optional<std::invoke_result_t<F, const Json&>> {
    // `read` is not called for an absent value, so it needs no null case of its own.
    if (node == nullptr || node->is_null()) return std::nullopt;
    return read(*node);
  }

  // A missing field (null node) is the empty list.
  template <class F>
  auto list(const Json* node, F read) const -> std::vector<std::invoke_result_t<F, const Json&>> {
    std::vector<std::invoke_result_t<F, const Json&>> out;
    if (node == nullptr) return out;
    if (!node->is_array()) fail(*node, fmt::format("invalid type: {}, expected a sequence", unexpected_text(*node)));
    out.reserve(node->size());
    // A bad item throws out of the loop, so a list is read whole or not at all.
    for (const Json& item : *node) out.push_back(read(item));
    return out;
  }

  ProcessSerialNumber psn(const Json* node) const {
    if (node == nullptr) return {};
    static constexpr std::array fields{required("high"), required("low")};
    const auto n = record(*node, "ProcessSerialNumber", fields);
    // The nested record is finished before the window's later fields are read. With a psn of
    // {"high": 1} and a title that is a number, the error reported is therefore "missing field
    // `low`".
    const ProcessSerialNumber out{u32(n[0]), u32(n[1])};
    finish(n);
    return out;
  }

  SavedWindow window(const Json& node) const {
    // The order here gives both the positions in the array form and the indexes n[0] to n[8]
    // below. A new field has to be added in step with both.
    static constexpr std::array fields{required("window_id"), required("pid"),     required("psn"),
                                       required("bundle_id"), required("title"),   required("identifier"),
                                       required("role"),      required("subrole"), defaulted("width_ratio")};
    const auto n = record(node, "SavedWindow", fields);
    SavedWindow out;
    out.window_id = i32(n[0]);
    out.pid = i32(n[1]);
    out.psn = psn(n[2]);
    out.bundle_id = text(n[3]);
    out.title = text(n[4]);
    out.identifier = text(n[5]);
    out.role = text(n[6]);
    out.subrole = text(n[7]);
    out.width_ratio = optional(n[8], [&](const Json& json) { return number(json); });
    finish(n);
    return out;
  }

  std::vector<SavedWindow> windows(const Json& node) const {
    return list(&node, [&](const Json& item) { return window(item); });
  }

  // The word and payload of {"Variant": payload}. A bare word would be a unit variant, which
  // none of these is.
  struct VariantNode {
    // A view into the caller's word list, not into the document, so comparing or keeping it
    // doesn't depend on the JSON node.
    std::string_view word;
    const Json* payload = nullptr;
  };
  // Checks the outer shape of a variant and returns its word and payload, leaving the payload to
  // the caller. `words` must refer to storage that outlives the result, as the static arrays in
  // cell and column do. `expected` and `tuple_word` shape the error messages alone.
  VariantNode variant(const Json& node, std::span<const std::string_view> words, std::string_view expected,
                      std::string_view tuple_word) const {
    const auto word_of = [&](const std::string& word) {
      const auto it = std::ranges::find(words, word);
      if (it == words.end()) fail(node, fmt::format("unknown variant `{}`, expected {}", word, expected));
      return *it;
    };
    // A bare word fails in either case, but an unknown word is reported as such first. "Stack" on
    // its own as a column gives "invalid type: unit variant, expected tuple variant", and "Single"
    // gives the same with "newtype variant".
    if (node.is_string()) {
      const std::string_view word = word_of(node.get_ref<const std::string&>());
      fail(node, fmt::format("invalid type: unit variant, expected {}",
                             word == tuple_word ? "tuple variant" : "newtype variant"));
    }
    // The size alone is not enough: {"Single": a, "Single": b} parses to an object with one
    // member, so the document is asked for repeated keys as well.
    if (!node.is_object() || node.size() != 1 || !doc_.repeated_keys(node).empty()) fail(node, "expected value");
    const auto member = node.begin();
    return VariantNode{word_of(member.key()), &member.value()};
  }

  SavedStackCell cell(const Json& node) const {
    static constexpr std::array<std::string_view, 2> words{"Single", "Tabs"};
    const VariantNode v = variant(node, words, "`Single` or `Tabs`", {});
    if (v.word == "Single") return SavedStackCell{SavedStackCell::Single{window(*v.payload)}};
    // variant() has already refused words outside the list, so what is not Single is Tabs.
    return SavedStackCell{SavedStackCell::Tabs{windows(*v.payload)}};
  }

  SavedColumn::Stack stack(const Json& payload) const {
    if (!payload.is_array()) {
      fail(payload, fmt::format("invalid type: {}, expected tuple variant SavedColumn::Stack", unexpected_text(payload)));
    }
    // Unlike record(), the length is checked before the elements are read, so a wrong length is
    // reported ahead of a bad value inside. It also makes the indexes 0 and 1 below valid.
    if (payload.size() < 2) {
      fail(payload, fmt::format("invalid length {}, expected tuple variant SavedColumn::Stack with 2 elements",
                                payload.size()));
    }
    if (payload.size() > 2) fail(payload[2], "trailing characters");
    SavedColumn::Stack out;
    out.rows = list(&payload[0], [&](const Json& item) { return cell(item); });
    // The second element must be there, but null in it means that no window is shown.
    out.shown = optional(&payload[1], [&](const Json& item) { return window(item); });
    return out;
  }

  SavedColumn column(const Json& node) const {
    static constexpr std::array<std::string_view, 4> words{"Single", "Stack", "Tabs", "Fullscreen"};
    const VariantNode v = variant(node, words, "one of `Single`, `Stack`, `Tabs`, `Fullscreen`", "Stack");
    if (v.word == "Stack") return SavedColumn{stack(*v.payload)};
    if (v.word == "Tabs") return SavedColumn{SavedColumn::Tabs{windows(*v.payload)}};
    if (v.word == "Single") return SavedColumn{SavedColumn::Single{window(*v.payload)}};
    // Fullscreen is the one word left after the tests above. A word added to the list needs its
    // own test before this line, or it would be read as Fullscreen.
    return SavedColumn{SavedColumn::Fullscreen{window(*v.payload)}};
  }

  SavedStrip strip(const Json& node) const {
    static constexpr std::array fields{required("virtual_index"), required("columns")};
    const auto n = record(node, "SavedStrip", fields);
    SavedStrip out;
    out.virtual_index = u32(n[0]);
    out.columns = list(n[1], [&](const Json& item) { return column(item); });
    finish(n);
    return out;
  }

  SavedWorkspace workspace(const Json& node) const {
    static constexpr std::array fields{required("workspace_id"), object_default("display_id"),
                                       object_default("active_virtual_index"), required("strips")};
    const auto n = record(node, "SavedWorkspace", fields);
    // optional() passes a reference, while u32 takes a pointer that may be null; this joins the
    // two.
    const auto u32_of = [&](const Json& json) { return u32(&json); };
    SavedWorkspace out;
    // Read as 64 bits, as are the ids in a display's workspace_ids, while display ids and virtual
    // indexes have 32.
    out.workspace_id = u64(n[0]);
    out.display_id = optional(n[1], u32_of);
    out.active_virtual_index = optional(n[2], u32_of);
    out.strips = list(n[3], [&](const Json& item) { return strip(item); });
    finish(n);
    return out;
  }

  SavedRect rect(const Json* node) const {
    if (node == nullptr) return {};
    static constexpr std::array fields{required("min_x"), required("min_y"), required("max_x"), required("max_y")};
    const auto n = record(*node, "SavedRect", fields);
    const SavedRect out{i32(n[0]), i32(n[1]), i32(n[2]), i32(n[3])};
    finish(n);
    return out;
  }

  SavedDisplay display(const Json& node) const {
    static constexpr std::array fields{required("display_id"), required("bounds"), required("active"),
                                       required("workspace_ids"), defaulted("uuid")};
    const auto n = record(node, "SavedDisplay", fields);
    SavedDisplay out;
    out.display_id = u32(n[0]);
    out.bounds = rect(n[1]);
    out.active = boolean(n[2]);
    out.workspace_ids = list(n[3], [&](const Json& item) { return u64(&item); });
    // A missing key and an explicit null both give no uuid; a value of another type than string is
    // an error.
    out.uuid = optional(n[4], [&](const Json& json) { return text(&json); });
    finish(n);
    return out;
  }

  // The top of the descent. The version is read like other numbers and not judged here; load_state
  // compares it once the whole snapshot has decoded.
  LumvikState state(const Json& node) const {
    static constexpr std::array fields{required("version"), required("timestamp"), object_default("active_display_id"),
                                       defaulted("displays"), required("workspaces")};
    const auto n = record(node, "LumvikState", fields);
    LumvikState out;
    out.version = u32(n[0]);
    out.timestamp = u64(n[1]);
    out.active_display_id = optional(n[2], [&](const Json& json) { return u32(&json); });
    // A snapshot without "displays" gives an empty list, whereas one without "workspaces" is
    // refused by finish.
    out.displays = list(n[3], [&](const Json& item) { return display(item); });
    out.workspaces = list(n[4], [&](const Json& item) { return workspace(item); });
    finish(n);
    return out;
  }

 private:
  const JsonDocument& doc_;
};

// Runs one reader, turning its failure into the result.
template <class F>
auto read_with(const JsonDocument& document, F read) -> std::expected<decltype(read(StateReader(document))), JsonReadError> {
  // The single place where a reader's exception becomes a return value. Unwinding drops the
  // half-built snapshot, so a caller gets a complete one or an error. Other exceptions, such as a
  // failed allocation, pass through.
  try {
    return read(StateReader(document));
  } catch (ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

}  // namespace

std::string state_float_text(double value) {
  // JSON has no form for infinities or NaN, so they become null.
  if (!std::isfinite(value)) return "null";
  std::string text = json_float_text(value);
  const auto e = text.find('e');
  // A positive exponent gets an explicit sign: 1e20 becomes 1e+20, while 1e-7 and text without an
  // exponent stay as they are.
  if (e != std::string::npos && text[e + 1] != '-') text.insert(e + 1, 1, '+');
  return text;
}

void serialize_lumvik_state(const LumvikState& state, PrettyJsonWriter& json) {
  // The keys follow the order of the field table in StateReader::state. active_display_id is
  // written even when absent, as null, and empty lists are written as arrays.
  json.begin_object();
  json.key("version");
  json.number(state.version);
  json.key("timestamp");
  json.number(state.timestamp);
  json.key("active_display_id");
  write_optional(state.active_display_id, json);
  json.key("displays");
  json.begin_array();
  for (const SavedDisplay& display : state.displays) write_display(display, json);
  json.end_array();
  json.key("workspaces");
  json.begin_array();
  for (const SavedWorkspace& workspace : state.workspaces) write_workspace(workspace, json);
  json.end_array();
  json.end_object();
}

std::string lumvik_state_text(const LumvikState& state) {
  std::string out;
  out.reserve(128);
  // The writer appends to `out`, so the text is complete once the call below returns.
  PrettyJsonWriter json(out);
  serialize_lumvik_state(state, json);
  return out;
}

std::expected<LumvikState, JsonReadError> deserialize_lumvik_state(const JsonDocument& document, const Json& node) {
  // `node` may be any node of `document`, which lets a snapshot nested in a larger file be read
  // and still report its errors by that file's positions.
  return read_with(document, [&](const StateReader& reader) { return reader.state(node); });
}

std::expected<SetupsMap, JsonReadError> deserialize_setups_map(const JsonDocument& document, const Json& node) {
  return read_with(document, [&](const StateReader& reader) {
    // The map has to be an object, as an array would carry no names; the snapshots inside it may
    // take either form.
    if (!node.is_object()) reader.fail(node, fmt::format("invalid type: {}, expected a map", unexpected_text(node)));
    SetupsMap out;
    // Each value is a complete snapshot, and one bad snapshot fails the whole map, so no partial
    // set of setups is returned.
    for (auto it = node.begin(); it != node.end(); ++it) out.insert_or_assign(it.key(), reader.state(it.value()));
    return out;
  });
}

std::expected<LumvikState, JsonReadError> parse_lumvik_state(std::string_view text) {
  // The text is parsed in full before a field is looked at, so a syntax error or too deep a
  // nesting is reported ahead of a wrong value. The document ends with this function, which is
  // fine because the readers copy strings and numbers into the snapshot.
  auto document = util::read_json_text(text, util::kFileNestingLimit);
  if (!document) return std::unexpected(std::move(document.error()));
  return deserialize_lumvik_state(*document, document->root());
}

}  // namespace lumvik::persist
