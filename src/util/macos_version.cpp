/*
 * Reads the system's major version and caches it in an atomic for the process. Once the cache is
 * filled, callers take only the atomic load; the mutex serves the first fill.
 */
#include "src/util/macos_version.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "sys/foundation.h"
#include "sys/test_reset.h"

namespace lumvik::util {

namespace {

// The cached major version; kUnread until it is first read.
constexpr std::int64_t kUnread = -1;
std::atomic<std::int64_t> g_major{kUnread};
std::mutex g_fill;

}  // namespace

std::uint32_t query_macos_major_version() {
  const sys::NSOperatingSystemVersion version =
      sys::NSProcessInfo_operatingSystemVersion(sys::NSProcessInfo_processInfo());
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The clamp also keeps the result apart from kUnread: a negative version becomes 0, never -1, so
  // a cached value cannot look unread.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(version.majorVersion, 0, kMax));
}

std::uint32_t macos_major_version() {
  static const bool registered = [] {
    sys::register_test_reset("lumvik::util::macos_major_version", [] { g_major.store(kUnread); });
    return true;
  }();
  (void)registered;
  std::int64_t major = g_major.load(std::memory_order_acquire);
  if (major == kUnread) {
    std::lock_guard lock(g_fill);
    // Another thread may have filled the cache while this one waited for the lock.
    major = g_major.load(std::memory_order_acquire);
    if (major == kUnread) {
      major = query_macos_major_version();
      g_major.store(major, std::memory_order_release);
    }
  }
  return static_cast<std::uint32_t>(major);
}

}  // namespace lumvik::util
