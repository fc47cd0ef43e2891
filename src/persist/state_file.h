// The session snapshot's file: where the program's state files live, and the save and load
// of state.json.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "src/ecs/restore.h"
#include "src/util/durable_file.h"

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

}  // namespace lumvik::persist

namespace lumvik {

// The path of state.json; its presence enables the state saves.
struct StateFile {
  std::filesystem::path path;
  // A file that stood there and was not loaded is kept for the user, never replaced.
  util::SaveGuard guard = {};
};

}  // namespace lumvik

namespace lumvik::persist {

// Writes the snapshot to the file durably (state.json.tmp beside it, flushed, renamed over the
// target, the directory flushed), creating missing directories; what the file's guard keeps is
// set aside first. On failure the former file is unchanged.
util::SaveGuard::Saved save_state(const LumvikState& state, StateFile& file,
                                  util::SaveGuard::Report report = util::SaveGuard::Report::once);

// The snapshot in `path` when the file reads, is UTF-8, decodes as a whole and is of the
// version this program writes; nothing when no file stands there; otherwise why it does not
// load.
std::expected<std::optional<LumvikState>, std::string> load_state(const std::filesystem::path& path);

// Start-up: the saved snapshot for the session restore, and the file for the saves. A file
// that does not load is reported (WARN with its path and the reason) and set aside as
// state.json.bad (or the first free name after it); when that fails, the first save tries
// again before it writes.
struct OpenedStateFile {
  std::optional<LumvikState> saved;
  StateFile file;
};
OpenedStateFile open_state_file(const std::filesystem::path& path);

}  // namespace lumvik::persist
