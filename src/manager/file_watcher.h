// Watching files for changes: the running watcher object and the change notices it sends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "src/types/describe.h"

namespace lumvik::manager {

// What happened to the watched paths.
enum class ChangeKind : std::uint8_t {
  Unspecified,
  Access,
  Created,
  Renamed,
  // Modified: the file's contents changed.
  ModifiedData,
  // Modified: the file's modification time changed.
  ModifiedMetadataTime,
  // Any other modification (permissions, ownership, extended attributes, ...).
  ModifiedOther,
  Removed,
};

constexpr auto describe(desc::type_t<ChangeKind>) {
  using K = ChangeKind;
  using desc::value;
  return desc::enumeration<K>(
      "ChangeKind", value(K::Unspecified, "Unspecified", "unspecified"), value(K::Access, "Access", "access"),
      value(K::Created, "Created", "created"), value(K::Renamed, "Renamed", "renamed"),
      value(K::ModifiedData, "ModifiedData", "modified_data"),
      value(K::ModifiedMetadataTime, "ModifiedMetadataTime", "modified_metadata_time"),
      value(K::ModifiedOther, "ModifiedOther", "modified_other"), value(K::Removed, "Removed", "removed"));
}

// One change notice of a file watcher: its kind, the paths it concerns and the watcher's
// own attributes of the notice (flags, tracker ids), as texts.
struct ChangeNotice {
  ChangeKind kind = ChangeKind::Unspecified;
  std::vector<std::string> paths;
  std::vector<std::string> attributes;

  bool operator==(const ChangeNotice&) const = default;
};

LUMVIK_DESCRIBE_RECORD(ChangeNotice, kind, paths, attributes)

// A running file watcher; dropping it stops it. Failures carry the watcher's error text.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // Watches one path, not recursively.
  virtual std::expected<void, std::string> watch(const std::filesystem::path& path) = 0;
  virtual std::expected<void, std::string> unwatch(const std::filesystem::path& path) = 0;
};

}  // namespace lumvik::manager
