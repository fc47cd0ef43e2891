// Key names and virtual key codes, and the key map of the current keyboard layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvik::config {

using KeyCode = std::uint8_t;

struct KeyName {
  std::string_view name;
  KeyCode code;
};

// Keys whose meaning does not depend on the layout ("return", "f1", "leftarrow", ...).
std::span<const KeyName> fixed_key_names();
// Keys whose character depends on the layout, under their US names, then the keypad
// keys; the order in which a key map is built.
std::span<const KeyName> layout_key_names();

// Whether the code is a key of the numeric keypad.
bool is_keypad_code(KeyCode code);

// What each layout-dependent key types on one layout with no modifier held, in the
// order of layout_key_names(); keys the layout cannot produce are left out.
using KeyMap = std::vector<std::pair<std::string, KeyCode>>;

// Translates one key code on a layout into UTF-16 units, or nothing on error.
using KeyTranslator = std::function<std::optional<std::u16string>(KeyCode code)>;

// Builds a key map by translating every layout-dependent key; keys whose translation
// fails or is no valid text are left out.
KeyMap build_keymap(const KeyTranslator& translate);

// Where a load gets its key map; the default asks the current keyboard layout.
using KeymapSource = std::function<KeyMap()>;

// The key map of the current ASCII-capable keyboard layout. Never fails: an unreadable
// layout logs an error and gives an empty map.
KeyMap generate_virtual_keymap();

// The code of a key name: a character the layout types on the main keys, then the US
// name of a layout key, then a character typed only on the keypad, then a fixed name.
std::optional<KeyCode> lookup_key_name(std::string_view name, const KeyMap& keymap);

// The platform's translator for the current ASCII-capable layout, or nothing when the
// layout or its key-layout data cannot be read.
std::optional<KeyTranslator> current_layout_translator();

}  // namespace lumvik::config
