/*
 * Serves reads and writes of the shared script store and keeps its file up to date. Requests
 * arrive as events and are answered in order against the store resource; a write that changes
 * something marks the store dirty. The timed save and the exit save both go through one routine,
 * which writes a dirty store and clears the mark once the file is written. Loading fills the store
 * and arms its guard when a file exists that could not be used.
 */
#include "src/persist/script_state.h"

#include <iterator>

#include <fmt/format.h>

#include "ecs/ecs.h"
#include "log/log.h"
#include "src/ecs/events.h"
#include "src/ecs/sets.h"
#include "src/util/durable_file.h"

namespace lumvik {
namespace {

constexpr std::string_view kScriptStateLog = "lumvik::ecs::script_state";

Response error_answer(std::string message) { return Response{Response::Error{std::move(message)}}; }

Response write_answer(WriteOutcome outcome) {
  return Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Write{std::move(outcome)}}}};
}

// `changed` is false when the store already was as the write asked.
Response applied(bool changed) { return write_answer(WriteOutcome{WriteOutcome::Applied{changed}}); }

// Carries the value now under the key, or nothing when the key is absent, so the caller can decide
// again from the current state.
Response conflict(const persist::ScriptEntries& entries, const std::string& key) {
  const auto it = entries.find(key);
  return write_answer(
      WriteOutcome{WriteOutcome::Conflict{it == entries.end() ? std::nullopt : std::optional(it->second)}});
}

// Without an exact expectation the write goes ahead. An exact expectation of no value requires the
// key to be absent; one with a value requires the key to hold an equal value.
bool precondition_holds(const persist::ScriptEntries& entries, const std::string& key, const Expected& expected) {
  const auto* exactly = std::get_if<Expected::Exactly>(&expected.value);
  if (exactly == nullptr) return true;
  const auto it = entries.find(key);
  if (!exactly->value) return it == entries.end();
  return it != entries.end() && it->second == *exactly->value;
}

// The size check of a set: the store as it would be, measured as compact JSON.
std::optional<std::string> refuse_set(const persist::ScriptEntries& entries, const std::string& key,
                                      const ScriptValue& value) {
  // Works on a copy, so a refusal leaves the store untouched, and a value about to be replaced
  // does not count towards the size.
  persist::ScriptEntries candidate = entries;
  candidate.insert_or_assign(key, value);
  auto text = persist::compact_script_entries(candidate);
  if (!text) return fmt::format("value could not be stored: {}", text.error());
  // Exactly 1048576 bytes still pass. The saved file is indented and so larger than the text
  // measured here.
  if (text->size() > kMaxScriptStoreBytes) {
    return fmt::format("store would be {} bytes, over the {} byte limit", text->size(), kMaxScriptStoreBytes);
  }
  return std::nullopt;
}

// Checks the key, then the precondition, then removes or sets. Each early return before a change
// leaves both the entries and the dirty mark as they were.
Response answer_write(ScriptStateStore& store, const ScriptStateWrite& write) {
  if (write.key.empty()) return error_answer("key must not be empty");
  if (write.key.size() > kMaxScriptKeyBytes) {
    return error_answer(fmt::format("key is {} bytes, over the {} byte limit", write.key.size(), kMaxScriptKeyBytes));
  }
  // Comes before the size check, so an outdated write is answered as a conflict even if its value
  // would also be too large.
  if (!precondition_holds(store.entries, write.key, write.expected)) return conflict(store.entries, write.key);
  if (!write.value) {
    // Removing an absent key succeeds without a change and causes no save.
    if (store.entries.erase(write.key) == 0) return applied(false);
    store.dirty = true;
    return applied(true);
  }
  if (auto refused = refuse_set(store.entries, write.key, *write.value)) return error_answer(std::move(*refused));
  const auto it = store.entries.find(write.key);
  // Setting an equal value leaves the store clean, which spares a rewrite of the file.
  if (it != store.entries.end() && it->second == *write.value) return applied(false);
  store.entries.insert_or_assign(write.key, *write.value);
  store.dirty = true;
  return applied(true);
}

}  // namespace

