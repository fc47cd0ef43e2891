#include "src/util/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace lumvik::util {
namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::optional<std::string> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

std::optional<std::string> sync_directory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno_text(errno);
  if (::fsync(fd.get()) != 0) return errno_text(errno);
  return std::nullopt;
}

std::optional<std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno_text(errno);
  if (auto failure = write_whole(fd.get(), bytes)) return failure;
  if (::fsync(fd.get()) != 0) return errno_text(errno);
  if (fd.close() != 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> save_file_durably(const std::filesystem::path& target,
                                             const std::filesystem::path& temporary, std::string_view bytes) {
  const auto directory = target.parent_path();
  std::error_code ec;
  if (!directory.empty()) std::filesystem::create_directories(directory, ec);
  if (ec) return ec.message();
  if (auto failure = write_synced(temporary, bytes)) {
    ::unlink(temporary.c_str());
    return failure;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return errno_text(code);
  }
  return sync_directory(directory);
}

SetAside set_file_aside(const std::filesystem::path& path) {
  struct ::stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return {std::nullopt, errno_text(errno)};
  }
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path aside = path;
    aside += n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n);
    // link() never replaces what stands at the new name.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      if (::unlink(path.c_str()) != 0) return {std::nullopt, errno_text(errno)};
      if (auto failure = sync_directory(path.parent_path())) return {aside, failure};
      return {aside, std::nullopt};
    }
    if (errno != EEXIST) return {std::nullopt, errno_text(errno)};
  }
  return {std::nullopt, errno_text(EEXIST)};
}

}  // namespace lumvik::util
