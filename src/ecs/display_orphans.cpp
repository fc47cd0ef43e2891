// Placeholders until the display layout lands: the workspace systems may already queue these.
#include "src/ecs/display_orphans.h"

#include "ecs/commands.h"
#include "src/ecs/layout.h"

namespace lumvik {

void reinsert_orphaned_strip(const LayoutStrip& /*strip*/, ecs::Entity /*strip_entity*/,
                             ecs::Entity /*display_entity*/, ecs::Commands& /*commands*/) {}

void orphaned_strip_resize_command(ecs::Commands& /*commands*/, ecs::Entity /*strip*/) {}

void relayout_displays_command(ecs::Commands& /*commands*/, ecs::Entity /*display*/, std::uint64_t /*space*/) {}

}  // namespace lumvik
