// Trigger events of the model: what the systems that find windows hand to the observers that
// make entities of them.
#pragma once

#include <memory>
#include <vector>

#include "src/manager/window_api.h"

namespace lumvik {

// Entity-less trigger: windows of one application found by a system, to be made window
// entities under their application. The observer consumes the list (observers see the event
// read-only, hence `mutable`); a window it does not spawn is dropped.
struct SpawnWindowRequest {
  mutable std::vector<std::unique_ptr<manager::WindowApi>> windows;
};

}  // namespace lumvik
