/*
 * Dispatches an Event's diagnostic text by variant position: 0 to 34 go to the part compiled here,
 * 35 to 68 elsewhere.
 */
#include "src/ecs/event_text.h"

namespace lumvik {

template void write_event_text<kEventTextParts[0], kEventTextParts[1]>(DebugWriter&, const Event&);

void write_debug(DebugWriter& w, const Event& event) {
  if (event.value.index() < kEventTextParts[1]) {
    write_event_text<kEventTextParts[0], kEventTextParts[1]>(w, event);
  } else {
    write_event_text<kEventTextParts[1], kEventTextParts[2]>(w, event);
  }
}

}  // namespace lumvik
