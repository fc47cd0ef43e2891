// The Spaces census: the window server's picture of every display's native Spaces, read in
// one piece and checked strictly (complete and consistent, or an error), with the session
// flags and the list of active displays it rests on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "src/errors.h"
#include "src/manager/platform_types.h"
#include "sys/core_foundation.h"

namespace lumvik::manager::spaces {

// What a Space is: an ordinary Desktop (type 0), a native full-screen Space (type 4) with the
// window it shows, or any other type, kept as it is.
struct SpaceKind {
  struct Desktop {
    bool operator==(const Desktop&) const = default;
  };
  struct Fullscreen {
    std::optional<std::uint32_t> window;
    bool single_tile = false;
    bool operator==(const Fullscreen&) const = default;
  };
  struct Other {
    std::int32_t type = 0;
    bool operator==(const Other&) const = default;
  };
  std::variant<Desktop, Fullscreen, Other> value;
  bool operator==(const SpaceKind&) const = default;
};

struct CensusSpace {
  SpaceId space_id = 0;
  // Empty when the window server gives none.
  std::string uuid;
  DisplayId display_id = 0;
  // The 1-based Desktop number among the display's Desktops; none for other kinds.
  std::optional<std::uint32_t> number;
  // Position in the display's list, counting Spaces of every kind.
  std::size_t index = 0;
  SpaceKind kind;
  bool active = false;
  bool operator==(const CensusSpace&) const = default;
};

struct CensusDisplay {
  DisplayId display_id = 0;
  // The window server's "Display Identifier": a UUID text or "Main".
  std::string identifier;
  SpaceId current_space = 0;
  std::vector<CensusSpace> spaces;
  bool operator==(const CensusDisplay&) const = default;
};

using Census = std::vector<CensusDisplay>;

// One flag of the session dictionary: absent without the key, a boolean's value, true for a
// non-zero integer; anything else (a floating-point number included) is the query_failed
// error "unparseable session flag {key}".
std::expected<std::optional<bool>, BridgeError> read_session_flag(sys::CFDictionaryRef session, sys::CFStringRef key);

// The active displays in the system's order; empty when there is none or the system fails.
std::vector<DisplayId> active_display_ids();

// The census of `connection` for the active displays `active` (query_failed errors).
std::expected<Census, BridgeError> read_skylight_census(ConnectionId connection, std::span<const DisplayId> active);

}  // namespace lumvik::manager::spaces
