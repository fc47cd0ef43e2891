// The model's lock and the objects released under it: their finalizers run once the lock is let
// go for good, never inside a condition wait that lets it go for a while (a finalizer run there
// holds the condition's own mutex, which every thread notifying under the model's lock needs).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim_fixture.h"
#include "sys/sim/model.h"
#include "sys/sim/object.h"

namespace {
namespace model_lock_test {

namespace sim = sys::sim;

class ModelLock : public sys_test::SimTest {};

// Records, when finalized, whether its thread was inside the wait then.
struct Probe final : sim::Object {
  explicit Probe(const std::atomic<bool>& inside) : Object(sim::Kind::null), inside_wait(inside) {}
  void finalize() override {
    finalized_inside_wait.store(inside_wait.load());
    finalized.store(true);
  }
  const std::atomic<bool>& inside_wait;
  static inline std::atomic<bool> finalized{false};
  static inline std::atomic<bool> finalized_inside_wait{false};
};

// The interleaving of the hang: a thread drops its last reference under the model's lock and
// waits; another thread takes the lock only once the first has let it go inside the wait, and
// notifies. The object is finalized after the wait, when the first thread lets the lock go.
TEST_F(ModelLock, AnObjectReleasedBeforeAWaitIsFinalizedAfterItNotInsideIt) {
  sim::Model& m = sim::model();
  static const int kPoint = 0;
  std::atomic<bool> inside{false};
  Probe::finalized = false;
  Probe::finalized_inside_wait = false;
  std::thread notifier;
  {
    sim::Lock lock(m.mutex);
    sim::release(sim::create<Probe>(inside));
    EXPECT_FALSE(Probe::finalized) << "deferred while the lock is held";
    // Started with the lock held: it gets the lock only when the wait lets it go.
    notifier = std::thread([&m] {
      sim::Lock held(m.mutex);
      sim::release_point(m, &kPoint);
    });
    inside = true;
    sim::wait_locked(lock, sim::kNever, &kPoint);
    inside = false;
    EXPECT_FALSE(Probe::finalized) << "still deferred after the wait: the lock is held again";
  }
  notifier.join();
  EXPECT_TRUE(Probe::finalized);
  EXPECT_FALSE(Probe::finalized_inside_wait);
}

}  // namespace model_lock_test
}  // namespace
