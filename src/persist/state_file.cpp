/*
 * Works out the directory for the program's state files from XDG_STATE_HOME or the home directory,
 * and saves and loads the session snapshot there. Each path helper builds on the one before and
 * passes on its empty result. At start-up open_state_file loads the snapshot and hands back a
 * StateFile whose guard remembers a file that was refused; save_state must be given that same
 * StateFile, or the refused file loses its protection.
 */
#include "src/persist/state_file.h"

#include <cstdlib>

#include <fmt/format.h>

#include "log/log.h"

#include "src/config/file.h"
#include "src/persist/state_json.h"
#include "src/util/durable_file.h"

namespace lumvik::persist {
namespace {

constexpr std::string_view kStateLog = "lumvik::ecs::state";

}  // namespace

StateHomeEnvironment StateHomeEnvironment::current() {
  StateHomeEnvironment env;
  if (const char* value = std::getenv("XDG_STATE_HOME")) env.xdg_state_home = value;
  const config::ConfigEnvironment config = config::ConfigEnvironment::current();
  // An empty home counts as unset here, so the account's home directory takes its place.
  env.home = config.home && !config.home->empty() ? config.home : config.account_home;
  return env;
}

std::optional<std::filesystem::path> state_home(const StateHomeEnvironment& env) {
  // A relative value such as "state" is ignored and the home directory decides, so the result
  // doesn't depend on the working directory.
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

util::SaveGuard::Saved save_state(const LumvikState& state, StateFile& file, util::SaveGuard::Report report) {
  return file.guard.save(file.path, lumvik_state_text(state), report);
}

std::expected<std::optional<LumvikState>, std::string> load_state(const std::filesystem::path& path) {
  const auto text = util::read_utf8_text(path);
  if (!text) {
    // No file is a success without a snapshot, so a first start gives no warning.
    if (text.error().missing) return std::nullopt;
    return std::unexpected(text.error().text);
  }
  auto state = parse_lumvik_state(*text);
  if (!state) return std::unexpected(state.error().text());
  if (state->version != kStateVersion) {
    return std::unexpected(fmt::format("version {}, expected {}", state->version, kStateVersion));
  }
  return std::move(*state);
}

OpenedStateFile open_state_file(const std::filesystem::path& path) {
  OpenedStateFile opened{std::nullopt, StateFile{path}};
  auto loaded = load_state(path);
  if (loaded) {
    opened.saved = std::move(*loaded);
    return opened;
  }
  logging::warn(kStateLog, "Ignoring the saved session in {}: {}", path.string(), loaded.error());
  // This comes before the move, so a file that can't be moved is still held back from the next
  // save.
  opened.file.guard.keep_existing();
  const auto aside = opened.file.guard.set_aside(path);
  if (aside.failure) {
    logging::warn(kStateLog, "Failed to set {} aside: {}; the session is not saved until it can be", path.string(),
                  *aside.failure);
  }
  if (aside.moved_to) {
    logging::warn(kStateLog, "Kept the saved session that could not be loaded as {}", aside.moved_to->string());
  }
  return opened;
}

}  // namespace lumvik::persist
