// Value trees, the built-in desktop and scenario files.
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "cf_objects.h"
#include "model.h"
#include "saturating.h"
#include "scenario_tables.h"
#include "sys/sim/control.h"

namespace sys::sim {

// ---------------------------------------------------------------------------------------
// Values.

CFTypeRef Value::build() const {
  // Builds the CF object for whichever alternative is held, recursing through arrays and
  // dictionaries. Alternatives with no CF form reach the last branch and give nullptr, which the
  // container branches drop: an array of three with one opaque item builds an array of two.
  return std::visit(
      [](const auto& v) -> CFTypeRef {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          return kCFNull;
        } else if constexpr (std::is_same_v<T, bool>) {
          return make_bool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return make_i64(v);
        } else if constexpr (std::is_same_v<T, Unsigned>) {
          return make_u64(v.value);
        } else if constexpr (std::is_same_v<T, Float>) {
          return make_f64(v.value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return make_string(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          std::vector<CFTypeRef> items;
          for (const Value& item : v) {
            if (CFTypeRef built = item.build()) items.push_back(built);
          }
          return make_array_adopting(items);
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
          for (const auto& [key, value] : v) {
            // The value is built first, so an entry that is dropped never creates a key string.
            if (CFTypeRef built = value.build()) entries.emplace_back(make_string(key), built);
          }
          return make_dictionary_adopting(entries);
        } else if constexpr (std::is_same_v<T, Data>) {
          return make_data(v.bytes);
        } else if constexpr (std::is_same_v<T, Uuid>) {
          auto bytes = parse_uuid(v.text);
          // Text that does not parse as a UUID gives nullptr, so inside a container the entry
          // disappears instead of failing the whole build.
          return bytes ? static_cast<CFTypeRef>(make_uuid(*bytes)) : nullptr;
        } else {
          return nullptr;
        }
      },
      v_);
}

// The reverse of build(): walks a CF object graph and returns a value tree. The round trip is not
// complete, because a kind without a case here becomes Opaque, which build() turns into nullptr.
Value Value::from(CFTypeRef ref) {
  Object* o = object_of(ref);
  // A null reference becomes Opaque and not null(), which keeps it apart from the CF null object
  // handled below.
  if (o == nullptr) return Value(Opaque{"nullptr"});
  switch (o->kind) {
    case Kind::null:
      return null();
    case Kind::boolean:
      return boolean(static_cast<BooleanObject*>(o)->value);
    case Kind::number: {
      auto* n = static_cast<NumberObject*>(o);
      // The stored representation picks the alternative, so a signed 5, an unsigned 5 and a
      // floating 5 stay three different values. debug() prints them as 5, 5u and 5.0.
      switch (n->rep) {
        case NumberObject::Rep::i64:
          return integer(n->as_i64);
        case NumberObject::Rep::u64:
          return unsigned_integer(n->as_u64);
        case NumberObject::Rep::f64:
          return floating(n->as_f64);
      }
      return null();
    }
    case Kind::string:
      return string(static_cast<StringObject*>(o)->utf8);
    case Kind::array: {
      Array items;
      for (const Object* item : static_cast<ArrayObject*>(o)->items) items.push_back(from(item));
      return array(std::move(items));
    }
    case Kind::dictionary: {
      Dictionary entries;
      for (auto [k, v] : static_cast<DictionaryObject*>(o)->entries) {
        auto key = string_value(k);
        // A key that is not a string is replaced by its kind name in angle brackets. Two such keys
        // of one kind get the same text, and both entries are kept because the entries form a
        // list, not a map.
        entries.emplace_back(key.value_or("<" + std::string(kind_name(k->kind)) + ">"), from(v));
      }
      return dictionary(std::move(entries));
    }
    case Kind::data:
      return data(static_cast<DataObject*>(o)->bytes);
    case Kind::uuid:
      return uuid(format_uuid(static_cast<UuidObject*>(o)->bytes));
    default:
      return Value(Opaque{std::string(kind_name(o->kind))});
  }
}

// Returns the first match if a key occurs twice, and nullptr both for a missing key and for a
// value that is not a dictionary. The pointer leads into this value, so it must not be used after
// the value is changed or destroyed.
const Value* Value::find(std::string_view key) const {
  if (const auto* d = std::get_if<Dictionary>(&v_)) {
    for (const auto& [k, v] : *d) {
      if (k == key) return &v;
    }
  }
  return nullptr;
}

std::string Value::debug() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, Unsigned>) {
          return fmt::format("{}u", v.value);
        } else if constexpr (std::is_same_v<T, Float>) {
          std::string text = fmt::format("{}", v.value);
          // A float of 2 ends up as "2.0". The letters in the search set leave exponents such as
          // 1e+20 alone, and the n also catches nan and inf, which must not get a ".0".
          if (text.find_first_of(".en") == std::string::npos) text += ".0";  // keep floats apart from integers
          return text;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return fmt::format("\"{}\"", v);
        } else if constexpr (std::is_same_v<T, Array>) {
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i].debug();
          return out + "]";
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          std::string out = "{";
          for (std::size_t i = 0; i < v.size(); ++i)
            out += fmt::format("{}{}: {}", i ? ", " : "", v[i].first, v[i].second.debug());
          return out + "}";
        } else if constexpr (std::is_same_v<T, Data>) {
          // Only the size is printed, so different data of equal length looks the same in this
          // text. Use operator== to tell such values apart.
          return fmt::format("data({} bytes)", v.bytes.size());
        } else if constexpr (std::is_same_v<T, Uuid>) {
          return fmt::format("uuid({})", v.text);
        } else {
          return fmt::format("<{}>", v.kind);
        }
      },
      v_);
}

