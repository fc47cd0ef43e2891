// Whole files: saves that a crash or a power cut cannot leave half written, and reads.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumvik::util {

// Writes `bytes` to `temporary`, flushes it to the disk, renames it over `target` and flushes
// the directory, creating the directory (and its ancestors) when missing. On failure the
// text of the failed step comes back, `target` is as it was and the temporary file is gone.
std::optional<std::string> save_file_durably(const std::filesystem::path& target,
                                             const std::filesystem::path& temporary, std::string_view bytes);

// Renames `path` to the first free name of `path`.bad, `path`.bad.1, ... `path`.bad.99, so
// that a file the program could not read is kept for the user. Gives the new path, nothing
// when `path` does not exist, or the failure's text.
struct SetAside {
  std::optional<std::filesystem::path> moved_to;
  std::optional<std::string> failure;
};
SetAside set_file_aside(const std::filesystem::path& path);

// The whole file as text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);
// The same with the reason of a failure.
std::expected<std::string, std::string> read_utf8_text(const std::filesystem::path& path);

}  // namespace lumvik::util
