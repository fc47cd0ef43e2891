// setups.json: reading it at start-up, keeping an unreadable one for the user, and saving.
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "src/ecs/setups.h"
#include "src/persist/state_json.h"
#include "src/util/durable_file.h"

namespace lumvik {
namespace {

// Shared by loading and saving, as either may move the old file away; silent when nothing was
// moved.
void report_kept(const std::optional<std::filesystem::path>& kept) {
  if (kept) logging::warn(kSetupsTarget, "Kept the display setups that could not be read as {}", kept->string());
}

}  // namespace

std::string setups_file_text(const SetupMap& setups) {
  std::string out;
  util::PrettyJsonWriter json(out);
  json.begin_object();
  json.key("setups");
  json.begin_object();
  // Walking the map in key order keeps the entries in the same order from one save to the next.
  for (const auto& [key, state] : setups) {
    json.key(key);
    persist::serialize_lumvik_state(state, json);
  }
  json.end_object();
  json.end_object();
  return out;
}

std::expected<SetupMap, std::string> parse_setups_file(std::string_view text) {
  auto document = util::read_json_text(text, util::kFileNestingLimit);
  if (!document) return std::unexpected(document.error().text());
  const nlohmann::json& root = document->root();
  // Ties a message to the position of the node at fault, for the errors found in this function.
  const auto fail = [&](const nlohmann::json& node, std::string message) {
    return std::unexpected(document->error_at(node, std::move(message)).text());
  };
  const nlohmann::json* setups = nullptr;
  if (root.is_object()) {
    static constexpr std::array<std::string_view, 1> kFields{"setups"};
    // Checked before the lookup, because find yields a single value and would hide that the text
    // gave `setups` twice.
    if (const auto* repeated = document->repeated_field(root, kFields)) {
      return std::unexpected(util::positioned("duplicate field `setups`", repeated->at));
    }
    const auto found = root.find("setups");
    if (found == root.end()) return fail(root, "missing field `setups`");
    setups = &*found;
  } else if (root.is_array()) {
    // An array of exactly one element is accepted too, that element standing for the value of
    // `setups`.
    if (root.empty()) return fail(root, "invalid length 0, expected struct SetupsFile with 1 element");
    if (root.size() > 1) return fail(root, "trailing characters");
    setups = &root[0];
  } else {
    return fail(root, fmt::format("invalid type: {}, expected struct SetupsFile", root.type_name()));
  }
  // `setups` is set by now: each path that leaves it null has returned.
  auto map = persist::deserialize_setups_map(*document, *setups);
  if (!map) return std::unexpected(map.error().text());
  return std::move(*map);
}

DisplaySetups load_display_setups(const std::filesystem::path& state_file) {
  DisplaySetups setups;
  setups.path = setups_file_path(state_file);
  const std::filesystem::path& path = *setups.path;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link does not count as missing; it goes on
  // to the read, fails there and is set aside.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return setups;
  const auto text = util::read_utf8_text(path);
  // Read and parse failures end up in one expected, so both take the same path below.
  auto parsed = text ? parse_setups_file(*text) : std::unexpected(text.error().text);
  if (parsed) {
    setups.setups = std::move(*parsed);
    return setups;
  }
  logging::warn(kSetupsTarget, "Ignoring unreadable {}: {}", path.string(), parsed.error());
  // The guard is returned with the setups, so if the move below fails, a later save still goes
  // through it before writing.
  setups.guard.keep_existing();
  const auto aside = setups.guard.set_aside(path);
  if (aside.failure) logging::warn(kSetupsTarget, "Failed to set {} aside: {}", path.string(), *aside.failure);
  report_kept(aside.moved_to);
  return setups;
}

void save_display_setups(DisplaySetups& setups) {
  // Without a path, captured layouts live in memory only.
  if (!setups.path) return;
  const auto saved = setups.guard.save(*setups.path, setups_file_text(setups.setups));
  report_kept(saved.set_aside_as);
  // The map stays as it is after a failed write, and since the whole map is written each time, the
  // next save includes what this one missed.
  if (saved.failure) logging::warn(kSetupsTarget, "Failed to save display setups: {}", *saved.failure);
}

}  // namespace lumvik