// Variants are equal only if they hold the same alternative, so an integer 1 equals neither an
// unsigned 1 nor a floating 1. Dictionaries compare entry by entry, so the same entries in another
// order are unequal.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

// ---------------------------------------------------------------------------------------
// The built-in desktop.

Scenario default_scenario() {
  Scenario s;
  DisplaySpec d;
  d.id = 1;
  d.bounds = {{0, 0}, {1512, 982}};
  d.menubar_height = 37;
  d.notch = 32;
  d.dock = DockSide::bottom;
  d.dock_size = 64;
  d.max_fps = 120;
  // Two Spaces are needed because "logs — tail" and "Shopping list" below sit on index 1. This
  // scenario does not go through parse_scenario, so its window indices get no range check there.
  d.spaces = {SpaceSpec{}, SpaceSpec{}};
  s.displays.push_back(d);

  auto window = [](std::string title, CGRect frame, std::size_t space = 0) {
    WindowSpec w;
    w.title = std::move(title);
    w.frame = frame;
    w.space = space;
    return w;
  };
  AppSpec safari;
  safari.name = "Safari";
  safari.bundle_id = "com.apple.Safari";
  // The built-in frames all fit between the menu bar, which ends at y = 37, and the dock, which
  // starts at 982 - 64 = 918. "Release notes", for one, runs from 620 to 900. Keep to that range
  // when adding windows that should start out fully visible.
  safari.windows = {window("Start Page", {{40, 60}, {620, 520}}), window("Release notes", {{700, 620}, {760, 280}})};
  AppSpec terminal;
  terminal.name = "Terminal";
  terminal.bundle_id = "com.apple.Terminal";
  terminal.windows = {window("~ — zsh", {{1000, 60}, {480, 420}}), window("build — ninja", {{60, 620}, {560, 280}}),
                      window("logs — tail", {{200, 150}, {900, 600}}, 1)};
  AppSpec notes;
  notes.name = "Notes";
  notes.bundle_id = "com.apple.Notes";
  notes.windows = {window("Notes", {{700, 200}, {520, 380}}), window("Shopping list", {{60, 420}, {480, 400}}, 1)};
  AppSpec dock;
  dock.name = "Dock";
  dock.bundle_id = "com.apple.dock";
  // The same number policy_of gives for "accessory". This app also has no windows.
  dock.activation_policy = 1;
  s.apps = {safari, terminal, notes, dock};
  s.front_app = "Safari";
  // The centre of the display: 1512 / 2 = 756 and 982 / 2 = 491.
  s.cursor = {756, 491};
  return s;
}

// ---------------------------------------------------------------------------------------
// Scenario files.

