// Where the window layer hands events to the main loop: the daemon's event sender, callable
// from any thread. A failure means the main loop's receiving end is gone.
#pragma once

#include <functional>

#include "src/ecs/events.h"
#include "src/errors.h"

namespace lumvik::manager {

using EventSink = std::function<Result<void>(Event)>;

}  // namespace lumvik::manager
