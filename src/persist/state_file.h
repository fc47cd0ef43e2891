// The session snapshot's file: where the program's state files live, and the save and load
// of state.json.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "src/ecs/restore.h"

namespace lumvik::persist {

inline constexpr std::string_view kStateFileName = "state.json";

// What decides where the state files live.
struct StateHomeEnvironment {
  std::optional<std::string> xdg_state_home;  // XDG_STATE_HOME
  std::optional<std::string> home;            // the user's home directory
  // The process's environment and account.
  static StateHomeEnvironment current();
};

// XDG_STATE_HOME when it is set and absolute, else the home directory followed by
// ".local/state"; none without either.
std::optional<std::filesystem::path> state_home(const StateHomeEnvironment& env);
// The directory "lumvik" in the state home, holding state.json, script-state.json,
// setups.json and menu-bar.json.
std::optional<std::filesystem::path> state_directory(const StateHomeEnvironment& env);
// state.json in the state directory.
std::optional<std::filesystem::path> state_file_path(const StateHomeEnvironment& env);

// Writes the snapshot to `path` durably (state.json.tmp beside it, flushed, renamed over the
// target, the directory flushed), creating missing directories. On failure the system's text
// comes back and the former file is unchanged.
std::expected<void, std::string> save_state(const LumvikState& state, const std::filesystem::path& path);

// The snapshot in `path` when the file reads, is UTF-8, decodes as a whole and is of the
// version this program writes; nothing otherwise, silently (the next save replaces the file).
std::optional<LumvikState> load_state(const std::filesystem::path& path);

}  // namespace lumvik::persist

namespace lumvik {

// The path of state.json; its presence enables the state saves.
struct StateFile {
  std::filesystem::path path;
};

}  // namespace lumvik