namespace {

using Error = SpecError;

// Refuses unknown keys so that a misspelt one fails the load instead of quietly leaving a default
// in place. A new key has to be added to the caller's allowed list as well as read there.
void check_keys(const toml::table& t, std::string_view where, std::initializer_list<std::string_view> allowed) {
  const std::set<std::string_view> keys(allowed);
  for (const auto& [key, node] : t) {
    if (!keys.contains(key.str())) throw Error(fmt::format("{}: unknown key '{}'", where, key.str()));
  }
}

// Returns nullopt only when the key is missing; a value of the wrong type throws. The value_or
// defaults at the call sites therefore stand in for absent keys and never hide a bad value.
template <class T>
std::optional<T> get(const toml::table& t, std::string_view key, std::string_view where) {
  const toml::node* node = t.get(key);
  if (node == nullptr) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    // The exact form does no conversion, so 1 is refused where a bool is expected.
    if (auto v = node->value_exact<bool>()) return *v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto v = node->value_exact<std::string>()) return *v;
  } else if constexpr (std::is_same_v<T, double>) {
    // Floating fields accept any number, so "notch = 32" works as well as "notch = 32.0".
    if (node->is_number()) return node->value<double>();
  } else {
    if (auto v = node->value_exact<std::int64_t>()) {
      // Needed because TOML integers are signed 64-bit and T may be narrower or unsigned. A
      // "space" of -1 fails here for size_t, where a plain cast would turn it into a huge index.
      if (!std::in_range<T>(*v)) throw Error(fmt::format("{}: '{}' is out of range", where, key));
      return static_cast<T>(*v);
    }
  }
  throw Error(fmt::format("{}: '{}' has the wrong type", where, key));
}

// Unlike get(), this treats a missing key as an error, so callers test for an optional key first.
// The exact count is what lets them index the result without checking its size.
std::vector<double> numbers(const toml::table& t, std::string_view key, std::string_view where, std::size_t count) {
  const toml::array* a = t.get_as<toml::array>(key);
  if (a == nullptr || a->size() != count) {
    throw Error(fmt::format("{}: '{}' must be an array of {} numbers", where, key, count));
  }
  std::vector<double> out;
  for (const auto& n : *a) {
    if (!n.is_number()) throw Error(fmt::format("{}: '{}' must hold numbers", where, key));
    out.push_back(n.value<double>().value_or(0));
  }
  return out;
}

// Converts a node of any shape, recursing through arrays and tables. The exact tests keep 1 an
// integer and 1.0 a float. A node matching none of them, such as a date or time, becomes null.
Value value_of(const toml::node& node) {
  if (auto b = node.value_exact<bool>()) return Value::boolean(*b);
  if (auto i = node.value_exact<std::int64_t>()) return Value::integer(*i);
  if (auto d = node.value_exact<double>()) return Value::floating(*d);
  if (auto s = node.value_exact<std::string>()) return Value::string(*s);
  if (const auto* a = node.as_array()) {
    Value::Array items;
    for (const auto& n : *a) items.push_back(value_of(n));
    return Value::array(std::move(items));
  }
  if (const auto* t = node.as_table()) {
    Value::Dictionary entries;
    for (const auto& [k, v] : *t) entries.emplace_back(std::string(k.str()), value_of(v));
    return Value::dictionary(std::move(entries));
  }
  return Value::null();
}

long policy_of(const toml::table& t, std::string_view where) {
  const toml::node* node = t.get("activation_policy");
  if (node == nullptr) return 0;
  // An integer passes through as given, so a scenario can use a policy number that has no name
  // here.
  if (auto i = node->value_exact<std::int64_t>()) return static_cast<long>(*i);
  // This stays empty for a node that is not a string, and an empty optional equals none of the
  // names, so a bool or an array falls through to the error.
  const auto s = node->value_exact<std::string>();
  if (s == "regular") return 0;
  if (s == "accessory") return 1;
  if (s == "prohibited") return 2;
  throw Error(fmt::format("{}: activation_policy must be regular, accessory, prohibited or a number", where));
}

Placement placement_of(const std::string& text, std::string_view where) {
  static const std::map<std::string, Placement> names = {{"free", Placement::free},
                                                         {"clamp", Placement::clamp},
                                                         {"right_edge_clamp", Placement::right_edge_clamp},
                                                         {"push_down", Placement::push_down},
                                                         {"ignore", Placement::ignore},
                                                         {"error_no_effect", Placement::error_no_effect},
                                                         {"error_applied", Placement::error_applied},
                                                         {"size_step", Placement::size_step}};
  auto it = names.find(text);
  if (it == names.end()) throw Error(fmt::format("{}: unknown placement '{}'", where, text));
  return it->second;
}

