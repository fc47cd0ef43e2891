// Whole files: saves that a crash or a power cut cannot leave half written, and reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumvik::util {

// Writes `bytes` to `temporary` (created with `mode` before the process's file-mode mask),
// flushes it to the disk, renames it over `target` and flushes the directory, creating the
// directory (and its ancestors) when missing. On failure the text of the failed step comes
// back, `target` is as it was and the temporary file is gone.
std::optional<std::string> save_file_durably(const std::filesystem::path& target,
                                             const std::filesystem::path& temporary, std::string_view bytes,
                                             mode_t mode = 0600);

// Renames `path` to the first free name of `path`.bad, `path`.bad.1, ... `path`.bad.99, so
// that a file the program could not read is kept for the user. Gives the new path, nothing
// when `path` does not exist, or the failure's text (when every name is taken: "no free name is
// left to keep the unreadable state.json under: state.json.bad to state.json.bad.99 are all taken").
struct SetAside {
  std::optional<std::filesystem::path> moved_to;
  std::optional<std::string> failure;
};
SetAside set_file_aside(const std::filesystem::path& path);

// What stands at the path of a file the program keeps (the session, the script store, the
// display setups, the menu-bar preference) and was not loaded at start-up is never replaced:
// the first save sets it aside. A folder standing there is never replaced at all; the saves
// say so once, and try again quietly each time, except a save that is the last one (at exit).
class SaveGuard {
 public:
  // Whether a save reports a folder that an earlier save already reported.
  enum class Report : std::uint8_t { once, always };

  // Start-up found something at the path and did not load it.
  void keep_existing() { keep_ = true; }
  bool keeps_existing() const { return keep_; }

  // Sets aside what is kept at `path` now; after a success nothing is kept any more.
  SetAside set_aside(const std::filesystem::path& path);

  struct Saved {
    bool written = false;
    // What was kept, under its new name.
    std::optional<std::filesystem::path> set_aside_as;
    // Why nothing was written; none when written, and (Report::once) none when a save already
    // reported the folder that is still in the way.
    std::optional<std::string> failure;
  };
  // Writes `text` as the whole file at `path` durably, through `path` with its extension
  // replaced by "json.tmp".
  Saved save(const std::filesystem::path& path, std::string_view text, Report report = Report::once);

 private:
  bool keep_ = false;
  bool folder_reported_ = false;
};

// Why a file could not be read: `missing` when nothing stands at its path (a dangling
// symbolic link, or a file where a folder of the path should be, included); `text` the
// system's words, or that the text is not UTF-8.
struct FileReadError {
  bool missing = false;
  std::string text;
};

// The whole file as text, or why it cannot be read: a folder cannot ("Is a directory"), nor a
// text that is not UTF-8.
std::expected<std::string, FileReadError> read_utf8_text(const std::filesystem::path& path);

}  // namespace lumvik::util
