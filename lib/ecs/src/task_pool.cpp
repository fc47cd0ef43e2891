/*
 * Runs jobs on a fixed set of worker threads and divides a core count among the I/O, async compute
 * and compute pools. push() feeds one queue under mutex_, which work() drains on the workers and
 * help_until() drains on a thread that is waiting for a result. Local jobs sit in a separate queue
 * with its own mutex and run on whichever thread calls run_local(). Sleeping goes through one
 * PoolWaiter, which the hooks may replace.
 */
#include "ecs/task_pool.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace ecs {

namespace detail {

namespace {

class ConditionWaiter final : public PoolWaiter {
 public:
  void wait(std::unique_lock<std::mutex>& lock) override { cv_.wait(lock); }
  void notify_all() override { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, std::string name, const ThreadHooks& hooks)
    : name_(std::move(name)), waiter_(hooks.make_waiter ? hooks.make_waiter() : std::make_unique<ConditionWaiter>()) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    std::function<void()> body = [this] { work(); };
    std::string thread_name = fmt::format("{} {}", name_, i);
    workers_.push_back(hooks.start ? hooks.start(std::move(thread_name), std::move(body))
                                   : std::thread(std::move(body)));
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waiter_->notify_all();
  // Workers finish the queued jobs first (cancelled ones end at once).
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::push(std::move_only_function<void()> job) {
  if (is_inline()) {
    job();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  waiter_->notify_all();
}

bool ThreadPool::run_one() {
  std::move_only_function<void()> job;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  job();
  return true;
}

void ThreadPool::help_until(const std::function<bool()>& done) {
  while (!done()) {
    if (run_one()) continue;
    std::unique_lock lock(mutex_);
    // Both conditions are tested again under the lock, since a job or a notify() may have come in
    // after run_one() found nothing. done() runs here with mutex_ held, so it must not call push()
    // or notify().
    if (done() || !jobs_.empty()) continue;
    waiter_->wait(lock);
  }
}

void ThreadPool::notify() {
  // Taking the lock orders this wake-up after a waiter's check of its predicate.
  { std::lock_guard lock(mutex_); }
  waiter_->notify_all();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!jobs_.empty()) {
      std::move_only_function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Jobs run unlocked so that they can push more jobs and other workers can go on. The lock is
      // taken again before the queue is looked at.
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    waiter_->wait(lock);
  }
}

void ThreadPool::push_local(std::move_only_function<void()> job) {
  std::lock_guard lock(local_mutex_);
  local_jobs_.push_back(std::move(job));
}

std::size_t ThreadPool::run_local() {
  std::deque<std::move_only_function<void()>> jobs;
  {
    std::lock_guard lock(local_mutex_);
    // Swapping the queue out lets a job call push_local() without deadlock. A job added that way
    // waits for the next call and is not in the returned count.
    jobs.swap(local_jobs_);
  }
  for (auto& job : jobs) job();
  return jobs.size();
}

}  // namespace detail

std::size_t ThreadPolicy::threads(std::size_t remaining, std::size_t total) const {
  auto desired = static_cast<std::size_t>(std::lround(static_cast<double>(total) * percent));
  desired = std::min(desired, remaining);
  // The minimum beats `remaining`: with min_threads 1 and nothing left, the result is still 1. The
  // inner max keeps the upper bound from falling below the lower one, which std::clamp requires.
  return std::clamp(desired, min_threads, std::max(min_threads, max_threads));
}

TaskPoolOptions::Counts TaskPoolOptions::thread_counts(std::size_t cores) const {
  std::size_t total = std::clamp(cores, min_total_threads, std::max(min_total_threads, max_total_threads));
  std::size_t remaining = total;
  Counts counts{};
  counts.io = io.threads(remaining, total);
  // A policy's minimum can exceed what is left, so the subtraction is capped to keep the unsigned
  // value from wrapping.
  remaining -= std::min(remaining, counts.io);
  counts.async_compute = async_compute.threads(remaining, total);
  remaining -= std::min(remaining, counts.async_compute);
  counts.compute = compute.threads(remaining, total);
  return counts;
}

}  // namespace ecs