// Fills a spec from one window table; "where" is the prefix for error messages. The display and
// Space indices are only read here, because the displays are not known at this point.
// parse_scenario checks them once everything is loaded.
WindowSpec window_of(const toml::table& t, const std::string& where) {
  check_keys(t, where, {"title",        "role",          "subrole",    "identifier",    "frame",      "minimized",
                        "fullscreen",   "display",       "space",      "placement",     "min_size",   "max_size",
                        "resizable",    "push_down_top", "size_step", "layer",      "tags",          "attributes", "parent",
                        "corner_radii", "element_id",    "ordered_in", "in_window_list", "tab_of"});
  WindowSpec w;
  w.title = get<std::string>(t, "title", where).value_or("");
  // Falls back to the value the spec was constructed with, so the default role is kept in
  // WindowSpec and not repeated here.
  w.role = get<std::string>(t, "role", where).value_or(w.role);
  w.subrole = get<std::string>(t, "subrole", where).value_or(w.subrole);
  w.identifier = get<std::string>(t, "identifier", where);
  if (t.contains("frame")) {
    auto f = numbers(t, "frame", where, 4);
    w.frame = {{f[0], f[1]}, {f[2], f[3]}};
  }
  w.minimized = get<bool>(t, "minimized", where).value_or(false);
  w.fullscreen = get<bool>(t, "fullscreen", where).value_or(false);
  w.display = get<std::size_t>(t, "display", where).value_or(0);
  // Stays unset when absent, which is different from 0: parse_scenario checks a Space index only
  // when one was given.
  w.space = get<std::size_t>(t, "space", where);
  if (auto p = get<std::string>(t, "placement", where)) w.placement = placement_of(*p, where);
  if (t.contains("min_size")) {
    auto s = numbers(t, "min_size", where, 2);
    w.min_size = CGSize{s[0], s[1]};
  }
  if (t.contains("max_size")) {
    auto s = numbers(t, "max_size", where, 2);
    w.max_size = CGSize{s[0], s[1]};
  }
  w.resizable = get<bool>(t, "resizable", where).value_or(true);
  w.push_down_top = get<double>(t, "push_down_top", where).value_or(0);
  w.size_step = get<double>(t, "size_step", where).value_or(0);
  w.layer = get<std::int32_t>(t, "layer", where).value_or(0);
  w.tags = get<std::uint64_t>(t, "tags", where).value_or(0x1);
  w.attributes = get<std::uint64_t>(t, "attributes", where).value_or(0x2);
  w.parent = get<CGWindowID>(t, "parent", where).value_or(0);
  // An element without an integer value counts as 0, so the list keeps its length. An empty array
  // stores an empty list, while a missing key leaves the field as the spec had it.
  if (const toml::array* radii = t.get_as<toml::array>("corner_radii")) {
    std::vector<std::int64_t> r;
    for (const auto& n : *radii) r.push_back(n.value<std::int64_t>().value_or(0));
    w.corner_radii = r;
  }
  w.element_id = get<std::uint64_t>(t, "element_id", where);
  w.ordered_in = get<bool>(t, "ordered_in", where).value_or(true);
  w.in_window_list = get<bool>(t, "in_window_list", where).value_or(true);
  w.tab_of = get<CGWindowID>(t, "tab_of", where);
  return w;
}

