// Resets of process-wide state, for tests.
#include "sys/test_reset.h"

#include <mutex>
#include <utility>
#include <vector>

namespace sys {
namespace {

struct ResetRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::function<void()>>> entries;
};
// Built on first use, so registrations made during static initialization work in whatever order
// they run.
ResetRegistry& registry() {
  static ResetRegistry r;
  return r;
}

}  // namespace

void register_test_reset(std::string name, std::function<void()> reset) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Reusing a name replaces its function in place and keeps its original position in the run
  // order.
  for (auto& [n, f] : r.entries) {
    if (n == name) {
      f = std::move(reset);
      return;
    }
  }
  r.entries.emplace_back(std::move(name), std::move(reset));
}

void run_test_resets() {
  std::vector<std::function<void()>> resets;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Copied under the lock and run after its release, so a reset can itself call
    // register_test_reset without deadlocking.
    for (const auto& entry : r.entries) resets.push_back(entry.second);
  }
  for (const auto& reset : resets) reset();
}

}  // namespace sys
