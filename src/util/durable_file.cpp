/*
 * Replaces whole files so that an interrupted save leaves the old or the new contents, moves
 * unreadable files out of the way, and reads text files. A guarded save first refuses a folder,
 * then sets aside a file that must be kept, and only then writes a temporary file and renames it
 * over the target. That order matters, since the rename would otherwise replace the kept file.
 */
#include "src/util/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "src/types/text_format.h"
#include "src/util/posix_file.h"

namespace lumvik::util {
namespace {

// Gives the text of the failed step, or nothing on success. A failure can leave a partial file
// behind, which the caller removes.
std::optional<std::string> write_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return system_error_text(errno);
  if (auto failure = write_all(fd.get(), bytes)) return failure;
  // The bytes must be on the disk before the rename; otherwise a power cut could leave the new
  // name pointing at missing data.
  if (::fsync(fd.get()) != 0) return system_error_text(errno);
  if (fd.close() != 0) return system_error_text(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> save_file_durably(const std::filesystem::path& target,
                                             const std::filesystem::path& temporary, std::string_view bytes,
                                             mode_t mode) {
  const auto directory = target.parent_path();
  std::error_code ec;
  // A bare file name has no parent path, so there is nothing to create and ec stays clear.
  if (!directory.empty()) std::filesystem::create_directories(directory, ec);
  if (ec) return ec.message();
  if (auto failure = write_synced(temporary, bytes, mode)) {
    ::unlink(temporary.c_str());
    return failure;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved now because unlink may overwrite errno.
    const int code = errno;
    ::unlink(temporary.c_str());
    return system_error_text(code);
  }
  return sync_directory(directory);
}

SetAside set_file_aside(const std::filesystem::path& path) {
  struct ::stat info {};
  // lstat looks at a symbolic link itself, so a dangling link still counts as something to set
  // aside.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return {std::nullopt, system_error_text(errno)};
  }
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path aside = path;
    // n = 0 gives ".bad", n = 1 gives ".bad.1", and the last try, n = 99, gives ".bad.99".
    aside += n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n);
    // link() never replaces what stands at the new name.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      // The file has both names until this step, so stopping in between loses nothing.
      if (::unlink(path.c_str()) != 0) return {std::nullopt, system_error_text(errno)};
      if (auto failure = sync_directory(path.parent_path())) return {aside, failure};
      return {aside, std::nullopt};
    }
    // Only a taken name is worth another try; any other error ends the search.
    if (errno != EEXIST) return {std::nullopt, system_error_text(errno)};
  }
  const std::string name = path.filename().string();
  return {
      std::nullopt,
      fmt::format("no free name is left to keep the unreadable {0} under: {0}.bad to {0}.bad.99 are all taken", name)};
}

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct ::stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

SetAside SaveGuard::set_aside(const std::filesystem::path& path) {
  // A folder stays where it is; the saves report it.
  if (!keep_ || is_folder(path)) return {};
  SetAside aside = set_file_aside(path);
  // After a failure the flag stays set, so the file is still protected and the next save tries
  // again.
  if (!aside.failure) keep_ = false;
  return aside;
}

SaveGuard::Saved SaveGuard::save(const std::filesystem::path& path, std::string_view text, Report report) {
  Saved saved;
  if (is_folder(path)) {
    // The exchange stands first so that it runs for Report::always too. The first save reports the
    // folder; later ones with Report::once return neither written nor a failure.
    if (!std::exchange(folder_reported_, true) || report == Report::always) {
      saved.failure = "cannot replace the folder that stands there";
    }
    return saved;
  }
  // Once the folder is gone, one that appears later is reported afresh.
  folder_reported_ = false;
  SetAside aside = set_aside(path);
  if (aside.failure) {
    saved.failure = std::move(aside.failure);
    return saved;
  }
  saved.set_aside_as = std::move(aside.moved_to);
  std::filesystem::path temporary = path;
  // "state.json" becomes "state.json.tmp" in the same folder, which keeps the rename within one
  // directory.
  temporary.replace_extension("json.tmp");
  saved.failure = save_file_durably(path, temporary, text);
  saved.written = !saved.failure;
  return saved;
}

std::expected<std::string, FileReadError> read_utf8_text(const std::filesystem::path& path) {
  const auto failed = [](int error) {
    return std::unexpected(FileReadError{error == ENOENT || error == ENOTDIR, system_error_text(error)});
  };
  // Without waiting for a writer, should a pipe stand there.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return failed(errno);
  struct ::stat info {};
  // The open descriptor is examined rather than the path, so the file checked is the one that is
  // read.
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileReadError{false, "not a regular file"});
  std::string bytes;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, since a character may be split between two chunks.
  if (!valid_utf8(bytes)) return std::unexpected(FileReadError{false, "stream did not contain valid UTF-8"});
  return bytes;
}

}  // namespace lumvik::util