AppSpec app_of(const toml::table& t, const std::string& where) {
  check_keys(t, where,
             {"name", "bundle_id", "pid", "activation_policy", "finished_launching", "registered", "accessibility",
              "enhanced_ui", "enhanced_ui_supported", "connection", "latency_ms", "hung", "refuses_focus",
              "refuses_notifications", "ignores_moves", "hides_other_space_windows", "enhanced_ui_lag_ms", "window"});
  AppSpec a;
  a.name = get<std::string>(t, "name", where).value_or("");
  // One test covers both a missing name and an empty one, because the missing case was turned into
  // an empty string above.
  if (a.name.empty()) throw Error(fmt::format("{}: 'name' is required", where));
  a.bundle_id = get<std::string>(t, "bundle_id", where);
  a.pid = get<pid_t>(t, "pid", where);
  a.activation_policy = policy_of(t, where);
  a.finished_launching = get<bool>(t, "finished_launching", where).value_or(true);
  a.registered = get<bool>(t, "registered", where).value_or(true);
  a.accessibility = get<bool>(t, "accessibility", where).value_or(true);
  a.enhanced_ui = get<bool>(t, "enhanced_ui", where);
  a.enhanced_ui_supported = get<bool>(t, "enhanced_ui_supported", where).value_or(true);
  a.connection = get<std::int32_t>(t, "connection", where);
  // A millisecond is 1e6 nanoseconds, so a latency_ms of 2.5 becomes 2,500,000 ns. The values come
  // from a file and may be nan, infinite or huge; the saturating cast turns nan into 0 and caps
  // the rest at the int64 bounds.
  auto ms = [](double v) { return std::chrono::nanoseconds(saturating_cast<std::int64_t>(v * 1e6)); };
  a.behaviour.latency = ms(get<double>(t, "latency_ms", where).value_or(0));
  a.behaviour.hung = get<bool>(t, "hung", where).value_or(false);
  a.behaviour.refuses_focus = get<bool>(t, "refuses_focus", where).value_or(false);
  a.behaviour.refuses_notifications = get<bool>(t, "refuses_notifications", where).value_or(false);
  a.behaviour.ignores_moves = get<bool>(t, "ignores_moves", where).value_or(false);
  a.behaviour.hides_other_space_windows = get<bool>(t, "hides_other_space_windows", where).value_or(true);
  a.behaviour.enhanced_ui_lag = ms(get<double>(t, "enhanced_ui_lag_ms", where).value_or(0));
  // Repeated [[app.window]] headers arrive as an array under this key. A single-bracket
  // [app.window] arrives as a plain table and is refused.
  if (const toml::node* windows = t.get("window")) {
    const toml::array* list = windows->as_array();
    if (list == nullptr) throw Error(fmt::format("{}: 'window' must be an array of tables", where));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const toml::table* wt = (*list)[i].as_table();
      // Nests the location, so an error in the first window of the second app reads
      // "app[1].window[0]".
      const std::string wwhere = fmt::format("{}.window[{}]", where, i);
      if (wt == nullptr) throw Error(fmt::format("{}: must be a table", wwhere));
      a.windows.push_back(window_of(*wt, wwhere));
    }
  }
  return a;
}

