// The brute-force window scan: windows of an application that sit on other Spaces are
// missing from its accessibility window list; the scan addresses the application's
// accessibility elements one by one through remote tokens and makes a window of every
// element whose number is one of the unresolved ones. At most two scans run at a time in
// the whole process, and a scan gives up after a quarter of a second.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/manager/window_api.h"
#include "sys/threads.h"

namespace lumvik::config {
class Config;
}

namespace lumvik::manager {

// The first element id not tried: ids 0 to 32766 are.
inline constexpr std::uint64_t kScanElementLimit = 32767;
// The clock is read at element ids that are multiples of this.
inline constexpr std::uint64_t kScanClockStride = 256;
inline constexpr std::chrono::milliseconds kScanBudget{250};

// The 20-byte remote token of one element: pid at bytes 0-3, 0x636f636f at 8-11 and the
// element id at 12-19, in the machine's byte order.
using RemoteToken = std::array<std::uint8_t, 20>;
void write_remote_token(std::uint8_t* token, pid_t pid, std::uint64_t element_id);

// The counting gate shared by every scan (two units).
class ScanGate {
 public:
  explicit ScanGate(std::size_t units) : capacity_(units), units_(units) {}
  void take();
  void give_back();
  // Back to every unit free (a test reset).
  void reset();
  // For tests: scans waiting now, and a wait until `count` wait (false once `timeout` of the
  // uptime clock has passed first; a platform wait).
  std::size_t waiting() const;
  bool wait_for_waiting(std::size_t count, std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  // Where scans wait for a unit, and tests for waiting scans.
  mutable sys::WaitPoint changed_;
  const std::size_t capacity_;
  std::size_t units_;
  std::size_t waiting_ = 0;
};

// The process-wide gate of the scans.
ScanGate& scan_gate();

// Finds the windows of `unresolved` among the application's elements; the windows found, in
// the order found. Runs off the main thread.
std::vector<std::unique_ptr<WindowApi>> window_brute_force_scan(pid_t pid, std::vector<WindowId> unresolved,
                                                                std::optional<std::string> bundle_id,
                                                                const config::Config& config);

}  // namespace lumvik::manager
