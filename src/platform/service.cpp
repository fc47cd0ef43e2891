/*
 * Installs, removes, starts and stops the daemon as a launchd agent of the current user.
 * launch_agent_paths() derives the names, targets and file locations once, and the four service
 * operations work from that record. They look at two states separately: whether the plist file
 * exists, and whether launchd has the service loaded, which `launchctl print` tells by its exit
 * status. Starting installs a missing plist and prepares the log files before launchd is asked for
 * anything; uninstalling stops the service before the file goes.
 */
#include "src/platform/service.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "src/platform/service_label.h"
#include "src/types/text_format.h"
#include "src/util/durable_file.h"
#include "src/util/posix_file.h"
#include "sys/command.h"
#include "sys/dyld.h"

namespace lumvik {

// The environment variable wins over the built-in label when it is set and valid UTF-8; an invalid
// value is ignored, not reported.
std::string mach_service_name() {
  const char* name = std::getenv("LUMVIK_MACH_SERVICE");
  if (name != nullptr && valid_utf8(name)) return name;
  return std::string(kServiceLabel);
}

}  // namespace lumvik

namespace lumvik::service {
namespace {

constexpr std::string_view kServiceLog = "lumvik::platform::service";
constexpr std::string_view kLaunchctl = "/bin/launchctl";

Error io_error(int error) { return Error::io(util::system_error_text(error)); }

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The error code overload keeps this from throwing; a path that cannot be examined counts as
// absent, and so does a folder of that name.
bool plist_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Makes sure the agent's log file stands at `path`, creating it empty (mode 0666 before the
// mask) when it is missing. The folder is /tmp, where any user may plant a symbolic link: the
// file is never opened through one, and it must be a file of this user.
Result<void> prepare_log_file(const std::filesystem::path& path) {
  // Gives every refusal the same wording with the path and the reason.
  const auto refused = [&](std::string_view why) {
    return std::unexpected(Error::io(fmt::format("refusing {} as the agent's log: {}", path.native(), why)));
  };
  // O_NOFOLLOW makes a symbolic link in the last component fail with ELOOP. O_NONBLOCK keeps the
  // open from hanging on a FIFO without a reader. There is no O_TRUNC, so an existing log keeps
  // its contents.
  util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) {
    // Saved at once, before later calls can change errno.
    const int error = errno;
    if (error == ELOOP) return refused("it is a symbolic link");
    return refused(util::system_error_text(error));
  }
  struct ::stat info {};
  // Asks about the open descriptor, not the path, so the checks below concern the very file that
  // was opened even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return refused(util::system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return refused("it is not a regular file");
  if (info.st_uid != ::getuid()) return refused("it belongs to another user");
  return {};
}

// An error here means launchctl could not be run at all. A launchctl that ran and failed is a
// normal result, whose success() the caller must check.
Result<sys::CommandResult> launchctl(const std::vector<std::string>& arguments, sys::CommandOutput output) {
  auto run = sys::run_command(std::string(kLaunchctl), arguments, {.output = output});
  if (!run) return std::unexpected(tool_start_error(kLaunchctl, run.error()));
  return std::move(*run);
}

}  // namespace

// Trims white space at both ends: "\n Boot failed \n" gives "Boot failed", and text of white space
// alone gives an empty string. Invalid UTF-8 is replaced first, so the result can go into an error
// message.
std::string tool_error_text(std::string_view standard_error) {
  const std::string text = lossy_utf8(standard_error);
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

Error tool_start_error(std::string_view tool, int error) {
  return Error::io(fmt::format("unable to run {}: {}", tool, util::system_error_text(error)));
}

// HOME comes first, and an empty value counts as unset. The user database is the fallback, asked
// by the real user id.
Result<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) return std::filesystem::path(home);
  std::array<char, 4096> buffer{};
  // The strings of `entry` live in `buffer`, so the path must be built from pw_dir before this
  // function returns.
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both must be tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != 0) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(Error::io("Cannot find home directory."));
}

// Gives the absolute path written into the plist as Program. A path that does not fit the buffer
// makes the system call return non-zero and ends in an error, not in a cut-off path.
Result<std::filesystem::path> program_path() {
  std::array<char, 4096> buffer{};
  auto size = static_cast<std::uint32_t>(buffer.size());
  if (sys::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(Error::io("Cannot find current executable path."));
  }
  std::filesystem::path path(buffer.data());
  if (path.is_relative()) {
    // Joined, not resolved: a package manager's stable link keeps working across upgrades.
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error) return std::unexpected(Error::io("Cannot find current executable path."));
    path = here / path;
  }
  return path;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: `a<b&c`
