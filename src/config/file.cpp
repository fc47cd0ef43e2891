/*
 * Finds the configuration file, creates a default one when none is found, and turns its text into
 * a Config. ConfigEnvironment::current() gathers the variables and the account's home once, and
 * lookup and creation work from that record alone. locate_configuration_file tries the lookup
 * first and creates only when it finds nothing; load_configuration then reads the path and parses
 * the text. Failures travel back as values: plain texts from creation, Error objects from reading
 * and parsing.
 */
#include "src/config/file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

#include "log/log.h"
#include "src/config/text.h"
#include "src/util/posix_file.h"

namespace lumvik::config {
namespace fs = std::filesystem;

namespace {

using util::Fd;
using util::sync_directory;
using util::system_error_text;
using util::write_all;

constexpr std::string_view kFileLog = "lumvik::config";
constexpr const char* kSocketText = "Is a socket, not a file";

// Copies the value, since a later change of the environment may invalidate getenv's pointer. A
// variable set to nothing gives an empty string, not an absent value, and several callers tell the
// two apart.
std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool set_and_not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Metadata readable through links: a directory counts, a dangling link does not.
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A temporary file beside `path`, created with mode 0666 before the file-mode mask. Its name
// is short whatever the file's own name, so that a file whose name is as long as the file
// system allows still gets one.
std::expected<std::pair<Fd, fs::path>, std::string> create_temporary_beside(const fs::path& path) {
  // Shared by all calls in the process, so two threads never draw the same number for a name until
  // it wraps around.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = fmt::format(".lumvik.{}.{}.{:08x}.tmp", ::getpid(), counter++, random());
    // The same directory as the target, because a hard link cannot cross file systems.
    const fs::path temporary = path.parent_path() / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{Fd(fd), temporary};
    // Only a name collision is worth another try; an error such as a missing permission would come
    // back each time.
    if (errno != EEXIST) return std::unexpected(system_error_text(errno));
  }
  return std::unexpected(system_error_text(EEXIST));
}

// For file systems without hard links: exclusive creation at the path itself.
std::optional<std::string> write_in_place(const fs::path& path, bool& created) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // Something already at the path counts as success with `created` left false, so the caller keeps
  // that file.
  if (!fd) return errno == EEXIST ? std::nullopt : std::optional(system_error_text(errno));
  std::optional<std::string> failure = write_all(fd.get(), kDefaultConfigText);
  if (!failure && ::fsync(fd.get()) != 0) failure = system_error_text(errno);
  // The result of close counts too, as some file systems report a failed write only there.
  if (!failure && fd.close() != 0) failure = system_error_text(errno);
  if (failure) {
    // Never leave a partial file behind for the next start to read.
    ::unlink(path.c_str());
    return failure;
  }
  created = true;
  return sync_directory(path.parent_path());
}

// Writes the default text under `path` unless something is already there.
std::optional<std::string> write_default_file(const fs::path& path, bool& created) {
  created = false;
  auto temporary = create_temporary_beside(path);
  if (!temporary) return temporary.error();
  auto& [fd, temporary_path] = *temporary;
  // Removes the temporary name on every return below. After a successful link the file lives on
  // under its final name, so only the extra name goes away.
  struct Cleanup {
    const fs::path& path;
    ~Cleanup() { ::unlink(path.c_str()); }
  } cleanup{temporary_path};
  if (auto failure = write_all(fd.get(), kDefaultConfigText)) return failure;
  // Flushed before the link, so the final name never stands for contents that have not reached the
  // disk.
  if (::fsync(fd.get()) != 0) return system_error_text(errno);
  if (fd.close() != 0) return system_error_text(errno);
  // link() never replaces: whatever stands at the path, even a dangling link, is kept.
  if (::link(temporary_path.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return std::nullopt;
    // These errors can mean that the file system has no hard links, so the file is created
    // directly at its path instead.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) return write_in_place(path, created);
    return system_error_text(errno);
  }
  created = true;
  // The fsync above covers the file's contents; its new name is an entry of the directory, which
  // needs a sync of its own.
  return sync_directory(path.parent_path());
}

}  // namespace

ConfigEnvironment ConfigEnvironment::current() {
  ConfigEnvironment env;
  env.lumvik_config = env_var("LUMVIK_CONFIG");
  env.home = env_var("HOME");
  env.xdg_config_home = env_var("XDG_CONFIG_HOME");
  env.xdg_config_dirs = env_var("XDG_CONFIG_DIRS");
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fixed size.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an account entry gives 0 with `found` null, so both are tested. pw_dir points
  // into `buffer` and has to be copied before this function returns.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    env.account_home = found->pw_dir;
  }
  return env;
}

