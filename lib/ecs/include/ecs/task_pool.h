// Task pools: thread pools for work handed off by systems.
//
// - `ComputeTaskPool::scope` spawns tasks and waits for all of them (the calling thread
//   helps run them meanwhile).
// - `AsyncComputeTaskPool::spawn` / `IoTaskPool::spawn` start a task that owns its inputs
//   and return a `Task<T>` handle that is polled without blocking; dropping the handle
//   cancels the task cooperatively (a task that takes a std::stop_token sees the request;
//   one that has not started yet never runs).
// - `spawn_local` queues work for the main thread; `run_local_tasks` runs it there.
// - A pool of zero threads is inline: every task runs at once on the thread that hands it
//   over, in the order handed over (deterministic tests).
// - `ThreadHooks` decide how the threads start and wait; a platform layer that must know
//   every thread of the process (a simulated clock) puts its own in place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ecs {

// Where a pool's threads wait for work.
class PoolWaiter {
 public:
  virtual ~PoolWaiter() = default;
  // Blocks the caller, which holds `lock` (the pool's mutex), until notify_all; it may also
  // return spuriously. The lock is held again on return.
  virtual void wait(std::unique_lock<std::mutex>& lock) = 0;
  virtual void notify_all() = 0;
};

// How pool threads start and wait. Empty functions mean the standard library's.
struct ThreadHooks {
  // Starts `body` on a new thread named `name`; the pool joins it.
  std::function<std::thread(std::string name, std::function<void()> body)> start;
  // A new waiting place for one pool.
  std::function<std::unique_ptr<PoolWaiter>()> make_waiter;
};

namespace detail {

// The shared core of a pool: a job queue served by worker threads. Also used by the
// threads that wait in a scope, which run queued jobs instead of idling. Without threads,
// jobs run as they are pushed.
class ThreadPool {
 public:
  ThreadPool(std::size_t threads, std::string name, const ThreadHooks& hooks = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void push(std::move_only_function<void()> job);
  // Runs one queued job on the calling thread; false when the queue is empty.
  bool run_one();
  // Blocks until `done()` holds, running queued jobs while it waits.
  void help_until(const std::function<bool()>& done);
  // Wakes the threads waiting in help_until.
  void notify();

  void push_local(std::move_only_function<void()> job);
  std::size_t run_local();

  std::size_t thread_count() const { return workers_.size(); }
  bool is_inline() const { return workers_.empty(); }
  const std::string& name() const { return name_; }

 private:
  void work();

  std::string name_;
  std::mutex mutex_;
  std::unique_ptr<PoolWaiter> waiter_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::mutex local_mutex_;
  std::deque<std::move_only_function<void()>> local_jobs_;
  std::vector<std::thread> workers_;
};

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool taken = false;
  std::optional<T> value;
  std::exception_ptr error;
  std::stop_source stop;
};

struct Unit {};

}  // namespace detail

// The handle of a spawned task. `poll()` never blocks; `wait()` blocks until the task has
// ended (for runners and tests: it waits on completion, not on a clock).
template <class T>
class Task {
  using Value = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;

 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<Value>> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Task() { cancel(); }

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }
  // The result once the task has ended (taken once), otherwise nothing. A task that threw
  // rethrows here.
  std::optional<Value> poll() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (!state_->done || state_->taken) return std::nullopt;
    if (state_->error) std::rethrow_exception(state_->error);
    if (!state_->value) return std::nullopt;  // cancelled before it ran
    state_->taken = true;
    return std::move(state_->value);
  }
  Value wait() {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->done; });
    if (state_->error) std::rethrow_exception(state_->error);
    if (!state_->value) throw std::runtime_error("the task was cancelled before it ran");
    state_->taken = true;
    return std::move(*state_->value);
  }
  // Asks the task to stop; it ends as soon as it checks its stop token.
  void cancel() {
    if (state_) state_->stop.request_stop();
  }
  // Lets the task run to its end without a handle.
  void detach() { state_.reset(); }

 private:
  std::shared_ptr<detail::TaskState<Value>> state_;
};

class TaskPool;

// The tasks of one `TaskPool::scope` call.
class Scope {
 public:
  template <class F>
  void spawn(F task) {
    pending_->fetch_add(1, std::memory_order_relaxed);
    pool_->push([task = std::move(task), pending = pending_, pool = pool_, errors = errors_]() mutable {
      try {
        task();
      } catch (...) {
        std::lock_guard lock(errors->mutex);
        if (!errors->first) errors->first = std::current_exception();
      }
      pending->fetch_sub(1, std::memory_order_acq_rel);
      pool->notify();
    });
  }

 private:
  friend class TaskPool;
  struct Errors {
    std::mutex mutex;
    std::exception_ptr first;
  };
  explicit Scope(detail::ThreadPool* pool)
      : pool_(pool), pending_(std::make_shared<std::atomic<std::size_t>>(0)), errors_(std::make_shared<Errors>()) {}
  detail::ThreadPool* pool_;
  std::shared_ptr<std::atomic<std::size_t>> pending_;
  std::shared_ptr<Errors> errors_;
};

