/*
 * Resolves key names to virtual key codes, taking the current keyboard layout into account.
 * `generate_virtual_keymap` obtains a translator and hands it to `build_keymap`, which runs each
 * `kLayout` code through it to record what that key types. `lookup_key_name` then searches that
 * map and the two constant tables in a fixed order of precedence. The map is passed in by the
 * caller and not stored here, so a lookup reflects the layout as it was when the map was built.
 */
#include "src/config/keys.h"

#include <array>

#include "log/log.h"
#include "src/config/text.h"

namespace lumvik::config {
namespace {

// These keys are never translated. The array size is written out, so it must change with the
// entries: a missing one would leave an empty name with code 0.
constexpr std::array<KeyName, 49> kFixed{{
    {"return", 36},       {"tab", 48},
    {"space", 49},        {"delete", 51},
    {"escape", 53},       {"command", 55},
    {"shift", 56},        {"capslock", 57},
    {"option", 58},       {"control", 59},
    {"rightcommand", 54}, {"rightshift", 60},
    {"rightoption", 61},  {"rightcontrol", 62},
    {"function", 63},     {"f17", 64},
    {"volumeup", 72},     {"volumedown", 73},
    {"mute", 74},         {"f18", 79},
    {"f19", 80},          {"f20", 90},
    {"f5", 96},           {"f6", 97},
    {"f7", 98},           {"f3", 99},
    {"f8", 100},          {"f9", 101},
    {"f11", 103},         {"f13", 105},
    {"f16", 106},         {"f14", 107},
    {"f10", 109},         {"contextualmenu", 110},
    {"f12", 111},         {"f15", 113},
    {"help", 114},        {"home", 115},
    {"pageup", 116},      {"forwarddelete", 117},
    {"f4", 118},          {"end", 119},
    {"f2", 120},          {"pagedown", 121},
    {"f1", 122},          {"leftarrow", 123},
    {"rightarrow", 124},  {"downarrow", 125},
    {"uparrow", 126},
}};

// Order matters: the key map follows it, and the first match wins when two keys type the same
// text. The "keypad" prefix matters too, since `is_keypad_code` relies on it.
constexpr std::array<KeyName, 66> kLayout{{
    {"a", 0},
    {"s", 1},
    {"d", 2},
    {"f", 3},
    {"h", 4},
    {"g", 5},
    {"z", 6},
    {"x", 7},
    {"c", 8},
    {"v", 9},
    {"section", 10},
    {"b", 11},
    {"q", 12},
    {"w", 13},
    {"e", 14},
    {"r", 15},
    {"y", 16},
    {"t", 17},
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"6", 22},
    {"5", 23},
    {"equal", 24},
    {"9", 25},
    {"7", 26},
    {"minus", 27},
    {"8", 28},
    {"0", 29},
    {"rightbracket", 30},
    {"o", 31},
    {"u", 32},
    {"leftbracket", 33},
    {"i", 34},
    {"p", 35},
    {"l", 37},
    {"j", 38},
    {"quote", 39},
    {"k", 40},
    {"semicolon", 41},
    {"backslash", 42},
    {"comma", 43},
    {"slash", 44},
    {"n", 45},
    {"m", 46},
    {"period", 47},
    {"grave", 50},
    {"keypaddecimal", 65},
    {"keypadmultiply", 67},
    {"keypadplus", 69},
    {"keypadclear", 71},
    {"keypaddivide", 75},
    {"keypadenter", 76},
    {"keypadminus", 78},
    {"keypadequals", 81},
    {"keypad0", 82},
    {"keypad1", 83},
    {"keypad2", 84},
    {"keypad3", 85},
    {"keypad4", 86},
    {"keypad5", 87},
    {"keypad6", 88},
    {"keypad7", 89},
    {"keypad8", 91},
    {"keypad9", 92},
}};

std::optional<KeyCode> find(std::span<const KeyName> table, std::string_view name) {
  for (const auto& key : table) {
    if (key.name == name) return key.code;
  }
  return std::nullopt;
}

// `keypad` selects which half of the keyboard may answer. Where both codes 18 and 83 type "1",
// false finds 18 and true finds 83.
std::optional<KeyCode> find_in_map(const KeyMap& keymap, std::string_view name, bool keypad) {
  for (const auto& [text, code] : keymap) {
    if (text == name && is_keypad_code(code) == keypad) return code;
  }
  return std::nullopt;
}

}  // namespace

std::span<const KeyName> fixed_key_names() { return kFixed; }
std::span<const KeyName> layout_key_names() { return kLayout; }

// Decided by the name in `kLayout`: 83 is "keypad1", so true. Codes absent from that table, such
// as 36, give false.
bool is_keypad_code(KeyCode code) {
  for (const auto& key : kLayout) {
    if (key.code == code && key.name.size() >= 6 && key.name.starts_with("keypad")) return true;
  }
  return false;
}

KeyMap build_keymap(const KeyTranslator& translate) {
  KeyMap keymap;
  for (const auto& key : kLayout) {
    const auto units = translate(key.code);
    // A failed key is skipped on its own; the remaining keys still get their entries.
    if (!units) continue;
    auto text = utf16_to_utf8(*units);
    if (!text) continue;
    keymap.emplace_back(std::move(*text), key.code);
  }
  return keymap;
}

KeyMap generate_virtual_keymap() {
  auto translate = current_layout_translator();
  if (!translate) {
    logging::error("lumvik::config", "{}: problem fetching current virtual keyboard layout.",
                   "lumvik::config::generate_virtual_keymap");
    // With an empty map, lookups still work through the names in the two tables.
    return {};
  }
  return build_keymap(*translate);
}

std::optional<KeyCode> lookup_key_name(std::string_view name, const KeyMap& keymap) {
  // What the layout types outranks the US name: on a French layout code 12 types "a", so "a" gives
  // 12, not the 0 of `kLayout`.
  if (auto code = find_in_map(keymap, name, false)) return code;
  // Must precede the keypad search. Where the digit row types "1" only with shift, "1" still gives
  // 18 here instead of the keypad's 83.
  if (auto code = find(kLayout, name)) return code;
  // Reached by text such as "+" when only the keypad types it without a modifier; it then gives
  // 69.
  if (auto code = find_in_map(keymap, name, true)) return code;
  return find(kFixed, name);
}

}  // namespace lumvik::config
