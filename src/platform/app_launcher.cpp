/*
 * Builds, installs and removes a small application bundle in the user's Applications folder whose
 * executable is a shell script that runs the installed program. Installing assembles and signs
 * everything in a hidden sibling folder and touches the existing bundle only afterwards, so a
 * failure while building leaves that bundle as it was. Uninstalling clears a leftover sibling
 * folder first, then the bundle itself. Both check ownership before they delete a bundle. The
 * first error ends the operation without rollback; the next install or uninstall clears what was
 * left.
 */
#include "src/platform/app_launcher.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "log/log.h"
#include "src/platform/service.h"
#include "src/platform/service_label.h"
#include "src/util/posix_file.h"
#include "sys/command.h"

namespace lumvik::service {
namespace {

constexpr std::string_view kAppLauncherLog = "lumvik::platform::app_launcher";
constexpr std::string_view kBundleName = "Lumvik.app";
constexpr std::string_view kExecutable = "LumvikLauncher";

// Written into the plist and searched for by check_ownership. Changing it makes bundles installed
// earlier count as foreign, and both install and uninstall then refuse them.
std::string bundle_identifier() { return fmt::format("{}.launcher", kServiceLabel); }

// Looks at the entry itself and does not follow links, so a dangling symbolic link still counts as
// something in the way.
bool something_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing here flushes the buffered bytes, so a late failure such as a full disk reaches the
  // test below; the destructor would swallow it.
  if (out) out.close();
  if (!out) return std::unexpected(Error::io(fmt::format("{}: cannot be written", path.native())));
  return {};
}

// Succeeds when the bundle's Info.plist names our launcher's identifier.
Result<void> check_ownership(const std::filesystem::path& bundle) {
  const auto plist = bundle / "Contents" / "Info.plist";
  // Cleared so that a failed open cannot report a stale code; EIO stands in when the stream leaves
  // none. A bundle without a readable Info.plist therefore gives an error and is kept.
  errno = 0;
  std::ifstream in(plist, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in) {
    const int error = errno != 0 ? errno : EIO;
    return std::unexpected(Error::io(util::system_error_text(error)));
  }
  // A plain text search, so it depends on the exact form launcher_info_plist writes. The
  // identifier is unescaped here but escaped there: it has to stay free of characters that XML
  // escaping changes.
  if (text.str().find(fmt::format("<string>{}</string>", bundle_identifier())) != std::string::npos) return {};
  return std::unexpected(
      Error::io(fmt::format("refusing to replace application not owned by Lumvik: {}", bundle.native())));
}

// A missing path is no error, and a symbolic link is removed without touching its target.
Result<void> remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return std::unexpected(Error::io(error));
  return {};
}

// The folder the bundle is assembled in before it takes its name: `.Lumvik.app.new` beside it.
std::filesystem::path staging_path(const std::filesystem::path& bundle) {
  // Sharing the parent folder keeps the final rename within one directory, where it needs no
  // copying.
  return bundle.parent_path() / fmt::format(".{}.new", kBundleName);
}

Result<void> sign(const std::filesystem::path& staging) {
  // The identity "-" asks for an ad hoc signature, which needs no certificate. Output is captured
  // so that codesign's own message can go into the error.
  auto run = sys::run_command("/usr/bin/codesign", {"--force", "--deep", "--sign", "-", staging.native()},
                              {.output = sys::CommandOutput::capture});
  if (!run) return std::unexpected(tool_start_error("/usr/bin/codesign", run.error()));
  if (!run->success()) {
    return std::unexpected(Error::io(fmt::format("codesign failed: {}", tool_error_text(run->standard_error))));
  }
  return {};
}

}  // namespace

Result<LauncherPaths> launcher_app_path() {
  auto home = home_directory();
  if (!home) return std::unexpected(home.error());
  auto program = program_path();
  if (!program) return std::unexpected(program.error());
  return LauncherPaths{std::move(*program), *home / "Applications" / kBundleName};
}

