// The enhanced user-interface guard: while windows of an application move or resize, its
// "AXEnhancedUserInterface" attribute is switched off, and it is switched back on 250 ms
// after the last move of a burst.
//
// One shared record per process lives in a process-wide registry keyed by process id; every
// window of the process holds the same record. The run-loop pump bounds its wait by the
// earliest pending switch-back, a system runs the due ones, and the exit clean-up forces all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "src/errors.h"
#include "src/geometry.h"
#include "src/util/ax_ui_wrapper.h"
#include "src/util/platform_mutex.h"

namespace lumvik {
class DebugWriter;
}

namespace lumvik::manager {

class WindowOS;

// After finding the attribute off, the guard does not look again for this long.
inline constexpr std::chrono::seconds kEnhancedUiLookAgain{5};
// The switch-back waits this long after the last release.
inline constexpr std::chrono::milliseconds kEnhancedUiRestoreDelay{250};

// Switching the attribute back on for one application: the application element (retained),
// the process id and the window whose move scheduled it.
struct RestoreAction {
  util::AXUIWrapper app;
  pid_t pid = 0;
  WindowId window = 0;

  Result<void> run() const;
};

struct DeferredRestore {
  std::uint64_t due_ns = 0;  // on the uptime clock
  RestoreAction action;
};

// The per-process record. Every field is guarded by `mutex`, which is also held across the
// accessibility write and read-back of switching the attribute off and back on: threads that
// wait for it wait as the platform layer sees waits.
struct EnhancedUiState {
  util::PlatformMutex mutex;
  std::size_t active_operations = 0;
  // The application answered that it has no such attribute; never reset.
  bool unsupported = false;
  // The attribute was found off; until then the guard does not look again (uptime ns).
  std::optional<std::uint64_t> off_until;
  // Switched off by the guard and not yet switched back on successfully.
  bool restore_pending = false;
  std::optional<DeferredRestore> deferred_restore;
};

// "EnhancedUiState { active_operations: 0, unsupported: false, ... }" (the caller holds the lock).
void write_debug(DebugWriter& w, const EnhancedUiState& state);

// What reading the attribute found.
enum class EnhancedUiRead : std::uint8_t { Enabled, Disabled, Unsupported };

// A held guard of one process; releasing it (dropping it) ends one move or resize.
class EnhancedUiGuard {
 public:
  // A guard when the attribute had to be (or already is) switched off by the guard; none when
  // it is off anyway, unsupported (the window is then marked), or cannot be read.
  static std::optional<EnhancedUiGuard> acquire(WindowOS& window);

  EnhancedUiGuard(EnhancedUiGuard&& other) noexcept = default;
  EnhancedUiGuard& operator=(EnhancedUiGuard&&) = delete;
  EnhancedUiGuard(const EnhancedUiGuard&) = delete;
  EnhancedUiGuard& operator=(const EnhancedUiGuard&) = delete;
  ~EnhancedUiGuard();

 private:
  EnhancedUiGuard(std::shared_ptr<EnhancedUiState> state, RestoreAction action)
      : state_(std::move(state)), action_(std::move(action)) {}

  std::shared_ptr<EnhancedUiState> state_;
  std::optional<RestoreAction> action_;
};

// Writes the attribute; an error that the read-back contradicts counts as success.
Result<void> set_enhanced_ui(const util::AXUIWrapper& app, bool requested, pid_t pid, WindowId window);
Result<EnhancedUiRead> read_enhanced_ui(const util::AXUIWrapper& app);

// Runs the deferred switch-backs that are due (all pending ones when `force`).
void restore_enhanced_ui(bool force);

// ---- the registry ----------------------------------------------------------------------

// The process's record, made on first use.
std::shared_ptr<EnhancedUiState> enhanced_ui_record(pid_t pid);
// Drops the registry's handle to a process's record (the process is gone); windows that still
// hold it keep it alive.
void forget_enhanced_ui_process(pid_t pid);
// Whether some scheduled switch-back is due now (records busy right now are skipped).
bool enhanced_ui_restoration_due();
// The wait bound of the run-loop pump: whole milliseconds until the earliest scheduled
// switch-back, at least 1 (also when it is past due); none when nothing is scheduled. Busy
// records are skipped.
std::optional<std::uint32_t> enhanced_ui_restoration_wait_ms();

}  // namespace lumvik::manager
