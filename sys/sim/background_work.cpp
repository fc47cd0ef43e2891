// Tokens for work in transit.
#include <atomic>

#include "model.h"
#include "sys/clock.h"

namespace sys {
namespace {
// Counts the units of work in transit: an active token holds one, a move hands it over without
// changing the count, and the release that takes the count from 1 to 0 calls
// sim::background_work_done().
std::atomic<std::size_t> g_live{0};
}  // namespace

BackgroundWork::BackgroundWork() { g_live.fetch_add(1, std::memory_order_acq_rel); }
BackgroundWork::~BackgroundWork() { release(); }
BackgroundWork::BackgroundWork(BackgroundWork&& other) noexcept : active_(other.active_) { other.active_ = false; }
BackgroundWork& BackgroundWork::operator=(BackgroundWork&& other) noexcept {
  if (this != &other) {
    release();
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}
void BackgroundWork::release() noexcept {
  // Clearing the flag first keeps a second release from subtracting twice.
  if (active_) {
    active_ = false;
    if (g_live.fetch_sub(1, std::memory_order_acq_rel) == 1) sim::background_work_done();
  }
}
std::size_t live_background_work() noexcept { return g_live.load(std::memory_order_acquire); }

}  // namespace sys
