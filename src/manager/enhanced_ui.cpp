/*
 * Keeps an application's AXEnhancedUserInterface attribute switched off while at least one guard
 * is held, and switches it back on some time after the last one is released. Acquiring a guard
 * consults the per-process record first and asks the application only when the record gives no
 * answer. The last release writes nothing: it leaves a deferred restore in the record, which
 * restore_enhanced_ui runs once it is due, or which a new guard cancels. Code that holds the
 * registry lock only ever tries a record's lock, so a slow application cannot block access to the
 * records of the others.
 */
#include "src/manager/enhanced_ui.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "src/manager/windows.h"
#include "src/types/debug_text.h"
#include "sys/clock.h"
#include "sys/test_reset.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kEnhancedUiTarget = "lumvik::manager::windows";

// The header's durations as plain nanoseconds, so that they add directly to now_ns(): 5 s becomes
// 5,000,000,000 and 250 ms becomes 250,000,000.
constexpr std::uint64_t kLookAgainNs = std::chrono::nanoseconds(kEnhancedUiLookAgain).count();
constexpr std::uint64_t kRestoreDelayNs = std::chrono::nanoseconds(kEnhancedUiRestoreDelay).count();
constexpr std::uint64_t kNsPerMs = 1'000'000;

std::uint64_t now_ns() { return sys::uptime_nanoseconds(); }

std::string_view read_name(EnhancedUiRead read) {
  switch (read) {
    case EnhancedUiRead::Enabled:
      return "Enabled";
    case EnhancedUiRead::Disabled:
      return "Disabled";
    case EnhancedUiRead::Unsupported:
      return "Unsupported";
  }
  return "Unsupported";
}

// How an attempt to acquire ended. Held has counted one operation that the guard's destructor must
// take back; Off and Unsupported leave the count alone and yield no guard.
enum class Acquired : std::uint8_t { Held, Off, Unsupported };

std::string_view acquired_name(Acquired a) {
  switch (a) {
    case Acquired::Held:
      return "Held";
    case Acquired::Off:
      return "Off";
    case Acquired::Unsupported:
      return "Unsupported";
  }
  return "Unsupported";
}

// The process-wide registry of per-process records.
struct Registry {
  // Guards the map only; the fields of a record are guarded by that record's own mutex.
  std::mutex mutex;
  std::map<pid_t, std::shared_ptr<EnhancedUiState>> records;
};

// Declared ahead because clear_registry and registry refer to each other.
Registry& registry();

// Forgets every record (a test reset); windows that hold one keep it.
void clear_registry() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.records.clear();
}

Registry& registry() {
  static Registry r;
  // A function-local static, so the reset hook is registered once, on first use of the registry;
  // the comma expression gives the call the bool value that the static needs.
  static const bool registered =
      (sys::register_test_reset("lumvik::manager::enhanced_ui_registry", clear_registry), true);
  (void)registered;
  return r;
}

// The scheduled due instants of the records that are free right now.
std::vector<std::uint64_t> scheduled_due_instants() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::uint64_t> due;
  for (const auto& [pid, record] : r.records) {
    // Only tried, because a record's lock is held across accessibility calls: waiting here would
    // keep the whole registry locked until that application answers.
    std::unique_lock record_lock(record->mutex, std::try_to_lock);
    if (record_lock && record->deferred_restore) due.push_back(record->deferred_restore->due_ns);
  }
  return due;
}

// Switches the attribute off for a guard that is being acquired (the record's lock held).
void switch_off(EnhancedUiState& state, const util::AXUIWrapper& app, pid_t pid, WindowId window) {
  // Set before the write and kept when it fails, because a failed read-back leaves the attribute's
  // real state unknown; the duty to switch it back on must survive that.
  state.restore_pending = true;
  if (auto done = set_enhanced_ui(app, false, pid, window); !done) {
    logging::at(logging::Level::warn, kEnhancedUiTarget)
        .field("pid", pid)
        .message("error disabling enhanced UI; retaining restoration guard: {}", done.error());
  }
  // Counts as held after a failed write too, so the release schedules a switch-back in either
  // case.
  state.active_operations = 1;
}

}  // namespace

