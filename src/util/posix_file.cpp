/*
 * Wraps POSIX descriptor calls, where an empty optional means success and a string holds the error
 * text.
 */
#include "src/util/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumvik::util {

std::string system_error_text(int error) { return std::system_category().message(error); }

// The descriptor is given up before the close, so the destructor does not close the same number
// again, even after a failure.
int Fd::close() { return ::close(std::exchange(fd_, -1)); }

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

std::optional<std::string> sync_directory(const std::filesystem::path& directory) {
  // A bare file name has an empty parent path, which here means the current directory.
  Fd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return system_error_text(errno);
  if (::fsync(fd.get()) != 0) return system_error_text(errno);
  return std::nullopt;
}

}  // namespace lumvik::util
