// Core Foundation run loops.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/run_loop.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Backs the run loop calls with one shared main loop and one loop object for each other thread
// that asks. Only the main loop does work: adding or removing a source, stopping and waking have
// no effect on another loop, and a run off the main thread reports finished without delivering
// anything. Sources and the stop and wake flags live in the shared model under its mutex. Stop and
// wake set a flag and notify, and the pass loop in CFRunLoopRunInMode acts on it.
RunLoopObject* main_loop() {
  static RunLoopObject* loop = [] {
    auto* l = create<RunLoopObject>(true);
    make_immortal(l);
    return l;
  }();
  return loop;
}

RunLoopObject* thread_loop() {
  thread_local RunLoopObject* loop = [] {
    auto* l = create<RunLoopObject>(false);
    make_immortal(l);
    return l;
  }();
  return loop;
}

std::string mode_name(CFStringRef mode) { return string_or_empty(mode); }

}  // namespace

std::uint64_t deadline_after(double seconds) {
  const std::uint64_t now = now_ns();
  if (!(seconds > 0)) return now;  // NaN and negative waits do not wait
  const double ns = seconds * 1e9;
  // Tested before the cast, since converting a double beyond the integer's range is undefined and
  // the sum could wrap. An infinite wait ends here too.
  if (ns >= static_cast<double>(std::numeric_limits<std::uint64_t>::max() - now)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return now + static_cast<std::uint64_t>(ns);
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

const CFRunLoopMode kCFRunLoopDefaultMode = constant_string("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = constant_string("kCFRunLoopCommonModes");

CFTypeID CFRunLoopGetTypeID() { return static_cast<CFTypeID>(Kind::run_loop) + 1; }
CFTypeID CFRunLoopSourceGetTypeID() { return static_cast<CFTypeID>(Kind::run_loop_source) + 1; }

CFRunLoopRef CFRunLoopGetMain() { return ref_of<CFRunLoopRef>(main_loop()); }
CFRunLoopRef CFRunLoopGetCurrent() { return ref_of<CFRunLoopRef>(is_main_thread() ? main_loop() : thread_loop()); }

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  auto* l = as<RunLoopObject>(loop);
  auto* s = as<RunLoopSourceObject>(source);
  journal_record("CFRunLoopAddSource", fmt::format("main={} mode={}", l != nullptr && l->is_main, mode_name(mode)), "");
  // The journal entry is written before this test, so ignored calls are recorded as well.
  if (l == nullptr || s == nullptr || !l->is_main) return;
  ensure_initialized();
  Model& m = model();
  Lock lock(m.mutex);
  source_add(m, *s, mode_name(mode));
  check_active_taps(m);
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  auto* l = as<RunLoopObject>(loop);
  auto* s = as<RunLoopSourceObject>(source);
  journal_record("CFRunLoopRemoveSource", fmt::format("mode={}", mode_name(mode)), "");
  if (l == nullptr || s == nullptr || !l->is_main) return;
  Model& m = model();
  Lock lock(m.mutex);
  source_remove(m, *s, mode_name(mode));
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  auto* l = as<RunLoopObject>(loop);
  auto* s = as<RunLoopSourceObject>(source);
  if (l == nullptr || s == nullptr || !l->is_main) return false;
  Model& m = model();
  Lock lock(m.mutex);
  // The mode is matched by its exact name; the common modes are not expanded here.
  return s->valid && s->modes.contains(mode_name(mode));
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
  journal_record("CFRunLoopSourceInvalidate", "", "");
  auto* s = as<RunLoopSourceObject>(source);
  if (s == nullptr) return;
  Model& m = model();
  Lock lock(m.mutex);
  source_invalidate(m, *s);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
  auto* s = as<RunLoopSourceObject>(source);
  if (s == nullptr) return false;
  Model& m = model();
  Lock lock(m.mutex);
  return s->valid;
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean return_after_source_handled) {
  ensure_initialized();
  const std::string name = mode_name(mode);
  if (!is_main_thread()) {
    journal_record("CFRunLoopRunInMode", fmt::format("mode={} seconds={}", name, seconds), "finished");
    return kCFRunLoopRunFinished;
  }
  display_pass();
  Model& m = model();
  Lock lock(m.mutex);
  const std::uint64_t deadline = deadline_after(seconds);
  // Releases the lock before journaling, so the caller must return straight after it and not touch
  // the model again.
  auto finish = [&](CFRunLoopRunResult r) {
    lock.unlock();
    journal_record("CFRunLoopRunInMode", fmt::format("mode={} seconds={}", name, seconds),
                   fmt::format("{}", static_cast<int>(r)));
    return r;
  };
  for (;;) {
    run_due_timers(m);
    // The flag is consumed here, so a stop requested before the run began ends this run on its
    // first pass.
    if (m.stop_requested) {
      m.stop_requested = false;
      return finish(kCFRunLoopRunStopped);
    }
    // Cleared before the deliveries, not after, so a wake requested while they run is still set
    // when the wait begins.
    m.wake_requested = false;
    const std::size_t ran = run_deliveries(lock, name, return_after_source_handled);
    if (ran > 0 && return_after_source_handled) return finish(kCFRunLoopRunHandledSource);
    // Common-mode sources count only for the default mode. With none in the default mode and one
    // in the common modes, a default run sees 1 and keeps going, while a run in a custom mode sees
    // 0.
    const int sources =
        m.mode_sources[name] + (name == "kCFRunLoopDefaultMode" ? m.mode_sources["kCFRunLoopCommonModes"] : 0);
    if (sources <= 0 && !deliverable_pending(m, name)) return finish(kCFRunLoopRunFinished);
    // Tested after a full pass, so a wait of 0 seconds still runs due timers and deliveries once.
    if (now_ns() >= deadline) return finish(kCFRunLoopRunTimedOut);
    wait_for_work(lock, deadline, name, false);
  }
}

void CFRunLoopStop(CFRunLoopRef loop) {
  auto* l = as<RunLoopObject>(loop);
  if (l == nullptr || !l->is_main) return;
  Model& m = model();
  Lock lock(m.mutex);
  m.stop_requested = true;
  notify_work(m);
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
  auto* l = as<RunLoopObject>(loop);
  if (l == nullptr || !l->is_main) return;
  Model& m = model();
  Lock lock(m.mutex);
  m.wake_requested = true;
  notify_work(m);
}

}  // namespace sys