Result<void> RestoreAction::run() const { return set_enhanced_ui(app, true, pid, window); }

void write_debug(DebugWriter& w, const EnhancedUiState& state) {
  const std::optional<std::uint64_t> due =
      state.deferred_restore ? std::optional<std::uint64_t>(state.deferred_restore->due_ns) : std::nullopt;
  auto record = w.record("EnhancedUiState");
  record.field("active_operations", static_cast<std::uint64_t>(state.active_operations))
      .field("off_until", state.off_until)
      .field("deferred_restore", due)
      .field("unsupported", state.unsupported)
      .field("restore_pending", state.restore_pending);
  record.finish();
}

Result<EnhancedUiRead> read_enhanced_ui(const util::AXUIWrapper& app) {
  sys::CFTypeRef value = nullptr;
  const sys::AXError error =
      sys::AXUIElementCopyAttributeValue(app.get(), sys::kAXEnhancedUserInterfaceAttribute, &value);
  // The copy call hands over a reference, so it is adopted before the first return and released on
  // every path.
  const auto owned = util::Retained<sys::CFTypeRef>::adopt(value);
  if (error == sys::kAXErrorNoValue) return EnhancedUiRead::Disabled;
  if (error == sys::kAXErrorAttributeUnsupported) return EnhancedUiRead::Unsupported;
  if (error != sys::kAXErrorSuccess) return std::unexpected(Error::macos("read AXEnhancedUserInterface", error));
  if (!owned) {
    return std::unexpected(Error::invalid_input("nullptr while getting attribute AXEnhancedUserInterface."));
  }
  // The type is checked before the cast; a value that is not a boolean counts as off.
  const bool on = sys::CFGetTypeID(owned.get()) == sys::CFBooleanGetTypeID() &&
                  sys::CFBooleanGetValue(static_cast<sys::CFBooleanRef>(owned.get()));
  return on ? EnhancedUiRead::Enabled : EnhancedUiRead::Disabled;
}

Result<void> set_enhanced_ui(const util::AXUIWrapper& app, bool requested, pid_t pid, WindowId window) {
  const sys::AXError error = sys::AXUIElementSetAttributeValue(app.get(), sys::kAXEnhancedUserInterfaceAttribute,
                                                               requested ? sys::kCFBooleanTrue : sys::kCFBooleanFalse);
  logging::at(logging::Level::trace, kEnhancedUiTarget)
      .field("pid", pid)
      .field("window_id", window)
      .field("requested", requested)
      .field("ax_error", error)
      .message("AXEnhancedUserInterface write");
  if (error == sys::kAXErrorSuccess) return {};
  Error failure = Error::macos("set AXEnhancedUserInterface", error);
  const auto read = read_enhanced_ui(app);
  // Disabled and Unsupported both read as not observed. After a reported error, either one
  // therefore confirms a request to switch off, while only Enabled confirms a request to switch
  // on.
  const bool observed = read && *read == EnhancedUiRead::Enabled;
  // A failed read-back also leaves observed false, so without testing read it would pass for a
  // successful switch-off.
  const bool changed = read && observed == requested;
  auto record = logging::at(changed ? logging::Level::debug : logging::Level::warn, kEnhancedUiTarget);
  record.field("pid", pid)
      .field("window_id", window)
      .field("requested", requested)
      .field("ax_error", error)
      .field("observed", observed);
  if (changed) {
    record.message("AXEnhancedUserInterface changed despite reported error");
    return {};
  }
  record.message("AXEnhancedUserInterface write failed verification");
  return std::unexpected(std::move(failure));
}

