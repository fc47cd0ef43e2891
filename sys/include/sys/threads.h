// Named threads and the places where they wait.
//
// The full name of every thread started here is kept in the platform layer's registry and
// shown in its logs; the operating system's own name is the first 15 bytes (the Linux
// limit). Creation can fail (the simulator can make it fail on purpose).
//
// The platform layer knows every thread started here. On the simulated desktop's virtual
// clock, time moves only while the main thread waits and every known thread is blocked in a
// platform wait (a sleep, a pump, `wait_until`, a `WaitPoint`) with nothing queued for it,
// and no `BackgroundWork` token lives; it then jumps to the earliest wake time, and the waits
// due at that time end one at a time (the main thread's first), each once the thread before
// has waited again. The main thread woken by another known thread's notify goes on once that
// thread waits again or ends. So a scenario replays exactly. A known thread that waits any
// other way holds the clock; a thread's work before its first platform wait runs alongside
// the thread that started it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "sys/clock.h"

namespace sys {

// Starts `body` on a new thread named `name`. The caller joins or detaches the thread.
std::expected<std::thread, std::error_code> spawn_thread(std::string name, std::function<void()> body);

// The full name of the calling thread: the one given to spawn_thread, "main" for the main
// thread, otherwise empty.
std::string current_thread_name();

// Whether the calling thread is the main thread: the process's initial thread (a test's
// reset of the simulated desktop names the calling thread instead).
bool is_main_thread();

// Blocks until the uptime clock reaches `deadline` or `stop` is requested; false when stopped.
bool wait_until(UptimeClock::time_point deadline, std::stop_token stop = {});

// A place where threads wait for what other threads provide (a channel's next value, a
// pool's next job). The condition is guarded by the caller's mutex: change it under that
// mutex, then call notify_all after letting the mutex go.
class WaitPoint {
 public:
  WaitPoint() = default;
  WaitPoint(const WaitPoint&) = delete;
  WaitPoint& operator=(const WaitPoint&) = delete;

  // With `lock` held: releases it, blocks until notify_all, the deadline or a stop request,
  // and takes it again. May return spuriously; callers loop on their condition.
  void wait(std::unique_lock<std::mutex>& lock, std::optional<UptimeClock::time_point> deadline = std::nullopt,
            std::stop_token stop = {});
  void notify_all();

 private:
  std::atomic<std::uint32_t> waiters_{0};
};

}  // namespace sys
