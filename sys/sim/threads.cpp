// Named threads.
#include <pthread.h>

#include <map>
#include <mutex>

#include "journal.h"
#include "model.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// One mutex guards both maps. New threads, callers asking for their name and failure injection all
// meet here, so no lock on it may be held while a thread body runs.
struct ThreadRegistry {
  std::mutex mutex;
  std::map<std::thread::id, std::string> names;
  std::map<std::string, std::uint32_t> failures;  // name ("" = any) -> creations still to fail
};
ThreadRegistry& threads() {
  static auto* r = new ThreadRegistry();  // threads may outlive statics
  return *r;
}

// Looks for the exact name first and then the "" entry, and uses up one failure from the first
// that has any left. With {"a": 1, "": 1}, spawning "a" twice fails both times, first through "a"
// and then through "".
bool take_failure(const std::string& name) {
  auto& r = threads();
  std::lock_guard lock(r.mutex);
  for (const std::string& key : {name, std::string()}) {
    auto it = r.failures.find(key);
    // An entry can hold 0, since fail_thread_creation accepts a count of 0. Decrementing that
    // would wrap to the largest uint32 value.
    if (it != r.failures.end() && it->second > 0) {
      if (--it->second == 0) r.failures.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

void fail_thread_creation(std::string name, std::uint32_t count) {
  auto& r = threads();
  std::lock_guard lock(r.mutex);
  r.failures[std::move(name)] += count;
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

std::expected<std::thread, std::error_code> spawn_thread(std::string name, std::function<void()> body) {
  if (take_failure(name)) {
    journal_record("spawn_thread", name, "EAGAIN");
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  journal_record("spawn_thread", name, "ok");
  // Counted from now: the clock cannot jump past the new thread before it has begun.
  thread_starting();
  try {
    // The name moves into the closure here, so both uses of it for the journal have to come
    // before.
    return std::thread([name = std::move(name), body = std::move(body)] {
      // The operating system keeps at most 15 bytes of a thread's name.
      const std::string os_name = name.substr(0, 15);
      pthread_setname_np(pthread_self(), os_name.c_str());
      {
        // The inner block drops the lock before the body starts. A body that asks for its own name
        // locks the same non-recursive mutex.
        auto& r = threads();
        std::lock_guard lock(r.mutex);
        r.names[std::this_thread::get_id()] = name;
      }
      thread_started();
      body();
      thread_ended();
      auto& r = threads();
      std::lock_guard lock(r.mutex);
      // A thread id may be reused once its thread is gone, so a leftover entry could give a later
      // thread this name.
      r.names.erase(std::this_thread::get_id());
    });
  } catch (const std::system_error& e) {
    // No thread will run to reach thread_started(), so the count is taken back here.
    with_model([](Model& m) { --m.starting; });
    return std::unexpected(e.code());
  }
}

std::string current_thread_name() {
  if (is_main_thread()) return "main";
  auto& r = threads();
  std::lock_guard lock(r.mutex);
  auto it = r.names.find(std::this_thread::get_id());
  return it == r.names.end() ? std::string() : it->second;
}

bool is_main_thread() { return model().main_tid.load() == current_tid(); }

}  // namespace sys

namespace sys {
using namespace sys::sim;

namespace {
// Clamps times before the epoch to 0. A plain cast would turn -1 into a huge value, and a past
// deadline would look far away.
std::uint64_t clock_value(UptimeClock::time_point t) {
  const auto ns = t.time_since_epoch().count();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns);
}
}  // namespace

// Returns true if the deadline came without a stop request. A stop wins even when the deadline has
// passed as well.
bool wait_until(UptimeClock::time_point deadline, std::stop_token stop) {
  ensure_initialized();
  Model& m = model();
  Lock lock(m.mutex);
  const std::uint64_t wake_at = clock_value(deadline);
  while (now_ns() < wake_at && !stop.stop_requested()) wait_locked(lock, wake_at, nullptr, stop);
  return !stop.stop_requested();
}

// The caller holds the lock on entry and again on return. Nothing says whether a notify, the
// deadline or a stop ended the wait, so the caller checks its condition again.
void WaitPoint::wait(std::unique_lock<std::mutex>& lock, std::optional<UptimeClock::time_point> deadline,
                     std::stop_token stop) {
  ensure_initialized();
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  Model& m = model();
  {
    Lock model_lock(m.mutex);
    // Registered before the caller's lock is let go: a notify after the condition changes
    // finds this wait.
    lock.unlock();
    wait_locked(model_lock, deadline ? clock_value(*deadline) : kNever, this, stop);
  }
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
  // Taken only after the model lock is released: the wait locks the caller's mutex first and the
  // model second, and the reverse order here could deadlock with another waiter.
  lock.lock();
}

void WaitPoint::notify_all() {
  // The count is raised while the waiter still holds its own lock, so a condition changed under
  // that lock cannot miss a waiter here.
  if (waiters_.load(std::memory_order_acquire) == 0) return;
  Model& m = model();
  Lock lock(m.mutex);
  release_point(m, this);
}

}  // namespace sys
