// Small POSIX file helpers shared by the modules that write files: an owned descriptor, a
// whole write, a directory flush. Failures come back as the system's text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumvik::util {

std::string system_error_text(int error);

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, reporting the failure of the close.
  int close();

 private:
  void reset(int fd = -1);
  int fd_;
};

// Writes all of `bytes`, retrying interrupted and short writes.
std::optional<std::string> write_all(int fd, std::string_view bytes);

// Flushes the directory's entries (a rename or a new name in it) to the disk.
std::optional<std::string> sync_directory(const std::filesystem::path& directory);

}  // namespace lumvik::util