// becomes `a&lt;b&amp;c`. Text that is already escaped must not be passed in.
std::string xml_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Leaves the plist element open; the caller has to write the closing tag.
std::string_view plist_prologue() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n";
}

// For uid 501 and a label L this gives domain target "gui/501", service target "gui/501/L", a
// plist named L.plist and logs named /tmp/L_501.err.log and /tmp/L_501.out.log. The uid in the log
// names keeps two users of one machine from sharing a file.
Result<LaunchAgentPaths> launch_agent_paths() {
  auto home = home_directory();
  if (!home) return std::unexpected(home.error());
  auto program = program_path();
  if (!program) return std::unexpected(program.error());
  LaunchAgentPaths paths;
  paths.label = std::string(kServiceLabel);
  paths.uid = std::to_string(::getuid());
  paths.domain_target = fmt::format("gui/{}", paths.uid);
  paths.service_target = fmt::format("{}/{}", paths.domain_target, paths.label);
  paths.plist_path = *home / "Library" / "LaunchAgents" / fmt::format("{}.plist", paths.label);
  paths.error_log_path = fmt::format("/tmp/{}_{}.err.log", paths.label, paths.uid);
  paths.output_log_path = fmt::format("/tmp/{}_{}.out.log", paths.label, paths.uid);
  paths.program_path = std::move(*program);
  paths.home = std::move(*home);
  return paths;
}

// Builds the whole document as text. Every value taken from the arguments goes through
// xml_escaped, since one raw `&` or `<` in a path would make the plist unreadable to launchd.
std::string launch_agent_plist(const LaunchAgentPaths& paths, std::string_view log_filter,
                               std::string_view config_home) {
  // Replaces invalid UTF-8 before escaping, as the prologue declares the document to be UTF-8.
  const auto text = [](const std::filesystem::path& path) { return xml_escaped(lossy_utf8(path.native())); };
  const std::string label = xml_escaped(paths.label);
  std::string out(plist_prologue());
  out += "  <dict>\n";
  // launchd starts the agent again after a crash or an unsuccessful exit, while an exit with
  // status 0 leaves it stopped.
  out += "    <key>KeepAlive</key>\n    <dict>\n";
  out += "      <key>Crashed</key>\n      <true />\n";
  out += "      <key>SuccessfulExit</key>\n      <false />\n    </dict>\n";
  out += fmt::format("    <key>Label</key>\n    <string>{}</string>\n", label);
  out += "    <!-- launchd creates and holds this port, so `bootstrap_check_in` finds it\n";
  out += "         already made and clients keep their send rights across a restart. -->\n";
  out += fmt::format("    <key>MachServices</key>\n    <dict>\n      <key>{}</key>\n      <true />\n    </dict>\n", label);
  out += "    <key>Nice</key>\n    <integer>-20</integer>\n";
  out += "    <key>ProcessType</key>\n    <string>Interactive</string>\n";
  out += fmt::format("    <key>Program</key>\n    <string>{}</string>\n", text(paths.program_path));
  out += "    <key>EnvironmentVariables</key>\n    <dict>\n";
  // The agent does not inherit the shell's environment, so what it needs is written out here and
  // stays fixed until the plist is written anew.
  out += "      <key>NO_COLOR</key>\n      <string>1</string>\n";
  out += fmt::format("      <key>{}</key>\n      <string>{}</string>\n", kLogFilterVariable, xml_escaped(log_filter));
  out += fmt::format("      <key>XDG_CONFIG_HOME</key>\n      <string>{}</string>\n    </dict>\n",
                     xml_escaped(config_home));
  out += "    <key>RunAtLoad</key>\n    <true />\n";
  out += fmt::format("    <key>StandardErrorPath</key>\n    <string>{}</string>\n", text(paths.error_log_path));
  out += fmt::format("    <key>StandardOutPath</key>\n    <string>{}</string>\n", text(paths.output_log_path));
  out += "  </dict>\n</plist>\n";
  return out;
}

