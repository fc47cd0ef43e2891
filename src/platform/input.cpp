#include "src/platform/input.h"

namespace lumvik {

std::string_view tap_recovery_name(TapRecovery recovery) {
  switch (recovery) {
    case TapRecovery::Healthy:
      return "Healthy";
    case TapRecovery::Reenabled:
      return "Reenabled";
    case TapRecovery::Rebuilt:
      return "Rebuilt";
    case TapRecovery::Failed:
      return "Failed";
  }
  return "Failed";
}

}  // namespace lumvik
