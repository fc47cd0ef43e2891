/*
 * Prints points and sizes as named tuples for debug text, x before y, width before height.
 */
#include "src/geometry.h"

#include "src/types/debug_text.h"

namespace lumvik {

void write_debug(DebugWriter& w, const IVec2& point) { w.tuple("IVec2").item(point.x).item(point.y).finish(); }

void write_debug(DebugWriter& w, const ISize& size) { w.tuple("ISize").item(size.width).item(size.height).finish(); }

}  // namespace lumvik
