// The key-value store that scripts and the command line share, its requests and its file
// (script-state.json in the state directory).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "ecs/fwd.h"
#include "src/persist/script_state_json.h"
#include "src/types/messages.h"
#include "src/util/durable_file.h"

namespace ecs {
class App;
}  // namespace ecs

namespace lumvik {

struct Event;

inline constexpr std::size_t kMaxScriptKeyBytes = 512;
inline constexpr std::size_t kMaxScriptStoreBytes = 1048576;
inline constexpr std::string_view kScriptStateFileName = "script-state.json";

struct ScriptStateStore {
  // Where the store is saved; never saved without one.
  std::optional<std::filesystem::path> path;
  persist::ScriptEntries entries;
  // Changes not saved yet.
  bool dirty = false;
  // What stood at `path` and was not loaded is set aside before the first save.
  util::SaveGuard guard = {};
};

// Reads script-state.json from `state_dir`; an empty store when it is missing or cannot be
// read, decoded or is of another version (the latter two with a WARN).
ScriptStateStore load_script_state(const std::filesystem::path& state_dir);

// Writes the store when it holds unsaved changes; failures are logged and keep it dirty. The
// exit save (Report::always) also reports a folder in the way that an earlier save reported.
void save_script_state(ScriptStateStore& store, util::SaveGuard::Report report = util::SaveGuard::Report::once);

// Serves one request against the store (absent: no store resource).
Response answer_script_state(ScriptStateStore* store, const ScriptStateRequest& request);

void script_state_request_system(ecs::MessageReader<Event> events, std::optional<ecs::ResMut<ScriptStateStore>> store);
void save_script_state_periodically(std::optional<ecs::ResMut<ScriptStateStore>> store);
void save_script_state_on_exit(std::optional<ecs::ResMut<ScriptStateStore>> store);

// The request system, in the Dispatch set.
void register_script_state_requests(ecs::App& app);
// The save every 300 s of frame time and the save at exit, in the Housekeeping set.
void register_script_state_saves(ecs::App& app);

}  // namespace lumvik
