/*
 * Loads a configuration in two steps: the text is read into an InnerConfig, then its key bindings
 * and pass-through rules are resolved against a key map. The map is requested under a process-wide
 * lock, and just when something in the configuration needs it. The first failure ends the load and
 * goes back to the caller as an Error.
 */
#include <mutex>

#include "src/config/inner_config.h"
#include "src/config/read_config.h"

namespace lumvik::config {
namespace {

bool needs_keymap(const InnerConfig& config) {
  if (!config.bindings.empty()) return true;
  if (!config.windows) return false;
  for (const auto& [name, rule] : *config.windows) {
    if (!rule.bindings_passthrough.empty()) return true;
  }
  return false;
}

// Two loads never build a key map at the same time.
std::mutex& keymap_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Result<InnerConfig> InnerConfig::parse_config_with_virtual_keys(std::string_view text, const KeymapSource& keymap) {
  auto read = read_inner_config(text);
  if (!read) return std::unexpected(Error::generic(std::move(read.error())));
  InnerConfig config = std::move(*read);
  // With no bindings and no pass-through entries the keymap source is not called and the lock is
  // not taken.
  if (!needs_keymap(config)) return config;

  std::lock_guard guard(keymap_lock());
  const KeyMap map = keymap();
  for (auto& [key, entry] : config.bindings) {
    auto command = parse_command(key);
    if (!command) return std::unexpected(std::move(command.error()));
    if (auto* single = std::get_if<Keybinding>(&entry.value)) {
      // An unresolved single binding becomes an empty list, so its command keeps an entry without
      // keys.
      if (!resolve_binding(*single, map, *command)) entry.value = std::vector<Keybinding>{};
      continue;
    }
    auto& list = std::get<std::vector<Keybinding>>(entry.value);
    std::vector<Keybinding> kept;
    for (auto& binding : list) {
      if (resolve_binding(binding, map, *command)) kept.push_back(std::move(binding));
    }
    list = std::move(kept);
  }
  if (config.windows) resolve_passthrough(*config.windows, map);
  return config;
}

}  // namespace lumvik::config
