// Window-server window queries: the windows of Spaces that pass the window filter, and the
// corner radius of one window.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "src/errors.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"

namespace lumvik::manager {

// The windows of `spaces` (only `owner`'s when given) that the window server shows and that
// are windows of their own or child utility windows, front to back. A number that is 0 or
// does not fit a WindowId is left out.
Result<std::vector<WindowId>> window_iterator_for_connection(ConnectionId connection, std::span<const SpaceId> spaces,
                                                             std::optional<ConnectionId> owner);

// Whether the window filter keeps a window with these tags, attributes and parent.
bool passes_window_filter(std::uint64_t tags, std::uint64_t attributes, std::uint32_t parent);

// The window's first corner radius; none on every failure.
std::optional<double> window_corner_radius(WindowId window);

// The platform's window number as a WindowId; none for 0 or a number that does not fit.
std::optional<WindowId> window_id_from_platform(std::uint32_t number);

}  // namespace lumvik::manager