DisplaySpec display_of(const toml::table& t, const std::string& where) {
  check_keys(t, where,
             {"id", "uuid", "identifier", "bounds", "menubar_height", "notch", "dock", "dock_size", "max_fps", "spaces",
              "current_space", "has_screen", "link_fires", "space_ids"});
  DisplaySpec d;
  d.id = get<CGDirectDisplayID>(t, "id", where);
  // Leaving the id out is allowed, but an explicit 0 is refused, as that is Core Graphics' null
  // display id.
  if (d.id && *d.id == 0) throw Error(fmt::format("{}: 'id' must not be 0", where));
  d.uuid = get<std::string>(t, "uuid", where);
  // The text is stored unparsed, so testing it here reports a bad UUID together with its place in
  // the file.
  if (d.uuid && !parse_uuid(*d.uuid)) throw Error(fmt::format("{}: 'uuid' is not a UUID", where));
  d.identifier = get<std::string>(t, "identifier", where);
  if (t.contains("bounds")) {
    auto b = numbers(t, "bounds", where, 4);
    d.bounds = {{b[0], b[1]}, {b[2], b[3]}};
  }
  d.menubar_height = get<double>(t, "menubar_height", where).value_or(d.menubar_height);
  d.notch = get<double>(t, "notch", where).value_or(0);
  if (auto side = get<std::string>(t, "dock", where)) {
    static const std::map<std::string, DockSide> sides = {{"bottom", DockSide::bottom},
                                                          {"left", DockSide::left},
                                                          {"right", DockSide::right},
                                                          {"hidden", DockSide::hidden}};
    auto it = sides.find(*side);
    if (it == sides.end()) throw Error(fmt::format("{}: unknown dock side '{}'", where, *side));
    d.dock = it->second;
  }
  d.dock_size = get<double>(t, "dock_size", where).value_or(0);
  d.max_fps = get<double>(t, "max_fps", where).value_or(60);
  d.has_screen = get<bool>(t, "has_screen", where).value_or(true);
  d.link_fires = get<bool>(t, "link_fires", where).value_or(true);
  if (const toml::node* spaces = t.get("spaces")) {
    // Drops the Spaces the spec starts with, so that the file's list replaces them instead of
    // adding to them. A count such as 3 then gives three default Spaces, and an array gives one
    // Space per table.
    d.spaces.clear();
    if (auto count = spaces->value_exact<std::int64_t>()) {
      if (*count < 1) throw Error(fmt::format("{}: a display needs at least one Space", where));
      d.spaces.resize(static_cast<std::size_t>(*count));
    } else if (const toml::array* list = spaces->as_array()) {
      for (const auto& n : *list) {
        const toml::table* st = n.as_table();
        if (st == nullptr) throw Error(fmt::format("{}: each Space must be a table", where));
        check_keys(*st, where, {"type", "uuid"});
        SpaceSpec s;
        s.type = get<std::int32_t>(*st, "type", where).value_or(0);
        s.uuid = get<std::string>(*st, "uuid", where);
        d.spaces.push_back(s);
      }
    } else {
      throw Error(fmt::format("{}: 'spaces' must be a count or an array of tables", where));
    }
  }
  // Read after 'spaces', whose list it may extend, and before 'current_space', whose range test
  // needs the final length. With space_ids = [11, 12, 13] and no 'spaces' key there are at least
  // three Spaces, so a current_space of 2 passes.
  if (const toml::node* ids = t.get("space_ids")) {
    const toml::array* list = ids->as_array();
    if (list == nullptr) throw Error(fmt::format("{}: 'space_ids' must be an array of Space ids", where));
    for (const auto& n : *list) {
      const auto id = n.value_exact<std::int64_t>();
      if (!id || *id <= 0) throw Error(fmt::format("{}: 'space_ids' must hold Space ids above 0", where));
      // The cast keeps the value, since ids of 0 and below were refused just above.
      d.space_ids.push_back(static_cast<std::uint64_t>(*id));
    }
    // One Space per id unless the Spaces are described.
    if (!t.contains("spaces") && d.space_ids.size() > d.spaces.size()) d.spaces.resize(d.space_ids.size());
  }
  d.current_space = get<std::size_t>(t, "current_space", where).value_or(0);
  // An empty Space list skips this test; otherwise even the default index of 0 would be refused
  // for it.
  if (d.current_space >= d.spaces.size() && !d.spaces.empty()) {
    throw Error(fmt::format("{}: 'current_space' is not one of its Spaces", where));
  }
  return d;
}

}  // namespace

// These three open the table readers above to callers that hold a single table. They report
// problems by throwing SpecError, where parse_scenario returns a message, and they do not check a
// window's display or Space index against any display.
DisplaySpec display_spec_of(const toml::table& table, const std::string& where) { return display_of(table, where); }
AppSpec app_spec_of(const toml::table& table, const std::string& where) { return app_of(table, where); }
WindowSpec window_spec_of(const toml::table& table, const std::string& where) { return window_of(table, where); }

