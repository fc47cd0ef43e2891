/*
 * Writes a screen point as a debug record with its two coordinates.
 */
#include "src/manager/platform_types.h"

#include "src/types/debug_text.h"

namespace lumvik {

void write_debug(DebugWriter& w, const sys::CGPoint& point) {
  w.record("CGPoint").field("x", point.x).field("y", point.y).finish();
}

}  // namespace lumvik
