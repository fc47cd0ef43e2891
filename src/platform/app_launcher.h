// The launcher bundle ~/Applications/Lumvik.app: a signed agent application whose executable
// runs the installed program's `start`. Built under a staging name, signed ad hoc and moved
// into place by one rename; a bundle of that name that this program did not make is never
// replaced or removed. Failures are Error::IO.
#pragma once

#include <filesystem>
#include <string>

#include "src/errors.h"

namespace lumvik::service {

struct LauncherPaths {
  std::filesystem::path program_path;
  std::filesystem::path bundle_path;
};

Result<LauncherPaths> launcher_app_path();
// The bundle's Info.plist and its executable, a shell script.
std::string launcher_info_plist();
std::string launcher_script(const std::filesystem::path& program);

Result<void> install_app_launcher();
Result<void> uninstall_app_launcher();

}  // namespace lumvik::service
