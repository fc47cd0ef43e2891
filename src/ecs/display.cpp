#include "src/ecs/display.h"

#include "ecs/world.h"

namespace lumvik {

bool display_retry_idle(std::optional<ecs::Res<DisplayReconcileState>> state) {
  return state && !(*state)->timer.has_value();
}

}  // namespace lumvik
