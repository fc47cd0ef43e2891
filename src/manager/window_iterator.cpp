/*
 * Asks the window server about windows through a chain of short-lived objects: an array of
 * numbers, a query over windows and an iterator advanced row by row. For Spaces, the array of
 * Space ids first yields a window list, and each row must then pass the bit filter and the number
 * check before its id is kept. The corner radius takes the same query steps with a one-window
 * array. Nothing is kept between calls, and Retained handles release the platform objects on every
 * way out.
 */
#include "src/manager/window_iterator.h"

#include <limits>

#include <fmt/format.h>

#include "log/log.h"
#include "src/util/cf.h"
#include "sys/skylight.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kWindowIteratorTarget = "lumvik::manager";
constexpr std::string_view kPath = "lumvik::manager::window_iterator_for_connection";
constexpr std::string_view kClosurePath = "lumvik::manager::window_iterator_for_connection::{{closure}}";

using util::Retained;

constexpr std::uint64_t kShownBit = 0x1;
// Bits 31 and 1 count only together, so the test compares the masked tags with the whole mask;
// tags 0x2 alone do not match.
constexpr std::uint64_t kShownPair = 0x80000002;
constexpr std::uint64_t kAttributeBit1 = 0x2;
constexpr std::uint64_t kTagBit58 = 0x0400000000000000;
// Bits 60, 57 and 56, of which one is enough.
constexpr std::uint64_t kChildTags = 0x1300000000000000;

using OwnedQuery = Retained<sys::SLSWindowQueryRef>;
using OwnedIterator = Retained<sys::SLSWindowIteratorRef>;

}  // namespace

// The range is tested before the cast, so a number above WindowId's maximum is refused instead of
// being changed by the conversion.
std::optional<WindowId> window_id_from_platform(std::uint32_t number) {
  if (number == 0 || number > static_cast<std::uint32_t>(std::numeric_limits<WindowId>::max())) return std::nullopt;
  return static_cast<WindowId>(number);
}

// Tags 0x1 with attributes 0x2 and parent 0 pass as a window of its own. With parent 5 the same
// bits fail, because attributes 0x2 also rule out the child case.
bool passes_window_filter(std::uint64_t tags, std::uint64_t attributes, std::uint32_t parent) {
  const bool shown = (tags & kShownBit) != 0 || (tags & kShownPair) == kShownPair;
  if (!shown) return false;
  const bool own_window = parent == 0 && ((attributes & kAttributeBit1) != 0 || (tags & kTagBit58) != 0);
  // The parent plays no part here: attributes must be exactly 0 or 1, and one child tag must be
  // set.
  const bool child_utility = (attributes == 0 || attributes == 1) && (tags & kChildTags) != 0;
  return own_window || child_utility;
}

Result<std::vector<WindowId>> window_iterator_for_connection(ConnectionId connection, std::span<const SpaceId> spaces,
                                                             std::optional<ConnectionId> owner) {
  std::vector<Retained<sys::CFNumberRef>> numbers;
  numbers.reserve(spaces.size());
  for (SpaceId space : spaces) numbers.push_back(util::make_number(static_cast<std::int64_t>(space)));
  auto space_array = util::create_array(numbers);
  if (!space_array) return std::unexpected(std::move(space_array.error()));

  std::uint64_t set_tags = 0;
  std::uint64_t clear_tags = 0;
  const auto windows = Retained<sys::CFArrayRef>::adopt(sys::SLSCopyWindowsWithOptionsAndTags(
      connection, owner.value_or(0), space_array->get(), 7, &set_tags, &clear_tags));
  if (!windows) {
    return std::unexpected(
        Error::invalid_input(fmt::format("{}: nullptr returned from SLSCopyWindowsWithOptionsAndTags.", kPath)));
  }
  const sys::CFIndex count = sys::CFArrayGetCount(windows.get());
  // An empty list ends as not_found, apart from the invalid_input of a null answer. If windows
  // exist but the filter drops them all, the result is a successful empty vector.
  if (count == 0) return std::unexpected(Error::not_found(fmt::format("{}: zero windows returned", kPath)));

  auto query =
      OwnedQuery::adopt(sys::SLSWindowQueryWindows(connection, windows.get(), static_cast<std::int32_t>(count)));
  if (!query) {
    return std::unexpected(
        Error::invalid_input(fmt::format("{}: nullptr returned from SLSWindowQueryWindows.", kClosurePath)));
  }
  auto iterator = OwnedIterator::adopt(sys::SLSWindowQueryResultCopyWindows(query.get()));
  if (!iterator) {
    return std::unexpected(
        Error::invalid_input(fmt::format("{}: nullptr returned from SLSWindowQueryResultCopyWindows.", kClosurePath)));
  }
  // The iterator holds its own reference, so the query can be released before the walk.
  query = OwnedQuery();

  const bool trace = logging::enabled(logging::Level::trace, kWindowIteratorTarget);
  std::vector<WindowId> kept;
  // The iterator has to be advanced before the first row can be read, so the advance is the loop
  // condition.
  while (sys::SLSWindowIteratorAdvance(iterator.get())) {
    const std::uint64_t tags = sys::SLSWindowIteratorGetTags(iterator.get());
    const std::uint64_t attributes = sys::SLSWindowIteratorGetAttributes(iterator.get());
    const sys::CGWindowID parent = sys::SLSWindowIteratorGetParentID(iterator.get());
    const sys::CGWindowID number = sys::SLSWindowIteratorGetWindowID(iterator.get());
    if (trace) {
      logging::trace(kWindowIteratorTarget, "id: {} parent: {} tags: 0x{:x} attributes: 0x{:x}", number, parent, tags,
                     attributes);
    }
    if (!passes_window_filter(tags, attributes, parent)) continue;
    if (auto id = window_id_from_platform(number)) kept.push_back(*id);
  }
  return kept;
}

std::optional<double> window_corner_radius(WindowId window) {
  const sys::CGSConnectionID connection = sys::SLSMainConnectionID();
  const auto number = util::make_number(static_cast<std::int32_t>(window));
  const Retained<sys::CFNumberRef> numbers[] = {number};
  auto array = util::create_array(numbers);
  if (!array) return std::nullopt;
  auto query = OwnedQuery::adopt(sys::SLSWindowQueryWindows(connection, array->get(), 1));
  if (!query) return std::nullopt;
  auto iterator = OwnedIterator::adopt(sys::SLSWindowQueryResultCopyWindows(query.get()));
  if (!iterator || !sys::SLSWindowIteratorAdvance(iterator.get())) return std::nullopt;
  // Looked up by name at run time, so a system without this function gives no radius.
  const auto radii_of =
      reinterpret_cast<sys::SLSWindowIteratorGetCornerRadiiFn>(sys::dynamic_symbol("SLSWindowIteratorGetCornerRadii"));
  if (radii_of == nullptr) return std::nullopt;
  const auto radii = Retained<sys::CFArrayRef>::adopt(radii_of(iterator.get()));
  if (!radii || !util::is_cf_type(radii.get(), sys::CFArrayGetTypeID()) || sys::CFArrayGetCount(radii.get()) < 1) {
    return std::nullopt;
  }
  const sys::CFTypeRef first = sys::CFArrayGetValueAtIndex(radii.get(), 0);
  if (!util::is_cf_type(first, sys::CFNumberGetTypeID())) return std::nullopt;
  // The radius is read as an integer and then widened, so the result is a whole number: a list of
  // 10 and 12 gives 10.0.
  std::int64_t radius = 0;
  sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(first), sys::kCFNumberSInt64Type, &radius);
  return static_cast<double>(radius);
}

}  // namespace lumvik::manager
