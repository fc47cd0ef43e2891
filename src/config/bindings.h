// Key bindings: a [bindings] entry binds one or more key combinations to a command.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/config/command.h"
#include "src/config/keys.h"
#include "src/config/modifiers.h"
#include "src/errors.h"

namespace lumvik::config {

// One bound combination. While the file is read only `modifiers` and `key` are set;
// loading fills in `code` and `command`, or drops the binding.
struct Keybinding {
  BindingCommand command{};
  Modifiers modifiers;
  std::string key;  // exactly as written
  KeyCode code = 0;

  bool operator==(const Keybinding&) const = default;
};

// The value of one [bindings] entry: one combination text, or an array of them.
struct OneOrMore {
  std::variant<Keybinding, std::vector<Keybinding>> value;

  bool is_single() const { return std::holds_alternative<Keybinding>(value); }
  // Every binding of the entry, in order.
  std::vector<Keybinding> bindings() const;
  bool operator==(const OneOrMore&) const = default;
};

// "mods-key" or "key": a "+"-list of modifier names, a "-" and the key name. Fails with
// the modifier error, or InvalidConfig "Too many dashes: \"{text}\"" for more than one "-".
Result<Keybinding> parse_keybinding(std::string_view text);

// A [bindings] key split at every "_" into command words. A refused command is
// InvalidConfig "lumvik::config::parse_command::{{closure}}: {parser's message}".
Result<BindingCommand> parse_command(std::string_view key);

// Looks the binding's key up; when found, fills in its code and a copy of `command`,
// logs "bind: {}" and returns true. Otherwise logs "{}: invalid key '{}'" and returns false.
bool resolve_binding(Keybinding& binding, const KeyMap& keymap, const BindingCommand& command);

// ---- diagnostic text ---------------------------------------------------------------------

LUMVIK_DESCRIBE_RECORD(Keybinding, key, code, modifiers, command)
// Single(Keybinding { ... }), Multiple([...])
void write_debug(DebugWriter& w, const OneOrMore& value);

}  // namespace lumvik::config
