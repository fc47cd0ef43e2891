// Focus bookkeeping shared by the focus reactions.
#pragma once

#include <unordered_map>

#include "ecs/entity.h"
#include "src/geometry.h"

namespace lumvik {

// The window confirmed as each application's focused window, by application entity.
struct ConfirmedAppFocus {
  std::unordered_map<ecs::Entity, WindowId> by_application;
};

}  // namespace lumvik
