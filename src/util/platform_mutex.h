// A mutex for locks held across platform calls that may wait, such as an accessibility call
// into an application that is slow to answer. A thread that waits for it waits in a platform
// wait, so on the simulated desktop's virtual clock it counts as idle and the clock can run to
// the holder's wait (a plain std::mutex would leave the waiter busy and hold the clock).
// Lockable: use it with std::lock_guard and std::unique_lock (std::try_to_lock included).
#pragma once

#include <mutex>

#include "sys/threads.h"

namespace lumvik::util {

class PlatformMutex {
 public:
  PlatformMutex() = default;
  PlatformMutex(const PlatformMutex&) = delete;
  PlatformMutex& operator=(const PlatformMutex&) = delete;

  void lock() {
    std::unique_lock lock(mutex_);
    while (held_) released_.wait(lock);
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards held_ only, never across a wait
  sys::WaitPoint released_;
  bool held_ = false;
};

}  // namespace lumvik::util
