// The integer rectangle of the client-daemon messages.
#pragma once

#include <cstdint>

#include "src/types/describe.h"

namespace lumvik {

// A rectangle in whole screen points: the minimum corner and the extent.
struct Frame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const Frame&) const = default;
};

LUMVIK_DESCRIBE_RECORD(Frame, x, y, width, height)

}  // namespace lumvik
