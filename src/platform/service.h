// The per-user launch agent: its paths, its property list, and install, uninstall, start and
// stop through /bin/launchctl. Every failure is an Error::IO with the I/O error's text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "src/errors.h"

namespace lumvik::service {

struct LaunchAgentPaths {
  std::string label;
  std::string uid;             // the real user id, in decimal
  std::string domain_target;   // "gui/<uid>"
  std::string service_target;  // "gui/<uid>/<label>"
  std::filesystem::path plist_path;
  std::filesystem::path error_log_path;
  std::filesystem::path output_log_path;
  std::filesystem::path program_path;
  std::filesystem::path home;
};

// The user's home directory: HOME, else the password database. "Cannot find home directory."
Result<std::filesystem::path> home_directory();
// The running executable's path as the system reports it, made absolute by joining a relative
// one to the current directory (symbolic links are kept). "Cannot find current executable path."
Result<std::filesystem::path> program_path();
// `text` with the XML special characters escaped.
std::string xml_escaped(std::string_view text);
// A tool's standard error as an error text: invalid UTF-8 replaced, outer white space removed.
std::string tool_error_text(std::string_view standard_error);
// The error of a tool that cannot be started at all: "unable to run {tool}: {reason}".
Error tool_start_error(std::string_view tool, int error);
// The XML declaration, the property-list DOCTYPE and the opening plist tag, each on its line.
std::string_view plist_prologue();

Result<LaunchAgentPaths> launch_agent_paths();
// The agent's property list with the values of the log filter and XDG_CONFIG_HOME to write.
std::string launch_agent_plist(const LaunchAgentPaths& paths, std::string_view log_filter,
                               std::string_view config_home);

Result<void> install_service(const LaunchAgentPaths& paths);
Result<void> uninstall_service(const LaunchAgentPaths& paths);
Result<void> start_service(const LaunchAgentPaths& paths);
Result<void> stop_service(const LaunchAgentPaths& paths);

}  // namespace lumvik::service