std::optional<fs::path> find_configuration_file(const ConfigEnvironment& env) {
  // When this variable is set, no other place is searched: an unreadable path gives nothing, and
  // creation then aims at the same path.
  if (set_and_not_empty(env.lumvik_config)) {
    fs::path path(*env.lumvik_config);
    return metadata_readable(path) ? std::optional(path) : std::nullopt;
  }
  if (env.home && is_utf8(*env.home)) {
    for (const char* name : {".lumvik", ".lumvik.toml"}) {
      fs::path path = fs::path(*env.home) / name;
      if (metadata_readable(path)) return path;
    }
  }
  std::vector<fs::path> system_dirs;
  if (env.xdg_config_dirs) {
    std::string_view dirs = *env.xdg_config_dirs;
    std::size_t start = 0;
    // Relative and empty pieces are dropped: "/a:rel::/b" leaves /a and /b. The `<=` lets a
    // trailing colon yield one last empty piece, and the search ends there.
    while (start <= dirs.size()) {
      const std::size_t colon = dirs.find(':', start);
      const auto piece = dirs.substr(start, colon == std::string_view::npos ? colon : colon - start);
      if (piece.starts_with('/')) system_dirs.emplace_back(piece);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  if (system_dirs.empty()) system_dirs.emplace_back(env.default_system_dir);
  std::vector<fs::path> candidates;
  // Walks backwards, so "/a:/b" tries /b before /a; the user's file is added after both and is
  // tried last.
  for (auto it = system_dirs.rbegin(); it != system_dirs.rend(); ++it)
    candidates.push_back(*it / "lumvik" / "lumvik.toml");
  if (env.xdg_config_home && env.xdg_config_home->starts_with('/')) {
    candidates.push_back(fs::path(*env.xdg_config_home) / "lumvik" / "lumvik.toml");
  } else if (set_and_not_empty(env.home)) {
    candidates.push_back(fs::path(*env.home) / ".config" / "lumvik" / "lumvik.toml");
  } else if (env.account_home) {
    candidates.push_back(fs::path(*env.account_home) / ".config" / "lumvik" / "lumvik.toml");
  }
  for (const auto& path : candidates) {
    if (metadata_readable(path)) return path;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> create_default_config(const ConfigEnvironment& env) {
  fs::path path;
  if (set_and_not_empty(env.lumvik_config)) {
    path = *env.lumvik_config;
  } else if (env.xdg_config_home) {
    path = fs::path(*env.xdg_config_home) / "lumvik" / "lumvik.toml";
  } else if (env.home) {
    path = fs::path(*env.home) / ".config" / "lumvik" / "lumvik.toml";
  } else {
    return std::unexpected("neither XDG_CONFIG_HOME nor HOME is set");
  }
  // A bare root such as "/" has neither a file name nor a directory above it to create.
  if (path.has_root_path() && path == path.root_path()) return std::unexpected("configuration path has no parent");
  // "dir/name/" names a directory: its parent is "dir", and no file can be created there.
  const bool names_directory = !path.has_filename();
  const fs::path parent = names_directory ? path.parent_path().parent_path() : path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::unexpected(error.message());
  }
  if (names_directory) return std::unexpected(system_error_text(EISDIR));
  bool created = false;
  if (auto failure = write_default_file(path, created)) return std::unexpected(*failure);
  // Logged only for a file this call made; a file that was already there gives the same path
  // without the line.
  if (created) logging::info(kFileLog, "Created default configuration at {}", path.string());
  return path;
}

std::expected<fs::path, std::string> locate_configuration_file(const ConfigEnvironment& env) {
  if (auto found = find_configuration_file(env)) return *found;
  auto created = create_default_config(env);
  if (!created) {
    return std::unexpected(fmt::format("{}: Unable to create default configuration: {}",
                                       "lumvik::config::CONFIGURATION_FILE::{{closure}}::{{closure}}",
                                       created.error()));
  }
  return created;
}

Result<std::string> read_configuration_text(const fs::path& path) {
  const auto refused = [](std::string text) { return std::unexpected(Error::io(std::move(text))); };
  // Non-blocking: opening a FIFO never waits for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd) {
    // Saved first, since the stat below may overwrite errno. Opening a socket fails with ENXIO on
    // some systems, and so can a device, so the type is looked up before the error is named.
    const int error = errno;
    if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return refused(kSocketText);
    return refused(system_error_text(error));
  }
  // Asks the open descriptor and not the path, so the type belongs to the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return refused(system_error_text(errno));
  if (S_ISDIR(st.st_mode)) return refused(system_error_text(EISDIR));
  if (S_ISFIFO(st.st_mode)) return refused("Is a FIFO, not a file");
  if (S_ISSOCK(st.st_mode)) return refused(kSocketText);
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refused(system_error_text(errno));
    }
    if (n == 0) break;
    // Tested before the append, so exactly 4194304 bytes are accepted and one more is refused.
    // Counting what was read also covers devices, whose reported size says nothing about their
    // contents.
    if (text.size() + static_cast<std::size_t>(n) > kMaxConfigurationBytes) {
      return refused(system_error_text(EFBIG) + " (more than 4 MiB)");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_utf8(text)) return refused("stream did not contain valid UTF-8");
  return text;
}

Result<Config> load_configuration(const fs::path& path, const KeymapSource& keymap) {
  auto text = read_configuration_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto inner = InnerConfig::parse_config_with_virtual_keys(*text, keymap);
  // The handle is made only from a record that parsed, so a failed load leaves no Config behind.
  if (!inner) return std::unexpected(std::move(inner.error()));
  return Config(std::move(*inner));
}

}  // namespace lumvik::config
