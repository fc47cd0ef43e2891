// The stored visibility of the status item: menu-bar.json in the state directory, the command
// that changes it and the save after each change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "ecs/system.h"
#include "src/ecs/events.h"
#include "src/util/durable_file.h"

namespace lumvik::config {
class Config;
}

namespace lumvik {

struct MenuBarVisibility {
  std::optional<bool> enabled;  // none: no preference, the configuration decides
  bool pending_save = false;    // changed by a command and not written yet
  bool operator==(const MenuBarVisibility&) const = default;
};

struct MenuBarPreferencePath {
  std::filesystem::path path;
  // What stood there and was not read is set aside before the first save.
  util::SaveGuard guard = {};
};

// Reads "menu-bar.json" of the state directory. A missing file is no preference and is not
// logged; an unreadable one (a folder included) logs WARN "unable to read menu bar
// preference", an invalid one (not JSON, not an object or one-element array, "enabled"
// neither a bool nor null, or given twice) WARN "ignoring invalid menu bar preference"; both
// mean no preference, and the file is kept for the user.
std::pair<MenuBarVisibility, MenuBarPreferencePath> load_menu_bar_preference(const std::filesystem::path& state_dir);

// The file's text: {"enabled": value} pretty-printed, no newline at the end.
std::string menu_bar_preference_text(std::optional<bool> enabled);

// The status item's visibility from the preference, else the configuration's
// decorations.menu.enabled (true when absent).
bool menu_bar_visible(const MenuBarVisibility* visibility, const config::Config& config);

// Dispatch: each menu_bar command stores the flag when it differs from the stored one (or
// none is stored, or a save is pending) and asks for a save.
void menu_bar_visibility_handler(ecs::MessageReader<Event> events,
                                 std::optional<ecs::ResMut<MenuBarVisibility>> visibility);

// Bookkeeping, after MenuBarVisibility changed: writes the file when a save is pending; a
// failure logs WARN "unable to save menu bar preference" (once for a folder in the way) and
// keeps the save pending.
void save_menu_bar_preference(std::optional<ecs::ResMut<MenuBarVisibility>> visibility,
                              std::optional<ecs::ResMut<MenuBarPreferencePath>> path);

}  // namespace lumvik
