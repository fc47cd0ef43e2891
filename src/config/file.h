// Which file configures the daemon: lookup in fixed places, creation of a default file
// when none exists, and reading its text.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "src/config/config.h"
#include "src/errors.h"

namespace lumvik::config {

// The environment that decides where the file is.
struct ConfigEnvironment {
  std::optional<std::string> lumvik_config;    // LUMVIK_CONFIG
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> xdg_config_dirs;  // XDG_CONFIG_DIRS
  // The home directory of the account, used when HOME is unset or empty.
  std::optional<std::string> account_home;
  // The system directory when XDG_CONFIG_DIRS names none.
  std::string default_system_dir = "/etc/xdg";

  // The process's environment and account.
  static ConfigEnvironment current();
};

// The path of an existing configuration file, or nothing. Order: LUMVIK_CONFIG alone when
// set; ~/.lumvik, ~/.lumvik.toml; then "lumvik/lumvik.toml" below the system directories
// (last to first) and finally below the user directory. A dangling link does not count.
std::optional<std::filesystem::path> find_configuration_file(const ConfigEnvironment& env);

// Creates the default file where a new one belongs (LUMVIK_CONFIG, else
// $XDG_CONFIG_HOME/lumvik/lumvik.toml, else $HOME/.config/lumvik/lumvik.toml), with its
// missing directories. Something already at the path is kept untouched. The file is
// written to a temporary file, flushed to disk and linked into place, so a reader never
// sees a partial file. Returns the path or the failure's text.
std::expected<std::filesystem::path, std::string> create_default_config(const ConfigEnvironment& env);

// Lookup, else creation; the failure's text names the operation.
std::expected<std::filesystem::path, std::string> locate_configuration_file(const ConfigEnvironment& env);

// The most a configuration file may hold.
inline constexpr std::size_t kMaxConfigurationBytes = std::size_t{4} << 20;

// The whole file as UTF-8 text; IO error with the system's description otherwise. A directory,
// a FIFO or a socket is refused without waiting for a writer, and at most
// kMaxConfigurationBytes are read of anything else ("/dev/null" reads as an empty file).
Result<std::string> read_configuration_text(const std::filesystem::path& path);

// Start-up: reads and loads the file into a new handle.
Result<Config> load_configuration(const std::filesystem::path& path,
                                  const KeymapSource& keymap = generate_virtual_keymap);

}  // namespace lumvik::config
