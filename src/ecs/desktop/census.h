// The census of native desktops the daemon keeps: every display in census order with its
// Spaces in the display's order. Rebuilt by the native desktops; absent until they run.
#pragma once

#include "src/manager/spaces/census.h"

namespace lumvik {

// Resource.
struct DesktopCensus {
  manager::spaces::Census displays;
};

}  // namespace lumvik
