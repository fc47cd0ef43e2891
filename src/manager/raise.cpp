#include "src/manager/raise.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include "log/log.h"
#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/test_reset.h"
#include "sys/threads.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kRaiseTarget = "lumvik::manager::windows";
constexpr const char* kWorkerName = "lumvik-ax-raise";

struct RaiseRequest {
  RaiseKind kind;
  util::AXUIWrapper element;
  // The main loop's clock waits for the raise while it is queued, until the worker takes it.
  sys::BackgroundWork token;
};

struct RaiseQueue {
  std::mutex mutex;
  sys::WaitPoint changed;
  std::deque<RaiseRequest> requests;
  bool busy = false;
  // Set by a test reset: the worker leaves.
  bool stopped = false;
};

void perform_raise(const util::AXUIWrapper& element) {
  sys::objc::AutoreleasePool pool;
  sys::AXUIElementPerformAction(element.get(), sys::kAXRaiseAction);
}

void serve(const std::shared_ptr<RaiseQueue>& queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    while (queue->requests.empty() && !queue->stopped) queue->changed.wait(lock);
    if (queue->stopped) return;
    RaiseRequest request = std::move(queue->requests.front());
    queue->requests.pop_front();
    queue->busy = true;
    lock.unlock();
    // From here the worker's own state shows the raise to the clock: it runs, or it waits
    // for the application's answer, a wait the clock must be free to run to.
    request.token.release();
    perform_raise(request.element);
    lock.lock();
    queue->busy = false;
    lock.unlock();
    queue->changed.notify_all();
    lock.lock();
  }
}

// The process-wide queue: made with its worker on first use; none when the worker could not
// be started.
struct RaiseService {
  std::mutex mutex;
  bool started = false;
  std::shared_ptr<RaiseQueue> queue;

  std::shared_ptr<RaiseQueue> get() {
    std::lock_guard lock(mutex);
    if (started) return queue;
    started = true;
    auto made = std::make_shared<RaiseQueue>();
    auto thread = sys::spawn_thread(kWorkerName, [made] { serve(made); });
    if (!thread) {
      logging::warn(kRaiseTarget, "failed to spawn lumvik-ax-raise worker; raising synchronously: {}",
                    thread.error().message());
      return nullptr;
    }
    thread->detach();
    queue = std::move(made);
    return queue;
  }

  // Stops the worker and forgets the queue, so that the next raise starts afresh.
  void reset() {
    std::shared_ptr<RaiseQueue> old;
    {
      std::lock_guard lock(mutex);
      old = std::exchange(queue, nullptr);
      started = false;
    }
    if (!old) return;
    {
      std::lock_guard lock(old->mutex);
      old->stopped = true;
      old->requests.clear();
    }
    old->changed.notify_all();
  }
};

RaiseService& service() {
  // The worker holds its own handle to the queue, so it may outlive this.
  static RaiseService s;
  static const bool registered =
      (sys::register_test_reset("lumvik::manager::raise_queue", [] { service().reset(); }), true);
  (void)registered;
  return s;
}

void drop_oldest(std::deque<RaiseRequest>& requests, RaiseKind kind) {
  auto it = std::find_if(requests.begin(), requests.end(), [&](const RaiseRequest& r) { return r.kind == kind; });
  if (it != requests.end()) requests.erase(it);
}

}  // namespace

void raise_element(const util::AXUIWrapper& element, RaiseKind kind) {
  const auto queue = service().get();
  if (!queue) {
    perform_raise(element);
    return;
  }
  RaiseRequest request{kind, element, sys::BackgroundWork()};
  {
    std::lock_guard lock(queue->mutex);
    if (kind == RaiseKind::FocusRaise) {
      std::erase_if(queue->requests, [](const RaiseRequest& r) { return r.kind == RaiseKind::FocusRaise; });
    } else if (std::count_if(queue->requests.begin(), queue->requests.end(), [](const RaiseRequest& r) {
                 return r.kind == RaiseKind::RaiseOnly;
               }) >= static_cast<std::ptrdiff_t>(kMaxWaitingRaises)) {
      drop_oldest(queue->requests, RaiseKind::RaiseOnly);
    }
    queue->requests.push_back(std::move(request));
  }
  queue->changed.notify_all();
}

bool wait_for_raises_done(std::chrono::nanoseconds timeout) {
  std::shared_ptr<RaiseQueue> queue;
  {
    auto& s = service();
    std::lock_guard lock(s.mutex);
    queue = s.queue;
  }
  if (!queue) return true;
  const auto deadline = sys::UptimeClock::now() + timeout;
  std::unique_lock lock(queue->mutex);
  while (!queue->requests.empty() || queue->busy) {
    if (sys::UptimeClock::now() >= deadline) return false;
    queue->changed.wait(lock, deadline);
  }
  return true;
}

}  // namespace lumvik::manager
