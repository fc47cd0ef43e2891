// The call journal and fault injection.
#include "journal.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Keeps a log of simulated system calls and lets a test hold chosen calls or make them fail. Log,
// faults and gates are three process-wide stores, each behind its own mutex. A simulated call asks
// match_fault, or check_fault on top of it, which first waits at matching gates and then looks for
// a fault. Logging is a separate step, made through journal_record.
constexpr std::size_t kJournalLimit = 1 << 16;

struct Journal {
  std::mutex mutex;
  std::deque<Call> calls;
};
Journal& the_journal() {
  static auto* j = new Journal();  // outlives every thread that records
  return *j;
}

struct FaultEntry {
  Fault fault;
  // Matching calls since the fault was injected, the current one included; match_fault compares it
  // with nth.
  std::uint32_t matches = 0;
};
struct Faults {
  std::mutex mutex;
  std::vector<FaultEntry> entries;
};
Faults& the_faults() {
  static auto* f = new Faults();
  return *f;
}

struct GateEntry {
  Gate gate;
  // Only goes up: calls that stopped here stay counted until the gate itself is erased.
  std::size_t waiting = 0;
};
struct Gates {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GateEntry> entries;
};
Gates& the_gates() {
  static auto* g = new Gates();
  return *g;
}

// A pid or detail the gate leaves unset matches anything. A gate set to pid 7 holds a call for pid
// 7, but not one whose target has no pid.
bool gate_matches(const Gate& gate, std::string_view call, const FaultTarget& target) {
  if (gate.call != call) return false;
  if (gate.pid && (!target.pid || *gate.pid != *target.pid)) return false;
  return !gate.detail || *gate.detail == target.detail;
}

// Waits while a gate holds this call.
void pass_gates(std::string_view call, const FaultTarget& target) {
  auto& g = the_gates();
  std::unique_lock lock(g.mutex);
  if (g.entries.empty()) return;
  // Searched afresh at each wake-up, because entries can move or be erased while the wait has
  // given up the mutex. The pointer found below is used only before that wait.
  auto held = [&]() -> GateEntry* {
    for (auto& entry : g.entries) {
      if (gate_matches(entry.gate, call, target)) return &entry;
    }
    return nullptr;
  };
  GateEntry* entry = held();
  if (entry == nullptr) return;
  ++entry->waiting;
  g.changed.notify_all();
  g.changed.wait(lock, [&] { return held() == nullptr; });
  // The gate is gone; the count went with it.
}

}  // namespace

void hold_calls(Gate gate) {
  auto& g = the_gates();
  std::lock_guard lock(g.mutex);
  g.entries.push_back({std::move(gate), 0});
}

std::size_t held_calls(std::string_view call) {
  auto& g = the_gates();
  std::lock_guard lock(g.mutex);
  std::size_t n = 0;
  for (const auto& entry : g.entries) {
    if (entry.gate.call == call) n += entry.waiting;
  }
  return n;
}

// The timeout runs in real time, not on the simulator's clock. Returns false if it passes with
// fewer than count calls held; a count of 0 returns true at once.
bool wait_for_held_calls(std::string_view call, std::size_t count, std::chrono::milliseconds real_timeout) {
  auto& g = the_gates();
  std::unique_lock lock(g.mutex);
  return g.changed.wait_for(lock, real_timeout, [&] {
    std::size_t n = 0;
    for (const auto& entry : g.entries) {
      if (entry.gate.call == call) n += entry.waiting;
    }
    return n >= count;
  });
}

void release_calls(std::string_view call) {
  auto& g = the_gates();
  std::lock_guard lock(g.mutex);
  std::erase_if(g.entries, [&](const GateEntry& entry) { return entry.gate.call == call; });
  g.changed.notify_all();
}

void release_all_gates() {
  auto& g = the_gates();
  std::lock_guard lock(g.mutex);
  g.entries.clear();
  g.changed.notify_all();
}

void journal_record(std::string_view call, std::string args, std::string result) {
  // Built before the lock is taken, so reading the clock, which may initialize the simulator, does
  // not happen under the journal's mutex.
  Call c{std::string(call), std::move(args), std::move(result), uptime_nanoseconds(), current_thread_name()};
  auto& j = the_journal();
  std::lock_guard lock(j.mutex);
  if (j.calls.size() >= kJournalLimit) j.calls.pop_front();
  j.calls.push_back(std::move(c));
}

std::vector<Call> journal() {
  auto& j = the_journal();
  std::lock_guard lock(j.mutex);
  return {j.calls.begin(), j.calls.end()};
}
std::vector<Call> journal(std::string_view name) {
  auto& j = the_journal();
  std::lock_guard lock(j.mutex);
  std::vector<Call> out;
  for (const auto& c : j.calls) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}
void clear_journal_internal() {
  auto& j = the_journal();
  std::lock_guard lock(j.mutex);
  j.calls.clear();
}
void clear_journal() { clear_journal_internal(); }

void inject(Fault fault) {
  auto& f = the_faults();
  std::lock_guard lock(f.mutex);
  f.entries.push_back({std::move(fault), 0});
}
void clear_faults_internal() {
  auto& f = the_faults();
  std::lock_guard lock(f.mutex);
  f.entries.clear();
}
void clear_faults() { clear_faults_internal(); }

std::optional<Fault> match_fault(std::string_view call, const FaultTarget& target) {
  // Done before the fault mutex is taken, so a held call does not block inject, and faults
  // injected or cleared during the hold take effect once it is released.
  pass_gates(call, target);
  auto& f = the_faults();
  std::lock_guard lock(f.mutex);
  std::optional<Fault> hit;
  for (auto& entry : f.entries) {
    const Fault& fault = entry.fault;
    if (fault.call != call) continue;
    if (fault.pid && (!target.pid || *fault.pid != *target.pid)) continue;
    if (fault.window && (!target.window || *fault.window != *target.window)) continue;
    if (fault.detail && *fault.detail != target.detail) continue;
    ++entry.matches;  // every matching fault counts the call, whichever one fires
    // nth 0 fires on each match, nth 2 on the second only. The first injected fault wins: with an
    // nth 0 fault ahead of an nth 2 one, the second call returns the former, while the latter
    // reaches 2 and is then spent.
    if (!hit && (fault.nth == 0 || fault.nth == entry.matches)) hit = fault;
  }
  return hit;
}

std::optional<Fault> check_fault(std::string_view call, const FaultTarget& target) {
  auto fault = match_fault(call, target);
  if (fault && fault->effect == Fault::Effect::exception) {
    // A fault without a name or a reason raises nil.
    const bool nil_object = fault->exception_name.empty() && fault->exception_reason.empty();
    throw objc::Exception(fault->exception_name, fault->exception_reason, nil_object);
  }
  return fault;
}

}  // namespace sys::sim