// A copyable handle to a thread pool; copies share the threads. Zero threads: inline.
class TaskPool {
 public:
  TaskPool(std::size_t threads, std::string name, const ThreadHooks& hooks = {})
      : pool_(std::make_shared<detail::ThreadPool>(threads, std::move(name), hooks)) {}

  std::size_t thread_count() const { return pool_->thread_count(); }
  bool is_inline() const { return pool_->is_inline(); }
  const std::string& name() const { return pool_->name(); }

  // Runs `body(scope)`, which spawns tasks, and returns once every task has ended. The
  // calling thread runs queued tasks while it waits; the first exception of a task is
  // rethrown here.
  template <class Body>
  void scope(Body&& body) const {
    Scope scope(pool_.get());
    body(scope);
    auto pending = scope.pending_;
    pool_->help_until([&] { return pending->load(std::memory_order_acquire) == 0; });
    if (scope.errors_->first) std::rethrow_exception(scope.errors_->first);
  }

  // Starts a task that owns its inputs: `f()` or `f(std::stop_token)`.
  template <class F>
  auto spawn(F f) const {
    using R = result_of<F>;
    using Value = std::conditional_t<std::is_void_v<R>, detail::Unit, R>;
    auto state = std::make_shared<detail::TaskState<Value>>();
    pool_->push(make_job<R>(std::move(f), state));
    return Task<R>(state);
  }

  // Queues work for the thread that calls run_local_tasks (the main thread).
  template <class F>
  auto spawn_local(F f) const {
    using R = result_of<F>;
    using Value = std::conditional_t<std::is_void_v<R>, detail::Unit, R>;
    auto state = std::make_shared<detail::TaskState<Value>>();
    pool_->push_local(make_job<R>(std::move(f), state));
    return Task<R>(state);
  }
  // Runs the queued local work on the calling thread; returns how many jobs ran.
  std::size_t run_local_tasks() const { return pool_->run_local(); }

 private:
  template <class F, bool Stoppable = std::is_invocable_v<F&, std::stop_token>>
  struct ResultOf {
    using type = std::invoke_result_t<F&>;
  };
  template <class F>
  struct ResultOf<F, true> {
    using type = std::invoke_result_t<F&, std::stop_token>;
  };
  template <class F>
  using result_of = typename ResultOf<F>::type;

  template <class R, class F, class State>
  static std::move_only_function<void()> make_job(F f, std::shared_ptr<State> state) {
    return [f = std::move(f), state = std::move(state)]() mutable {
      std::stop_token token = state->stop.get_token();
      if (!token.stop_requested()) {
        try {
          if constexpr (std::is_void_v<R>) {
            if constexpr (std::is_invocable_v<F&, std::stop_token>) {
              f(token);
            } else {
              f();
            }
            state->value.emplace();
          } else if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            state->value.emplace(f(token));
          } else {
            state->value.emplace(f());
          }
        } catch (...) {
          state->error = std::current_exception();
        }
      }
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
      }
      state->done_cv.notify_all();
    };
  }

  std::shared_ptr<detail::ThreadPool> pool_;
};

// The three pools, distinct resource types.
class ComputeTaskPool : public TaskPool {
 public:
  explicit ComputeTaskPool(std::size_t threads, const ThreadHooks& hooks = {}) : TaskPool(threads, "compute", hooks) {}
};
class AsyncComputeTaskPool : public TaskPool {
 public:
  explicit AsyncComputeTaskPool(std::size_t threads, const ThreadHooks& hooks = {})
      : TaskPool(threads, "async compute", hooks) {}
};
class IoTaskPool : public TaskPool {
 public:
  explicit IoTaskPool(std::size_t threads, const ThreadHooks& hooks = {}) : TaskPool(threads, "io", hooks) {}
};

// How many threads one pool gets: a share of the cores, bounded.
struct ThreadPolicy {
  std::size_t min_threads = 1;
  std::size_t max_threads = SIZE_MAX;
  double percent = 1.0;
  // Threads for this pool given the total and what earlier pools left.
  std::size_t threads(std::size_t remaining, std::size_t total) const;
};

struct TaskPoolOptions {
  std::size_t min_total_threads = 1;
  std::size_t max_total_threads = SIZE_MAX;
  ThreadPolicy io{1, 4, 0.25};
  ThreadPolicy async_compute{1, 4, 0.25};
  ThreadPolicy compute{1, SIZE_MAX, 1.0};
  // Every pool runs its tasks inline, on the thread that hands them over (no threads).
  bool inline_tasks = false;
  ThreadHooks hooks;

  struct Counts {
    std::size_t io;
    std::size_t async_compute;
    std::size_t compute;
  };
  // I/O first, then async compute, then compute takes what is left; every pool gets at
  // least its minimum.
  Counts thread_counts(std::size_t cores) const;
};

}  // namespace ecs