// The branches run from what the record already knows to what only the application can tell, and
// their order matters: a running operation or a scheduled restore means that the guard itself
// switched the attribute off, so reading it then would say nothing about the application's own
// setting.
std::optional<EnhancedUiGuard> EnhancedUiGuard::acquire(WindowOS& window) {
  if (window.enhanced_ui_absent()) return std::nullopt;
  const auto pid = window.pid();
  if (!pid) return std::nullopt;
  const auto state = window.enhanced_ui_state();
  const auto app = window.app_reference();
  if (!state || !app) return std::nullopt;
  const WindowId id = window.id();

  // Held from the decision through the write: a second thread moving a window of the same process
  // waits here and then only raises the count, instead of reading a half-changed state.
  std::unique_lock lock(state->mutex);
  const std::uint64_t now = now_ns();
  Acquired outcome = Acquired::Held;
  if (state->unsupported) {
    outcome = Acquired::Unsupported;
  } else if (state->active_operations > 0) {
    ++state->active_operations;
  } else if (state->deferred_restore) {
    // The attribute is still off: cancel the switch-back.
    state->deferred_restore.reset();
    // restore_pending is still set from the earlier switch-off, so nothing needs to be written.
    state->active_operations = 1;
  } else if (state->off_until && now < *state->off_until) {
    outcome = Acquired::Off;
  } else if (state->restore_pending) {
    // Reached when an earlier switch-back failed: its deferred restore is used up but
    // restore_pending is still set. A read could find the attribute off because of the guard
    // itself and end without a guard, leaving nothing scheduled to switch it back on.
    switch_off(*state, *app, *pid, id);
  } else {
    const auto read = read_enhanced_ui(*app);
    if (!read) {
      logging::at(logging::Level::warn, kEnhancedUiTarget)
          .field("pid", *pid)
          .field("window_id", id)
          .message("error reading enhanced UI: {}", read.error());
      // Nothing was recorded, so the next attempt reads again.
      return std::nullopt;
    }
    logging::at(logging::Level::debug, kEnhancedUiTarget)
        .field("pid", *pid)
        .field("window_id", id)
        .field("flag", read_name(*read))
        .message("read AXEnhancedUserInterface");
    switch (*read) {
      case EnhancedUiRead::Enabled:
        state->off_until.reset();
        switch_off(*state, *app, *pid, id);
        break;
      case EnhancedUiRead::Disabled:
        // Found off at uptime 10 s, this becomes 15 s: an attempt at 12 s ends without a read, one
        // at 15 s reads again.
        state->off_until = now + kLookAgainNs;
        outcome = Acquired::Off;
        break;
      case EnhancedUiRead::Unsupported:
        // Stored in the shared record, so other windows of the process skip the read as well.
        state->unsupported = true;
        outcome = Acquired::Unsupported;
        break;
    }
  }
  logging::at(logging::Level::trace, kEnhancedUiTarget)
      .field("pid", *pid)
      .field("acquired", acquired_name(outcome))
      .field("active_operations", state->active_operations)
      .field("unsupported", state->unsupported)
      .field("restore_pending", state->restore_pending)
      .message("acquired enhanced UI guard");
  lock.unlock();

  switch (outcome) {
    case Acquired::Held:
      return EnhancedUiGuard(state, RestoreAction{*app, *pid, id});
    case Acquired::Off:
      return std::nullopt;
    case Acquired::Unsupported:
      logging::at(logging::Level::debug, kEnhancedUiTarget)
          .field("pid", *pid)
          .field("window_id", id)
          .message("attribute unsupported; skipping enhanced UI workaround");
      window.mark_enhanced_ui_absent();
      return std::nullopt;
  }
  return std::nullopt;
}

