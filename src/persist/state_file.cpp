#include "src/persist/state_file.h"

#include <cstdlib>

#include "src/config/file.h"
#include "src/persist/state_json.h"
#include "src/util/durable_file.h"

namespace lumvik::persist {

StateHomeEnvironment StateHomeEnvironment::current() {
  StateHomeEnvironment env;
  if (const char* value = std::getenv("XDG_STATE_HOME")) env.xdg_state_home = value;
  const config::ConfigEnvironment config = config::ConfigEnvironment::current();
  env.home = config.home && !config.home->empty() ? config.home : config.account_home;
  return env;
}

std::optional<std::filesystem::path> state_home(const StateHomeEnvironment& env) {
  if (env.xdg_state_home && env.xdg_state_home->starts_with('/')) return std::filesystem::path(*env.xdg_state_home);
  if (!env.home || env.home->empty()) return std::nullopt;
  return std::filesystem::path(*env.home) / ".local" / "state";
}

std::optional<std::filesystem::path> state_directory(const StateHomeEnvironment& env) {
  auto home = state_home(env);
  if (!home) return std::nullopt;
  return *home / "lumvik";
}

std::optional<std::filesystem::path> state_file_path(const StateHomeEnvironment& env) {
  auto directory = state_directory(env);
  if (!directory) return std::nullopt;
  return *directory / kStateFileName;
}

std::expected<void, std::string> save_state(const LumvikState& state, const std::filesystem::path& path) {
  const std::string text = lumvik_state_text(state);
  auto temporary = path;
  temporary.replace_extension("json.tmp");
  if (auto failure = util::save_file_durably(path, temporary, text)) return std::unexpected(std::move(*failure));
  return {};
}

std::optional<LumvikState> load_state(const std::filesystem::path& path) {
  const auto text = util::read_utf8_file(path);
  if (!text) return std::nullopt;
  auto state = parse_lumvik_state(*text);
  if (!state || state->version != kStateVersion) return std::nullopt;
  return std::move(*state);
}

}  // namespace lumvik::persist
