#include "src/ecs/systems/config_reload.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "src/config/file.h"
#include "src/config/passthrough.h"
#include "src/ecs/commands.h"
#include "src/manager/display.h"

namespace lumvik {

namespace {

constexpr std::string_view kTriggersLog = "lumvik::ecs::triggers";
constexpr std::string_view kEcsLog = "lumvik::ecs";

// The extension of the last component is "lua" in any ASCII case.
bool is_lua_path(const std::filesystem::path& path) {
  std::string extension = path.filename().extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == ".lua";
}

// The canonical path of `path` when `path` is itself a symbolic link that resolves.
std::optional<std::filesystem::path> link_target(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) || error) return std::nullopt;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

void unwatch_paths(const manager::ChangeNotice& notice, ConfigWatcher& watcher) {
  for (const std::string& path : notice.paths) {
    if (watcher.watcher == nullptr) break;
    if (auto done = watcher.watcher->unwatch(path); !done) {
      logging::error(kTriggersLog, "unwatching the config '{}': {}", path, done.error());
    }
  }
}

// A changed link gets a new watcher; the old one stays when none can be made.
void replace_watcher(const std::filesystem::path& path, const std::filesystem::path& target,
                     ConfigReloadParams& params) {
  logging::debug(kTriggersLog, "symlink '{}' changed, replacing the watcher.", target.string());
  auto watcher = params.window_manager->api->watch_config_file(path);
  if (!watcher) {
    logging::error(kEcsLog, "watching the config '{}': {}", path.string(), watcher.error());
    return;
  }
  const std::filesystem::path& config_file = params.watcher->config_file;
  if (path != config_file) {
    if (auto watched = (*watcher)->watch(config_file); !watched) {
      logging::warn(kEcsLog, "re-watching config '{}': {}", config_file.string(), watched.error());
    }
  }
  params.watcher->watcher = std::move(*watcher);
}

// True when a new snapshot was installed.
bool reload_path(const std::filesystem::path& path, ConfigReloadParams& params) {
  if (is_lua_path(path)) return false;
  if (auto target = link_target(path)) replace_watcher(path, *target, params);
  logging::info(kTriggersLog, "Reloading configuration file; {}", path.string());
  auto text = config::read_configuration_text(path);
  if (!text) {
    logging::error(kTriggersLog, "loading config '{}': {}", path.string(), text.error());
    return false;
  }
  auto inner = config::InnerConfig::parse_config_with_virtual_keys(*text);
  if (!inner) {
    logging::error(kTriggersLog, "loading config '{}': {}", path.string(), inner.error());
    return false;
  }
  params.config->replace(std::move(*inner));
  return true;
}

// What was taken from the previous snapshot outside the handle.
void refresh_derived(ConfigReloadParams& params) {
  const config::Config& config = params.config.get();
  const auto height = config.menubar_height();
  const std::optional<std::int32_t> configured = height ? std::optional<std::int32_t>(*height) : std::nullopt;
  for (auto [display, dock] : params.displays) {
    if (display.get().configured_menubar_height != configured) display->configured_menubar_height = configured;
  }
  if (params.focused.count() != 1) return;
  const auto [entity, focused] = *params.focused.begin();
  const WindowId id = focused->id();
  const auto window = find_window_by_id(params.windows, id);
  if (!window) return;
  const Application* application = application_of(*window, params.applications);
  if (application == nullptr) return;
  config::update_passthrough_keys(*std::get<0>(*window).api, *application->api, config);
}

// The usable area of every display may have changed (padding, menu bar): the strips are laid
// out again, so their windows take the new height, the rows every display shows move to the
// new top, and the focused window's strip is reshuffled around it.
void relayout_strips(ConfigReloadParams& params) {
  const config::Config& config = params.config.get();
  for (auto [entity, strip, position, target, parent, parked] : params.strips) {
    strip.set_changed();
    if (parked || parent == nullptr) continue;
    auto display = params.displays.get(parent->parent);
    if (!display) continue;
    const auto& [record, dock] = *display;
    const std::int32_t top = manager::actual_display_bounds(record.get(), dock, config).min.y;
    const IVec2 going = target != nullptr ? IVec2{target->x, target->y} : IVec2{position.x, position.y};
    if (going.y != top) reposition_entity(params.commands, entity, {going.x, top});
  }
  if (params.focused.count() == 1) reshuffle_around(params.commands, std::get<0>(*params.focused.begin()));
}

bool dark_mode(const ConfigReloadParams& params) { return params.dark && (*params.dark)->value; }

// A reload that stops the brightness dimming (no opacity left, or a dim colour that makes the
// overlay dim instead) gives every window its normal level back.
void restore_brightness(ConfigReloadParams& params, bool dimmed_before) {
  if (!dimmed_before || params.config->dim_opacity(dark_mode(params))) return;
  std::vector<WindowId> all;
  for (const auto& item : params.windows) all.push_back(std::get<0>(item)->id());
  if (!all.empty()) params.window_manager->api->dim_windows(all, 0.0F);
}

}  // namespace

void config_reload_system(ConfigReloadParams params) {
  for (const Event& event : params.events.read()) {
    const auto* refresh = std::get_if<Event::ConfigRefresh>(&event.value);
    if (refresh == nullptr) continue;
    const manager::ChangeNotice& notice = refresh->notice;
    switch (notice.kind) {
      case manager::ChangeKind::Removed:
        unwatch_paths(notice, *params.watcher);
        break;
      case manager::ChangeKind::ModifiedData:
      case manager::ChangeKind::ModifiedMetadataTime: {
        const bool dimmed_before = params.config->dim_opacity(dark_mode(params)).has_value();
        bool reloaded = false;
        for (const std::string& path : notice.paths) reloaded = reload_path(path, params) || reloaded;
        refresh_derived(params);
        if (reloaded) {
          relayout_strips(params);
          restore_brightness(params, dimmed_before);
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace lumvik
