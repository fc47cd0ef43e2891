#include "src/manager/bruteforce.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "log/log.h"
#include "src/config/config.h"
#include "src/manager/window_iterator.h"
#include "src/manager/windows.h"
#include "src/util/retained.h"
#include "sys/accessibility.h"
#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/test_reset.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kBruteforceTarget = "lumvik::manager";
constexpr std::uint32_t kTokenMagic = 0x636f636f;
constexpr std::size_t kTokenSize = 20;
constexpr std::size_t kScanUnits = 2;

// Holds one unit of the gate for the life of a scan, whatever way it ends.
class GateUnit {
 public:
  explicit GateUnit(ScanGate& gate) : gate_(gate) { gate_.take(); }
  GateUnit(const GateUnit&) = delete;
  GateUnit& operator=(const GateUnit&) = delete;
  ~GateUnit() { gate_.give_back(); }

 private:
  ScanGate& gate_;
};

}  // namespace

void write_remote_token(std::uint8_t* token, pid_t pid, std::uint64_t element_id) {
  const std::int32_t pid32 = pid;
  std::memcpy(token, &pid32, sizeof pid32);
  std::memset(token + 4, 0, 4);
  std::memcpy(token + 8, &kTokenMagic, sizeof kTokenMagic);
  std::memcpy(token + 12, &element_id, sizeof element_id);
}

void ScanGate::take() {
  std::unique_lock lock(mutex_);
  if (units_ == 0) {
    ++waiting_;
    lock.unlock();
    changed_.notify_all();
    lock.lock();
    while (units_ == 0) changed_.wait(lock);
    --waiting_;
  }
  --units_;
}

void ScanGate::give_back() {
  {
    std::lock_guard lock(mutex_);
    // A unit taken before a reset comes back to a full gate.
    units_ = std::min(units_ + 1, capacity_);
  }
  changed_.notify_all();
}

void ScanGate::reset() {
  {
    std::lock_guard lock(mutex_);
    units_ = capacity_;
  }
  changed_.notify_all();
}

std::size_t ScanGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool ScanGate::wait_for_waiting(std::size_t count, std::chrono::nanoseconds timeout) const {
  const auto deadline = sys::UptimeClock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (waiting_ < count) {
    if (sys::UptimeClock::now() >= deadline) return false;
    changed_.wait(lock, deadline);
  }
  return true;
}

ScanGate& scan_gate() {
  static ScanGate gate(kScanUnits);
  static const bool registered =
      (sys::register_test_reset("lumvik::manager::scan_gate", [] { scan_gate().reset(); }), true);
  (void)registered;
  return gate;
}

std::vector<std::unique_ptr<WindowApi>> window_brute_force_scan(pid_t pid, std::vector<WindowId> unresolved,
                                                                std::optional<std::string> bundle_id,
                                                                const config::Config& config) {
  logging::debug(kBruteforceTarget, "{} has unresolved window on other desktops, bruteforcing them.", pid);
  // A scan waiting here waits for the scans that hold the gate, whose own state shows them to
  // the clock; a token would hold the clock against their waits for an application's answer.
  const GateUnit unit(scan_gate());
  // The main loop's clock waits for the scan while it runs, except while it waits for the
  // application's answers that make a window: those are waits the clock must run to.
  std::optional<sys::BackgroundWork> token(std::in_place);
  std::vector<std::unique_ptr<WindowApi>> found;

  const auto data = util::Retained<sys::CFMutableDataRef>::adopt(
      sys::CFDataCreateMutable(sys::kCFAllocatorDefault, static_cast<sys::CFIndex>(kTokenSize)));
  if (!data) {
    logging::error(kBruteforceTarget, "error creating mutable data");
    return found;
  }
  sys::CFDataSetLength(data.get(), static_cast<sys::CFIndex>(kTokenSize));
  std::uint8_t* bytes = sys::CFDataGetMutableBytePtr(data.get());
  write_remote_token(bytes, pid, 0);
  const std::uint64_t deadline =
      sys::uptime_nanoseconds() + static_cast<std::uint64_t>(std::chrono::nanoseconds(kScanBudget).count());

  sys::objc::AutoreleasePool pool;
  for (std::uint64_t element_id = 0; element_id < kScanElementLimit && !unresolved.empty(); ++element_id) {
    if (element_id % kScanClockStride == 0 && sys::uptime_nanoseconds() >= deadline) {
      logging::warn(kBruteforceTarget,
                    "{}: giving up the brute-force scan at element {} with {} window(s) unresolved: [{}]", pid,
                    element_id, unresolved.size(), fmt::join(unresolved, ", "));
      break;
    }
    write_remote_token(bytes, pid, element_id);
    const auto element = util::AXUIWrapper::from_ptr(sys::_AXUIElementCreateWithRemoteToken(data.get()));
    if (!element) continue;
    sys::CGWindowID number = 0;
    if (sys::_AXUIElementGetWindow(element->get(), &number) != sys::kAXErrorSuccess) continue;
    const auto id = window_id_from_platform(number);
    const auto match = id ? std::find(unresolved.begin(), unresolved.end(), *id) : unresolved.end();
    if (match == unresolved.end()) continue;
    unresolved.erase(match);
    logging::debug(kBruteforceTarget, "Found window {}", number);
    token.reset();
    auto window = WindowOS::new_with_config(*element, config, bundle_id);
    token.emplace();
    if (window) {
      found.push_back(std::move(*window));
    } else {
      logging::warn(kBruteforceTarget, "{}", window.error());
    }
  }
  return found;
}

}  // namespace lumvik::manager
