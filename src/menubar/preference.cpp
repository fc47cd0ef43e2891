/*
 * Remembers across runs whether the status item is shown. load_menu_bar_preference reads the
 * stored choice together with a guarded file path, and menu_bar_visible lets that choice win over
 * the configuration. A command goes through menu_bar_visibility_handler, which changes only the
 * MenuBarVisibility in memory and sets pending_save; save_menu_bar_preference then writes the
 * file. The flag ties these two steps together and stays set until a write succeeds.
 */
#include "src/menubar/preference.h"

#include <array>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "src/config/config.h"
#include "src/util/durable_file.h"
#include "src/util/json_text.h"

namespace lumvik {
namespace {

constexpr std::string_view kMenuBarTarget = "lumvik::menubar";
constexpr const char* kFileName = "menu-bar.json";

// The file's contents: "enabled" as a bool, null or absent; any other key is ignored.
std::expected<std::optional<bool>, std::string> parse_preference(std::string_view text) {
  auto document = util::read_json_text(text, util::kFileNestingLimit);
  if (!document) return std::unexpected(document.error().text());
  const nlohmann::json* object = &document->root();
  // One array level is unwrapped, so [{"enabled": true}] reads like the bare object; an empty,
  // longer or nested array fails the object check below.
  if (object->is_array() && object->size() == 1) object = &(*object)[0];
  if (!object->is_object()) return std::unexpected(std::string("invalid type: expected struct MenuBarPreference"));
  static constexpr std::array<std::string_view, 1> kFields{"enabled"};
  // Asked of the document, because the parsed object holds a single value per key and find could
  // not tell that the key was given twice.
  if (const auto* repeated = document->repeated_field(*object, kFields)) {
    return std::unexpected(util::positioned("duplicate field `enabled`", repeated->at));
  }
  const auto found = object->find("enabled");
  if (found == object->end() || found->is_null()) return std::optional<bool>();
  if (!found->is_boolean()) {
    return std::unexpected(document->error_at(*found, "invalid type: expected a boolean").text());
  }
  return std::optional<bool>(found->get<bool>());
}

void warn_with(std::string_view message, std::string_view error, const std::filesystem::path& path) {
  logging::at(logging::Level::warn, kMenuBarTarget).field("error", error).field("path", path.string()).message(
      "{}", message);
}

}  // namespace

std::pair<MenuBarVisibility, MenuBarPreferencePath> load_menu_bar_preference(const std::filesystem::path& state_dir) {
  std::pair<MenuBarVisibility, MenuBarPreferencePath> out{{}, {state_dir / kFileName}};
  const std::filesystem::path& path = out.second.path;
  const auto text = util::read_utf8_text(path);
  if (!text) {
    // A missing file leaves the guard untouched, as there is nothing to keep; both failures below
    // call keep_existing, so that a later save does not lose the user's file.
    if (text.error().missing) return out;
    warn_with("unable to read menu bar preference", text.error().text, path);
    out.second.guard.keep_existing();
    return out;
  }
  auto parsed = parse_preference(*text);
  if (!parsed) {
    warn_with("ignoring invalid menu bar preference", parsed.error(), path);
    out.second.guard.keep_existing();
    return out;
  }
  out.first.enabled = *parsed;
  return out;
}

std::string menu_bar_preference_text(std::optional<bool> enabled) {
  // No preference is written as null, which parse_preference reads back as none.
  return fmt::format("{{\n  \"enabled\": {}\n}}", enabled ? (*enabled ? "true" : "false") : "null");
}

bool menu_bar_visible(const MenuBarVisibility* visibility, const config::Config& config) {
  // The test asks whether a value is stored, not whether it is true: a stored false hides the item
  // even when the configuration shows it.
  if (visibility != nullptr && visibility->enabled) return *visibility->enabled;
  return config.load()->menubar_enabled();
}

void menu_bar_visibility_handler(ecs::MessageReader<Event> events,
                                 std::optional<ecs::ResMut<MenuBarVisibility>> visibility) {
  for (const Event& event : events.read()) {
    const auto* command = std::get_if<Event::Command>(&event.value);
    const auto* menu_bar = command == nullptr ? nullptr : std::get_if<Command::MenuBar>(&command->command.value);
    if (menu_bar == nullptr || !visibility) continue;
    const MenuBarVisibility& now = visibility->get();
    // Reading through get() leaves change tracking alone, so a command repeating a saved value
    // triggers no write. While a save is pending, the same value is stored again, which marks a
    // change and lets a failed write be retried.
    if (now.enabled == menu_bar->visible && !now.pending_save) continue;
    (*visibility)->enabled = menu_bar->visible;
    (*visibility)->pending_save = true;
  }
}

void save_menu_bar_preference(std::optional<ecs::ResMut<MenuBarVisibility>> visibility,
                              std::optional<ecs::ResMut<MenuBarPreferencePath>> path) {
  if (!visibility || !path) return;
  if (!visibility->get().pending_save) return;
  MenuBarPreferencePath& file = **path;
  const auto saved = file.guard.save(file.path, menu_bar_preference_text(visibility->get().enabled));
  if (saved.set_aside_as) {
    logging::at(logging::Level::warn, kMenuBarTarget)
        .field("path", saved.set_aside_as->string())
        .message("kept the menu bar preference that could not be read");
  }
  if (saved.failure) warn_with("unable to save menu bar preference", *saved.failure, file.path);
  if (!saved.written) return;
  // Cleared without a change, so that the save does not run again for its own write.
  visibility->bypass_change_detection().pending_save = false;
}

}  // namespace lumvik
