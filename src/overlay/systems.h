// Where the decorations and the menu bar join the frame.
#pragma once

#include "ecs/app.h"

namespace lumvik {

// The menu-bar command handler and the tab-indicator clicks (Dispatch), the focus overlay,
// the flash messages, the tab indicators and the status menu (Ui), and the save of the
// menu-bar preference (Bookkeeping).
void register_decorations(ecs::App& app);

}  // namespace lumvik