std::string launcher_info_plist() {
  std::string out(plist_prologue());
  out += "  <dict>\n";
  // Values go into the text as they stand, so one containing & or < must be escaped here, as the
  // identifier is. The executable name has to match the file install_app_launcher writes under
  // Contents/MacOS.
  const std::pair<std::string_view, std::string> strings[] = {
      {"CFBundleDevelopmentRegion", "en"},
      {"CFBundleDisplayName", "Lumvik"},
      {"CFBundleExecutable", std::string(kExecutable)},
      {"CFBundleIdentifier", xml_escaped(bundle_identifier())},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", "Lumvik"},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", "0.6.1"},
      {"CFBundleVersion", "0.6.1"},
      {"LSMinimumSystemVersion", "12.0"},
  };
  for (const auto& [key, value] : strings) out += fmt::format("    <key>{}</key>\n    <string>{}</string>\n", key, value);
  // A boolean, so it cannot go through the table of strings. It keeps the launcher out of the
  // Dock.
  out += "    <key>LSUIElement</key>\n    <true/>\n";
  out += "  </dict>\n</plist>\n";
  return out;
}

std::string launcher_script(const std::filesystem::path& program) {
  // The path's own bytes, single-quoted: a quote inside closes the quoting, stands in double
  // quotes and opens it again. Nothing else is special inside single quotes.
  std::string quoted = "'";
  for (char c : program.native()) {
    if (c == '\'') {
      // For example, /opt/it's becomes '/opt/it'"'"'s', which the shell joins back into one word.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  // With exec the program takes over the shell's process, so no shell stays behind waiting.
  return fmt::format("#!/bin/sh\nexec {} start\n", quoted);
}

Result<void> install_app_launcher() {
  auto paths = launcher_app_path();
  if (!paths) return std::unexpected(paths.error());
  const auto parent = paths->bundle_path.parent_path();
  if (parent.empty()) return std::unexpected(Error::io("Application bundle path has no parent"));
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(Error::io(error));
  const auto staging = staging_path(paths->bundle_path);
  // Files left by an interrupted install would otherwise end up inside the new bundle.
  if (something_at(staging)) {
    if (auto removed = remove_tree(staging); !removed) return removed;
  }
  const auto contents = staging / "Contents";
  std::filesystem::create_directories(contents / "MacOS", error);
  if (error) return std::unexpected(Error::io(error));
  if (auto written = write_file(contents / "Info.plist", launcher_info_plist()); !written) return written;
  const auto executable = contents / "MacOS" / kExecutable;
  if (auto written = write_file(executable, launcher_script(paths->program_path)); !written) return written;
  // A file made by an output stream has no execute permission, and the bundle could not be
  // launched without it.
  std::filesystem::permissions(executable, std::filesystem::perms(0755), std::filesystem::perm_options::replace,
                               error);
  if (error) return std::unexpected(Error::io(error));
  // Signed once both files are final, since the signature covers their contents and a later change
  // would invalidate it.
  if (auto signed_ = sign(staging); !signed_) return signed_;
  // From here the replacement is complete. If the ownership check refuses, the old bundle stays
  // and so does the staging folder.
  if (something_at(paths->bundle_path)) {
    if (auto owned = check_ownership(paths->bundle_path); !owned) return owned;
    if (auto removed = remove_tree(paths->bundle_path); !removed) return removed;
  }
  // A rename cannot replace a directory that still has contents, which is why the old bundle is
  // removed first.
  std::filesystem::rename(staging, paths->bundle_path, error);
  if (error) return std::unexpected(Error::io(error));
  logging::info(kAppLauncherLog, "installed app launcher to `{}`", paths->bundle_path.native());
  return {};
}

Result<void> uninstall_app_launcher() {
  auto paths = launcher_app_path();
  if (!paths) return std::unexpected(paths.error());
  // What an install that failed half-way left behind goes too; it is ours by its name.
  if (const auto staging = staging_path(paths->bundle_path); something_at(staging)) {
    if (auto removed = remove_tree(staging); !removed) return removed;
    logging::info(kAppLauncherLog, "removed unfinished app launcher at `{}`", staging.native());
  }
  // Nothing installed counts as success, so uninstalling twice is fine.
  if (!something_at(paths->bundle_path)) return {};
  if (auto owned = check_ownership(paths->bundle_path); !owned) return owned;
  if (auto removed = remove_tree(paths->bundle_path); !removed) return removed;
  logging::info(kAppLauncherLog, "removed app launcher from `{}`", paths->bundle_path.native());
  return {};
}

}  // namespace lumvik::service