// Reads the root settings, then the displays and apps, and last checks each window against the
// displays. The helpers throw at the first problem, and the handlers at the end turn that into the
// returned message, so a caller gets either a whole scenario or an error, never a partly filled
// one.
std::expected<Scenario, std::string> parse_scenario(std::string_view toml_text) {
  try {
    toml::table root = toml::parse(toml_text);
    check_keys(root, "scenario",
               {"keyboard_layout", "os_major_version", "low_power", "interface_style", "trusted", "front_app", "cursor",
                "space_management_mode", "session", "display", "app", "dock_process"});
    Scenario s;
    s.keyboard_layout = get<std::string>(root, "keyboard_layout", "scenario").value_or("us");
    if (s.keyboard_layout != "us" && s.keyboard_layout != "german") {
      throw Error(fmt::format("scenario: unknown keyboard layout '{}'", s.keyboard_layout));
    }
    s.os_major_version = get<std::int64_t>(root, "os_major_version", "scenario").value_or(15);
    s.low_power = get<bool>(root, "low_power", "scenario").value_or(false);
    s.interface_style = get<std::string>(root, "interface_style", "scenario");
    s.trusted = get<bool>(root, "trusted", "scenario").value_or(true);
    s.front_app = get<std::string>(root, "front_app", "scenario");
    if (root.contains("cursor")) {
      auto c = numbers(root, "cursor", "scenario", 2);
      s.cursor = {c[0], c[1]};
    }
    s.space_management_mode = get<std::int32_t>(root, "space_management_mode", "scenario").value_or(1);
    s.dock_process = get<bool>(root, "dock_process", "scenario").value_or(true);
    if (const toml::node* session = root.get("session")) {
      // A session of false removes the session, and true keeps the one a Scenario starts with. A
      // table replaces it completely, so keys left out of the table end up unset and do not fall
      // back to the defaults.
      if (auto present = session->value_exact<bool>()) {
        if (!*present) s.session.reset();
      } else if (const toml::table* st = session->as_table()) {
        check_keys(*st, "session", {"on_console", "login_done", "screen_locked"});
        SessionSpec spec;
        // Keeps whatever type the file gives instead of insisting on a bool, so "on_console = 1"
        // is stored as the integer 1 and a scenario can describe session values of unusual types.
        auto key = [&](std::string_view name) -> std::optional<Value> {
          const toml::node* n = st->get(name);
          return n == nullptr ? std::nullopt : std::optional<Value>(value_of(*n));
        };
        spec.on_console = key("on_console");
        spec.login_done = key("login_done");
        spec.screen_locked = key("screen_locked");
        s.session = spec;
      } else {
        throw Error("scenario: 'session' must be false or a table");
      }
    }
    // Calls f for each table under the key, with a location such as "display[0]". A missing key
    // simply means no calls; whether that is acceptable is decided afterwards.
    auto each_table = [&](std::string_view key, auto&& f) {
      const toml::node* node = root.get(key);
      if (node == nullptr) return;
      const toml::array* list = node->as_array();
      if (list == nullptr) throw Error(fmt::format("scenario: '{}' must be an array of tables", key));
      for (std::size_t i = 0; i < list->size(); ++i) {
        const toml::table* t = (*list)[i].as_table();
        const std::string where = fmt::format("{}[{}]", key, i);
        if (t == nullptr) throw Error(fmt::format("{}: must be a table", where));
        f(*t, where);
      }
    };
    each_table("display",
               [&](const toml::table& t, const std::string& where) { s.displays.push_back(display_of(t, where)); });
    each_table("app", [&](const toml::table& t, const std::string& where) { s.apps.push_back(app_of(t, where)); });
    // Windows that name no display use index 0, so at least one has to exist.
    if (s.displays.empty()) throw Error("scenario: at least one [[display]] is needed");
    // Runs after both lists are complete, so the order of displays and apps in the file does not
    // matter. The display index is tested first because the Space test uses it to index the
    // displays. On a display with two Spaces, a window's space of 1 passes and 2 fails.
    for (const AppSpec& a : s.apps) {
      for (const WindowSpec& w : a.windows) {
        if (w.display >= s.displays.size())
          throw Error(fmt::format("app '{}': window on a display that does not exist", a.name));
        if (w.space && *w.space >= s.displays[w.display].spaces.size()) {
          throw Error(fmt::format("app '{}': window on a Space that does not exist", a.name));
        }
      }
    }
    return s;
  } catch (const toml::parse_error& e) {
    std::ostringstream out;
    // Streaming the exception includes the position in the text, which its what() message alone
    // leaves out.
    out << e;
    return std::unexpected(out.str());
  } catch (const Error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Scenario, std::string> load_scenario(const std::string& path) {
  // Binary mode hands the bytes to the parser unchanged, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: cannot be read", path));
  std::ostringstream text;
  text << in.rdbuf();
  auto scenario = parse_scenario(text.str());
  // Adds the path, which parse_scenario does not know because it sees only the text.
  if (!scenario) return std::unexpected(fmt::format("{}: {}", path, scenario.error()));
  return scenario;
}

std::expected<Scenario, std::string> scenario_from_environment() {
  const char* path = std::getenv("LUMVIK_SIM_SCENARIO");
  // An unset and an empty variable both select the built-in desktop. A path that cannot be read or
  // parsed is returned as an error and does not fall back to it, so a mistyped path is noticed.
  if (path == nullptr || *path == 0) return default_scenario();
  return load_scenario(path);
}

}  // namespace sys::sim