Response answer_script_state(ScriptStateStore* store, const ScriptStateRequest& request) {
  if (store == nullptr) return error_answer("the script state store is not available");
  if (const auto* get = std::get_if<ScriptStateRequest::Get>(&request.value)) {
    // A read applies no key limits; an unknown key gives an empty value and not an error.
    const auto it = store->entries.find(get->key);
    return Response{Response::ScriptState{ScriptStateReply{
        ScriptStateReply::Value{it == store->entries.end() ? std::nullopt : std::optional(it->second)}}}};
  }
  return answer_write(*store, std::get<ScriptStateRequest::Write>(request.value).write);
}

ScriptStateStore load_script_state(const std::filesystem::path& state_dir) {
  ScriptStateStore store;
  const auto path = state_dir / kScriptStateFileName;
  // Set before the first return, so a store that starts empty can still be saved later.
  store.path = path;
  const auto text = util::read_utf8_text(path);
  if (!text) {
    // Whatever stands there and is not loaded is kept for the user.
    if (!text.error().missing) store.guard.keep_existing();
    return store;
  }
  auto parsed = persist::parse_script_state_file(*text);
  if (!parsed) {
    logging::warn(kScriptStateLog, "Ignoring unreadable script state at {}: {}", path.string(), parsed.error());
    store.guard.keep_existing();
    return store;
  }
  // The parser accepts other version numbers, so the decision to load is made here; there is no
  // conversion between versions.
  if (parsed->version != 1) {
    logging::warn(kScriptStateLog, "Ignoring script state at {}: version {}, expected {}", path.string(),
                  parsed->version, 1);
    store.guard.keep_existing();
    return store;
  }
  store.entries = std::move(parsed->entries);
  logging::debug(kScriptStateLog, "Loaded script state from {}", path.string());
  return store;
}

void save_script_state(ScriptStateStore& store, util::SaveGuard::Report report) {
  if (!store.dirty || !store.path) return;
  const auto& path = *store.path;
  const auto fail = [&](std::string_view why) {
    logging::error(kScriptStateLog, "Failed to save script state to {}: {}", path.string(), why);
  };
  // The text is discarded; what matters is the check for non-finite floats and excessive nesting,
  // which the indented writer does not make. A failure here leaves the existing file alone.
  auto valid = persist::compact_script_entries(store.entries);
  if (!valid) return fail(valid.error());
  const auto saved = store.guard.save(path, persist::pretty_script_state_file(store.entries), report);
  // Reported before the failure check, because the old file may have been moved even if the write
  // then failed.
  if (saved.set_aside_as) {
    logging::warn(kScriptStateLog, "Kept the script state that could not be loaded as {}",
                  saved.set_aside_as->string());
  }
  if (saved.failure) return fail(*saved.failure);
  // Neither written nor failed: the store stays dirty and the next save tries again.
  if (!saved.written) return;
  store.dirty = false;
  logging::debug(kScriptStateLog, "Script state saved to {}", path.string());
}

void script_state_request_system(ecs::MessageReader<Event> events, std::optional<ecs::ResMut<ScriptStateStore>> store) {
  for (const Event& event : events.read()) {
    const auto* request = std::get_if<Event::ScriptState>(&event.value);
    if (request == nullptr) continue;
    // A reply the waiting side no longer takes is dropped; a change stands.
    request->respond_to.send(answer_script_state(store ? &**store : nullptr, request->request));
  }
}

void save_script_state_periodically(std::optional<ecs::ResMut<ScriptStateStore>> store) {
  if (store) save_script_state(**store);
}

void save_script_state_on_exit(std::optional<ecs::ResMut<ScriptStateStore>> store) {
  if (store) save_script_state(**store, util::SaveGuard::Report::always);
}

void register_script_state_requests(ecs::App& app) {
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<script_state_request_system>).in_set(DispatchSet::Dispatch));
}

void register_script_state_saves(ecs::App& app) {
  // Changes younger than the last timed save exist only in memory until the next one or the exit
  // save.
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<save_script_state_periodically>)
                                   .in_set(UpdateSet::Housekeeping)
                                   .run_if(ecs::on_timer(ecs::Duration::seconds(300))));
  // If both saves are due in the same update, the second finds a clean store when the first
  // succeeded.
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<save_script_state_on_exit>)
                                   .in_set(UpdateSet::Housekeeping)
                                   .run_if(ecs::on_message<ecs::AppExit>()));
}

}  // namespace lumvik