// Only writes the file; launchd learns of it in start_service. An existing plist is left untouched
// and reported as success, so a changed environment or program path takes effect only after an
// uninstall.
Result<void> install_service(const LaunchAgentPaths& paths) {
  const auto folder = paths.plist_path.parent_path();
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(Error::io(error));
  }
  if (plist_exists(paths.plist_path)) {
    logging::warn(kServiceLog, "existing launch agent detected at `{}`, skipping installation", paths.plist_path.native());
    return {};
  }
  // Taken from the environment of the installing process. An unset or invalid log filter becomes
  // "info", and the configuration folder falls back to .config in the home folder.
  const std::string log_filter = utf8_variable(kLogFilterVariable.data()).value_or("info");
  const std::string config_home =
      utf8_variable("XDG_CONFIG_HOME").value_or(lossy_utf8((paths.home / ".config").native()));
  auto temporary = paths.plist_path;
  // Appends to the whole name, so x.plist gives x.plist.tmp in the same folder.
  temporary += ".tmp";
  // Readable by all, as launchd's other agents are.
  if (auto failure = util::save_file_durably(paths.plist_path, temporary,
                                             launch_agent_plist(paths, log_filter, config_home), 0666)) {
    return std::unexpected(Error::io(*failure));
  }
  logging::info(kServiceLog, "installed launch agent to `{}`", paths.plist_path.native());
  logging::info(kServiceLog, "check logfile /tmp/{}*.log for potential error messages", kServiceLabel);
  return {};
}

// A missing plist is a warning and a success, so uninstalling twice does no harm.
Result<void> uninstall_service(const LaunchAgentPaths& paths) {
  if (!plist_exists(paths.plist_path)) {
    logging::warn(kServiceLog, "no launch agent detected at `{}`, skipping uninstallation", paths.plist_path.native());
    return {};
  }
  // Must precede the unlink, because bootout is given the plist's path. A failed stop is only
  // logged, so a service that is not running does not block the removal.
  if (auto stopped = stop_service(paths); !stopped) {
    logging::warn(kServiceLog, "failed to stop service: {}", stopped.error().to_string());
  }
  if (::unlink(paths.plist_path.c_str()) != 0) return std::unexpected(io_error(errno));
  logging::info(kServiceLog, "removed existing launch agent at `{}`", paths.plist_path.native());
  return {};
}

// Chooses the command by whether launchd knows the service. A loaded one is booted out, which also
// unloads it, so KeepAlive cannot bring it back; otherwise a SIGTERM is sent to the service
// target.
Result<void> stop_service(const LaunchAgentPaths& paths) {
  logging::info(kServiceLog, "stopping service...");
  // A launchctl that cannot be started ends the stop with an I/O error naming the service and
  // the tool.
  auto loaded = launchctl({"print", paths.service_target}, sys::CommandOutput::discard);
  if (!loaded) {
    return std::unexpected(
        Error::io(fmt::format("Failed to check bootstrap for: {}: {}", paths.label, loaded.error().payload())));
  }
  const std::vector<std::string> stop =
      loaded->success() ? std::vector<std::string>{"bootout", paths.domain_target, paths.plist_path.native()}
                        : std::vector<std::string>{"kill", "SIGTERM", paths.service_target};
  if (auto run = launchctl(stop, sys::CommandOutput::discard); !run) return std::unexpected(run.error());
  logging::info(kServiceLog, "service stopped");
  return {};
}

// Brings the service up from any of three states: not installed, installed but not loaded, or
// loaded. The first falls through to the second once the plist is written.
Result<void> start_service(const LaunchAgentPaths& paths) {
  if (!plist_exists(paths.plist_path)) {
    if (auto installed = install_service(paths); !installed) return installed;
  }
  logging::info(kServiceLog, "starting service...");
  // Done before launchd is called, since launchd opens these paths for the agent's output. One
  // refused file stops the start with no command issued.
  for (const auto& log : {paths.error_log_path, paths.output_log_path}) {
    if (auto prepared = prepare_log_file(log); !prepared) return prepared;
  }
  auto loaded = launchctl({"print", paths.service_target}, sys::CommandOutput::capture);
  if (!loaded) return std::unexpected(loaded.error());
  // A loaded service only needs a kickstart. Otherwise it is enabled first, because launchd
  // refuses to bootstrap a disabled service; after the bootstrap, RunAtLoad starts it without a
  // kickstart.
  const std::vector<std::vector<std::string>> commands =
      loaded->success() ? std::vector<std::vector<std::string>>{{"kickstart", paths.service_target}}
                        : std::vector<std::vector<std::string>>{
                              {"enable", paths.service_target},
                              {"bootstrap", paths.domain_target, paths.plist_path.native()}};
  for (const auto& arguments : commands) {
    auto run = launchctl(arguments, sys::CommandOutput::capture);
    if (!run) return std::unexpected(run.error());
    // The first failure ends the sequence, so a refused enable means bootstrap is not tried. The
    // message joins the arguments with the status and launchctl's trimmed error output, which is
    // why the output is captured here.
    if (!run->success()) {
      return std::unexpected(Error::io(fmt::format("launchctl {} failed with {}: {}", fmt::join(arguments, " "),
                                                   run->status_text(), tool_error_text(run->standard_error))));
    }
  }
  logging::info(kServiceLog, "service started");
  return {};
}

}  // namespace lumvik::service
