#include "src/util/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "src/types/text_format.h"
#include "src/util/posix_file.h"

namespace lumvik::util {
namespace {

std::optional<std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return system_error_text(errno);
  if (auto failure = write_all(fd.get(), bytes)) return failure;
  if (::fsync(fd.get()) != 0) return system_error_text(errno);
  if (fd.close() != 0) return system_error_text(errno);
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
    return system_error_text(code);
  }
  return sync_directory(directory);
}

SetAside set_file_aside(const std::filesystem::path& path) {
  struct ::stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return {std::nullopt, system_error_text(errno)};
  }
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path aside = path;
    aside += n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n);
    // link() never replaces what stands at the new name.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      if (::unlink(path.c_str()) != 0) return {std::nullopt, system_error_text(errno)};
      if (auto failure = sync_directory(path.parent_path())) return {aside, failure};
      return {aside, std::nullopt};
    }
    if (errno != EEXIST) return {std::nullopt, system_error_text(errno)};
  }
  return {std::nullopt, system_error_text(EEXIST)};
}

std::expected<std::string, std::string> read_utf8_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(system_error_text(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(system_error_text(errno));
  std::string bytes = std::move(text).str();
  if (!valid_utf8(bytes)) return std::unexpected("stream did not contain valid UTF-8");
  return bytes;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = read_utf8_text(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace lumvik::util
