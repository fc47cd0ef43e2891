#include "ecs/task_pool.h"

#include <algorithm>
#include <cmath>

namespace ecs {

namespace detail {

ThreadPool::ThreadPool(std::size_t threads, std::string name) : name_(std::move(name)) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

ThreadPool::~ThreadPool() {
  for (auto& worker : workers_) worker.request_stop();
  wake_.notify_all();
  workers_.clear();  // joins; workers finish the queued jobs first (cancelled ones end at once)
}

void ThreadPool::push(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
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
    wake_.wait(lock, [&] { return done() || !jobs_.empty(); });
  }
}

void ThreadPool::notify() {
  // Taking the lock orders this wake-up after a waiter's check of its predicate.
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

void ThreadPool::work(std::stop_token stop) {
  while (true) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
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
    jobs.swap(local_jobs_);
  }
  for (auto& job : jobs) job();
  return jobs.size();
}

}  // namespace detail

std::size_t ThreadPolicy::threads(std::size_t remaining, std::size_t total) const {
  auto desired = static_cast<std::size_t>(std::lround(static_cast<double>(total) * percent));
  desired = std::min(desired, remaining);
  return std::clamp(desired, min_threads, std::max(min_threads, max_threads));
}

TaskPoolOptions::Counts TaskPoolOptions::thread_counts(std::size_t cores) const {
  std::size_t total = std::clamp(cores, min_total_threads, std::max(min_total_threads, max_total_threads));
  std::size_t remaining = total;
  Counts counts{};
  counts.io = io.threads(remaining, total);
  remaining -= std::min(remaining, counts.io);
  counts.async_compute = async_compute.threads(remaining, total);
  remaining -= std::min(remaining, counts.async_compute);
  counts.compute = compute.threads(remaining, total);
  return counts;
}

}  // namespace ecs