EnhancedUiGuard::~EnhancedUiGuard() {
  // A moved-from guard has an empty state_, while its action_ stays engaged because moving an
  // optional does not reset it. This test keeps one operation from being counted down twice.
  if (!state_ || !action_) return;
  // Copied because action_ is reset before the log line.
  const pid_t pid = action_->pid;
  std::lock_guard lock(state_->mutex);
  const std::uint64_t now = now_ns();
  // The count is unsigned, so a decrement at 0 would wrap to a huge value.
  if (state_->active_operations > 0) --state_->active_operations;
  // Only the last of overlapping guards schedules: with two held, the first release goes from 2 to
  // 1 and changes nothing more, the second reaches 0 and sets the due time 250 ms ahead.
  if (state_->active_operations == 0) {
    // Replaces (and so drops unrun) a switch-back scheduled before.
    state_->deferred_restore = DeferredRestore{now + kRestoreDelayNs, std::move(*action_)};
  }
  action_.reset();
  logging::at(logging::Level::trace, kEnhancedUiTarget)
      .field("pid", pid)
      .field("active_operations", state_->active_operations)
      .field("restore_pending", state_->restore_pending)
      .message("released enhanced UI guard");
}

// Works in two passes: the first picks candidates under the registry lock, the second runs them
// under each record's own lock, so that no accessibility write happens while the registry is
// locked. The shared pointers keep a collected record alive even if its process is forgotten in
// between.
void restore_enhanced_ui(bool force) {
  const std::uint64_t now = now_ns();
  std::vector<std::shared_ptr<EnhancedUiState>> collected;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [pid, record] : r.records) {
      if (force) {
        collected.push_back(record);
        continue;
      }
      std::unique_lock record_lock(record->mutex, std::try_to_lock);
      // A busy record is looked at after the registry lock is let go.
      if (!record_lock || (record->deferred_restore && now >= record->deferred_restore->due_ns)) {
        collected.push_back(record);
      }
    }
  }
  for (const auto& record : collected) {
    std::lock_guard lock(record->mutex);
    // Checked again because the record was unlocked between the passes: a new guard may have
    // cancelled the restore, or a later release may have set a new due time. Force overrides the
    // due time only; a record without a scheduled restore is skipped.
    if (!record->deferred_restore || (!force && now < record->deferred_restore->due_ns)) continue;
    // Taken out before the write, so each scheduled restore is tried once. If it fails,
    // restore_pending stays set and the next guard switches off without reading first.
    const RestoreAction action = std::move(record->deferred_restore->action);
    record->deferred_restore.reset();
    const auto done = action.run();
    if (done) record->restore_pending = false;
    logging::at(logging::Level::trace, kEnhancedUiTarget)
        .field("pid", action.pid)
        .field("restore_pending", record->restore_pending)
        .message("ran deferred enhanced UI restoration");
    if (!done) {
      logging::at(logging::Level::warn, kEnhancedUiTarget)
          .field("pid", action.pid)
          .message("error restoring enhanced UI: {}", done.error());
    }
  }
}

std::shared_ptr<EnhancedUiState> enhanced_ui_record(pid_t pid) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A new process id inserts an empty pointer, which is filled under the same lock, so concurrent
  // callers share one record.
  auto& record = r.records[pid];
  if (!record) record = std::make_shared<EnhancedUiState>();
  return record;
}

void forget_enhanced_ui_process(pid_t pid) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.records.erase(pid);
}

bool enhanced_ui_restoration_due() {
  const std::uint64_t now = now_ns();
  const auto due = scheduled_due_instants();
  return std::any_of(due.begin(), due.end(), [&](std::uint64_t d) { return now >= d; });
}

std::optional<std::uint32_t> enhanced_ui_restoration_wait_ms() {
  const auto due = scheduled_due_instants();
  if (due.empty()) return std::nullopt;
  const std::uint64_t now = now_ns();
  const std::uint64_t earliest = *std::min_element(due.begin(), due.end());
  // Rounds down: 1,700,000 ns left gives 1, and 400,000 ns gives 0, which the clamp below raises
  // to 1. The comparison keeps the unsigned subtraction from wrapping when the instant has passed,
  // and the upper clamp keeps the narrowing cast from cutting off bits.
  const std::uint64_t whole_ms = earliest > now ? (earliest - now) / kNsPerMs : 0;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(whole_ms, 1, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace lumvik::manager
