/*
 * Turns the two halves of a [bindings] entry into a usable binding. The key combination text
 * becomes a Keybinding with modifiers and key name, and the entry's own key becomes a command.
 * resolve_binding joins them once a key map is at hand, so a parsed binding has no valid code or
 * command before that call succeeds.
 */
#include "src/config/bindings.h"

#include "log/log.h"
#include "src/config/text.h"
#include "src/types/argv.h"
#include "src/types/debug_text.h"

namespace lumvik::config {
namespace {
constexpr std::string_view kBindingsLog = "lumvik::config";

// Keeps empty parts and returns at least one: "a__b" split at '_' gives "a", "", "b", and an empty
// text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}
}  // namespace

std::vector<Keybinding> OneOrMore::bindings() const {
  if (const auto* single = std::get_if<Keybinding>(&value)) return {*single};
  return std::get<std::vector<Keybinding>>(value);
}

Result<Keybinding> parse_keybinding(std::string_view text) {
  const auto parts = split(text, '-');
  Keybinding binding;
  if (parts.size() > 2)
    return std::unexpected(Error::invalid_config(fmt::format("Too many dashes: {}", config::quoted(text))));
  if (parts.size() == 2) {
    auto modifiers = parse_modifiers(parts[0]);
    if (!modifiers) return std::unexpected(std::move(modifiers.error()));
    binding.modifiers = *modifiers;
  }
  // The last part is the key in both accepted forms: "h" has only that part, and "alt-h" has its
  // modifiers before it. back() is valid because split never returns an empty list.
  binding.key = parts.back();
  return binding;
}

Result<BindingCommand> parse_command(std::string_view key) {
  const auto words = split(key, '_');
  auto command = parse_command_words(words);
  if (!command) {
    return std::unexpected(
        Error::invalid_config(fmt::format("lumvik::config::parse_command::{{{{closure}}}}: {}", command.error())));
  }
  return std::move(*command);
}

// On failure the binding is left unchanged.
bool resolve_binding(Keybinding& binding, const KeyMap& keymap, const BindingCommand& command) {
  const auto code = lookup_key_name(binding.key, keymap);
  if (!code) {
    logging::error(kBindingsLog, "{}: invalid key '{}'", "lumvik::config::InnerConfig::parse_config_with_virtual_keys",
                   binding.key);
    return false;
  }
  binding.code = *code;
  binding.command = command;
  logging::info(kBindingsLog, "bind: {}", binding);
  return true;
}

}  // namespace lumvik::config
