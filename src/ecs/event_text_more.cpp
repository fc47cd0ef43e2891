/*
 * Compiles the diagnostic text of Event variants 35 to 68.
 */
#include "src/ecs/event_text.h"

namespace lumvik {

template void write_event_text<kEventTextParts[1], kEventTextParts[2]>(DebugWriter&, const Event&);

}  // namespace lumvik
