// Task-pool threads started through the platform layer, so that it knows every thread of
// the process (on the simulated desktop's virtual clock a busy pool thread holds the clock,
// a waiting one does not).
#pragma once

#include "ecs/task_pool.h"

namespace lumvik {

ecs::ThreadHooks platform_thread_hooks();

}  // namespace lumvik
