// The diagnostic text of an Event, written in parts: the variants First..Last-1 of each part
// are compiled in a file of their own (src/ecs/event_text_*.cpp), so that no file compiles the
// text of all 69 variants.
#pragma once

#include <cstddef>

#include "src/ecs/events.h"
#include "src/types/message_text.h"

namespace lumvik {

inline constexpr std::size_t kEventTextParts[] = {0, 35, std::variant_size_v<Event::Value>};

template <std::size_t First, std::size_t Last>
void write_event_text(DebugWriter& w, const Event& event) {
  write_alternatives<First, Last>(w, event);
}

extern template void write_event_text<kEventTextParts[0], kEventTextParts[1]>(DebugWriter&, const Event&);
extern template void write_event_text<kEventTextParts[1], kEventTextParts[2]>(DebugWriter&, const Event&);

}  // namespace lumvik
