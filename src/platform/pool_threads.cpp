#include "src/platform/pool_threads.h"

#include <cstdio>
#include <cstdlib>

#include "sys/threads.h"

namespace lumvik {

namespace {

class PlatformWaiter final : public ecs::PoolWaiter {
 public:
  void wait(std::unique_lock<std::mutex>& lock) override { point_.wait(lock); }
  void notify_all() override { point_.notify_all(); }

 private:
  sys::WaitPoint point_;
};

}  // namespace

ecs::ThreadHooks platform_thread_hooks() {
  ecs::ThreadHooks hooks;
  hooks.start = [](std::string name, std::function<void()> body) {
    auto thread = sys::spawn_thread(name, std::move(body));
    if (!thread) {
      // A pool without its threads cannot keep its promises: stop here, as creating any
      // other thread of the daemon does.
      std::fprintf(stderr, "spawning the %s thread should succeed: %s\n", name.c_str(),
                   thread.error().message().c_str());
      std::abort();
    }
    return std::move(*thread);
  };
  hooks.make_waiter = [] { return std::make_unique<PlatformWaiter>(); };
  return hooks;
}

}  // namespace lumvik
