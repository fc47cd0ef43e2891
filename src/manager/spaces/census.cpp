/*
 * Turns the window server's untyped description of displays and their Spaces into a checked
 * `Census`. `read_skylight_census` works in two passes: it first parses each display and its
 * Spaces, tying the display to an active display id, then `complete` fills the derived fields and
 * checks uniqueness across displays. The first error abandons the whole census, so a caller never
 * gets a partial one. `active_display_ids` can supply the ids the census is matched against, and
 * `read_session_flag` is a separate helper that reads one session flag.
 */
#include "src/manager/spaces/census.h"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "src/manager/display.h"
#include "src/util/cf.h"
#include "src/util/retained.h"
#include "sys/core_graphics.h"
#include "sys/skylight.h"

namespace lumvik::manager::spaces {

namespace {

using util::integer_value;
using util::Retained;

BridgeError query_failed(std::string message) {
  return BridgeError{BridgeError::Kind::QueryFailed, std::move(message), false};
}

// The census keys, made once for the life of the process.
struct Keys {
  sys::CFStringRef display_identifier = sys::CFSTR("Display Identifier");
  sys::CFStringRef current_space = sys::CFSTR("Current Space");
  sys::CFStringRef spaces = sys::CFSTR("Spaces");
  sys::CFStringRef id64 = sys::CFSTR("id64");
  sys::CFStringRef type = sys::CFSTR("type");
  sys::CFStringRef uuid = sys::CFSTR("uuid");
  sys::CFStringRef fs_wid = sys::CFSTR("fs_wid");
  sys::CFStringRef tile_layout_manager = sys::CFSTR("TileLayoutManager");
  sys::CFStringRef tile_spaces = sys::CFSTR("TileSpaces");
  sys::CFStringRef tile_window_id = sys::CFSTR("TileWindowID");
};
const Keys& keys() {
  static const Keys k;
  return k;
}

// Returns a borrowed reference, as CFDictionaryGetValue does: it must not be released and is
// usable only while the dictionary lives. A missing key gives null.
sys::CFTypeRef member(sys::CFDictionaryRef dictionary, sys::CFStringRef key) {
  return sys::CFDictionaryGetValue(dictionary, key);
}
// The type checks here must come before the static_casts below, since Core Foundation container
// calls require an object of their own type.
bool is_dictionary(sys::CFTypeRef value) { return util::is_cf_type(value, sys::CFDictionaryGetTypeID()); }
bool is_array(sys::CFTypeRef value) { return util::is_cf_type(value, sys::CFArrayGetTypeID()); }

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}
// A positive integer window number that fits in signed 32 bits.
std::optional<std::uint32_t> window_number(sys::CFTypeRef value) {
  const auto v = integer_value(value);
  // The empty test comes first because the others dereference `v`. So 0, -1 and 2147483648 all
  // give nullopt, while 2147483647 passes, and the cast to unsigned cannot change the value.
  if (!v || *v < 1 || !fits_i32(*v)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// What an active display can be matched by. An empty `uuid` or a `current_space` of 0 means no
// match by that field.
struct ActiveDisplay {
  DisplayId id = 0;
  std::string uuid;
  SpaceId current_space = 0;
};

std::vector<ActiveDisplay> active_entries(ConnectionId connection, std::span<const DisplayId> active) {
  std::vector<ActiveDisplay> entries;
  for (DisplayId id : active) {
    ActiveDisplay entry{id, {}, 0};
    if (auto uuid = Display::uuid_from_id(id)) {
      entry.uuid = util::text_or_empty(uuid->get());
      entry.current_space = sys::SLSManagedDisplayGetCurrentSpace(connection, uuid->get());
    }
    // A display without a UUID still gets an entry, with both match fields at their defaults. It
    // can match nothing by accident: `parse_display` skips empty UUIDs and accepts only current
    // Space ids of 1 or more.
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool single_tile(sys::CFDictionaryRef space, std::uint32_t window) {
  const auto& k = keys();
  const sys::CFTypeRef manager = member(space, k.tile_layout_manager);
  if (!is_dictionary(manager)) return false;
  const sys::CFTypeRef tiles = member(static_cast<sys::CFDictionaryRef>(manager), k.tile_spaces);
  if (!is_array(tiles) || sys::CFArrayGetCount(static_cast<sys::CFArrayRef>(tiles)) != 1) return false;
  const sys::CFTypeRef tile = sys::CFArrayGetValueAtIndex(static_cast<sys::CFArrayRef>(tiles), 0);
  if (!is_dictionary(tile)) return false;
  const auto tile_dict = static_cast<sys::CFDictionaryRef>(tile);
  // Both ids must name the same window. `window_number` gives nullopt for an absent or unusable
  // value, which never equals `window`, so a missing key yields false.
  return window_number(member(tile_dict, k.fs_wid)) == window &&
         window_number(member(tile_dict, k.tile_window_id)) == window;
}

// Fills only what the entry itself states; `number`, `index`, `display_id` and `active` depend on
// the surrounding list and are set by `complete`.
std::expected<CensusSpace, BridgeError> parse_space(sys::CFTypeRef element) {
  const auto& k = keys();
  if (!is_dictionary(element)) return std::unexpected(query_failed("non-dict space entry"));
  const auto space = static_cast<sys::CFDictionaryRef>(element);
  const auto id = integer_value(member(space, k.id64));
  if (!id || *id < 1) return std::unexpected(query_failed("invalid space id64"));
  const auto type = integer_value(member(space, k.type));
  // The range check lets an unknown type be kept unchanged as `Other` after narrowing to 32 bits.
  if (!type || !fits_i32(*type)) return std::unexpected(query_failed("invalid space type"));
  CensusSpace out;
  out.space_id = static_cast<SpaceId>(*id);
  out.uuid = util::text_or_empty(member(space, k.uuid));
  if (*type == 0) {
    out.kind.value = SpaceKind::Desktop{};
  } else if (*type == 4) {
    SpaceKind::Fullscreen fullscreen;
    // A fullscreen Space without a usable window number is still accepted; it just has no window,
    // and the tile check is skipped.
    fullscreen.window = window_number(member(space, k.fs_wid));
    if (fullscreen.window) fullscreen.single_tile = single_tile(space, *fullscreen.window);
    out.kind.value = fullscreen;
  } else {
    out.kind.value = SpaceKind::Other{static_cast<std::int32_t>(*type)};
  }
  return out;
}

std::expected<CensusDisplay, BridgeError> parse_display(sys::CFTypeRef element,
                                                        const std::vector<ActiveDisplay>& active,
                                                        DisplayId main_display) {
  const auto& k = keys();
  if (!is_dictionary(element)) return std::unexpected(query_failed("non-dict display entry"));
  const auto display = static_cast<sys::CFDictionaryRef>(element);
  auto identifier = util::string_text(member(display, k.display_identifier));
  if (!identifier) return std::unexpected(query_failed("missing Display Identifier"));
  const sys::CFTypeRef current = member(display, k.current_space);
  if (!is_dictionary(current)) return std::unexpected(query_failed("missing Current Space"));
  const auto current_id = integer_value(member(static_cast<sys::CFDictionaryRef>(current), k.id64));
  if (!current_id || *current_id < 1) return std::unexpected(query_failed("missing Current Space id64"));

  CensusDisplay out;
  out.identifier = std::move(*identifier);
  out.current_space = static_cast<SpaceId>(*current_id);
  std::optional<DisplayId> id;
  // Three ways to find the display id, most specific first: equal UUID, then equal current Space,
  // then the main display for the identifier "Main". For example, "Main" with current Space 7
  // resolves to the active display showing Space 7, even if the main display is another one.
  for (const auto& entry : active) {
    if (!entry.uuid.empty() && entry.uuid == out.identifier) {
      id = entry.id;
      break;
    }
  }
  if (!id) {
    for (const auto& entry : active) {
      if (entry.current_space == out.current_space) {
        id = entry.id;
        break;
      }
    }
  }
  if (!id && out.identifier == "Main" && main_display != 0) id = main_display;
  if (!id) return std::unexpected(query_failed(fmt::format("unresolved display identifier '{}'", out.identifier)));
  out.display_id = *id;

  const sys::CFTypeRef spaces = member(display, k.spaces);
  if (!is_array(spaces)) return std::unexpected(query_failed("missing Spaces array"));
  const auto array = static_cast<sys::CFArrayRef>(spaces);
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(array); ++i) {
    auto space = parse_space(sys::CFArrayGetValueAtIndex(array, i));
    if (!space) return std::unexpected(std::move(space.error()));
    out.spaces.push_back(std::move(*space));
  }
  return out;
}

// Both sets are shared by the calls for all displays, so an id repeated on a different display is
// caught too. On error `display` may be half filled, and the caller drops it.
std::expected<void, BridgeError> complete(CensusDisplay& display, std::unordered_set<DisplayId>& display_ids,
                                          std::unordered_set<SpaceId>& space_ids) {
  // Zero is tested before the insert, so it never enters the set.
  if (display.display_id == 0 || !display_ids.insert(display.display_id).second) {
    return std::unexpected(
        query_failed(fmt::format("invalid or duplicate display id {} in SkyLight census", display.display_id)));
  }
  if (display.identifier.empty() || display.spaces.empty()) {
    return std::unexpected(query_failed("display in SkyLight census has empty identifier or zero spaces"));
  }
  std::uint32_t desktops = 0;
  std::size_t index = 0;
  bool any_active = false;
  for (CensusSpace& space : display.spaces) {
    if (!space_ids.insert(space.space_id).second) {
      return std::unexpected(query_failed(fmt::format("duplicate space id {} in SkyLight census", space.space_id)));
    }
    // Desktops are numbered from 1 within their display, while `index` counts every Space from 0.
    // For Desktop, Fullscreen, Desktop the indexes are 0, 1, 2 and the desktops get numbers 1 and
    // 2.
    if (std::holds_alternative<SpaceKind::Desktop>(space.kind.value)) space.number = ++desktops;
    space.index = index++;
    space.display_id = display.display_id;
    space.active = space.space_id == display.current_space;
    any_active = any_active || space.active;
  }
  // Since duplicate Space ids were rejected above, a display that passes has exactly one active
  // Space.
  if (!any_active) {
    return std::unexpected(query_failed(fmt::format("display {} active space {} missing from its Spaces list",
                                                    display.display_id, display.current_space)));
  }
  return {};
}

}  // namespace

// Keeps three outcomes apart: nullopt for an absent flag, a bool for a readable one, and an error
// for a value that is neither boolean nor integer.
std::expected<std::optional<bool>, BridgeError> read_session_flag(sys::CFDictionaryRef session, sys::CFStringRef key) {
  const void* value = nullptr;
  if (!sys::CFDictionaryGetValueIfPresent(session, key, &value) || value == nullptr) return std::nullopt;
  if (auto flag = util::boolean_value(value)) return flag;
  // The condition tests whether a number was found, not its value, so 0 returns false instead of
  // reaching the error.
  if (auto number = integer_value(value)) return *number != 0;
  return std::unexpected(query_failed(fmt::format("unparseable session flag {}", util::text_or_empty(key))));
}

// Asks for the count, then fetches that many ids. An empty result can mean either a failed call or
// no active displays.
std::vector<DisplayId> active_display_ids() {
  std::uint32_t count = 0;
  if (sys::CGGetActiveDisplayList(0, nullptr, &count) != sys::kCGErrorSuccess || count == 0) return {};
  std::vector<DisplayId> ids(count);
  std::uint32_t filled = 0;
  if (sys::CGGetActiveDisplayList(count, ids.data(), &filled) != sys::kCGErrorSuccess) return {};
  // The set of displays can change between the two calls. If 3 were counted and 2 filled, the
  // unused third slot is cut off, so no zero id is passed on.
  ids.resize(std::min<std::size_t>(filled, ids.size()));
  return ids;
}

std::expected<Census, BridgeError> read_skylight_census(ConnectionId connection, std::span<const DisplayId> active) {
  // The Copy call hands over ownership, so `adopt` takes the reference without retaining it. The
  // array must outlive the parsing loop, which works on references borrowed from it.
  const auto array = Retained<sys::CFArrayRef>::adopt(sys::SLSCopyManagedDisplaySpaces(connection));
  if (!array) return std::unexpected(query_failed("SLSCopyManagedDisplaySpaces returned null"));
  const auto entries = active_entries(connection, active);
  const DisplayId main_display = sys::CGMainDisplayID();
  // A malformed answer that is no array at all has no displays.
  const sys::CFIndex count = is_array(array.get()) ? sys::CFArrayGetCount(array.get()) : 0;
  Census census;
  for (sys::CFIndex i = 0; i < count; ++i) {
    auto display = parse_display(sys::CFArrayGetValueAtIndex(array.get(), i), entries, main_display);
    if (!display) return std::unexpected(std::move(display.error()));
    census.push_back(std::move(*display));
  }
  if (census.empty()) return std::unexpected(query_failed("SkyLight census returned zero displays"));
  std::unordered_set<DisplayId> display_ids;
  std::unordered_set<SpaceId> space_ids;
  // Starts only once every display has parsed, so a malformed entry anywhere is reported ahead of
  // a duplicate id.
  for (CensusDisplay& display : census) {
    if (auto done = complete(display, display_ids, space_ids); !done) return std::unexpected(std::move(done.error()));
  }
  return census;
}

}  // namespace lumvik::manager::spaces
