// The program's system sets: the coarse order of work in a frame. Plugins of every feature
// add their systems by naming a set instead of naming each other's systems.
#pragma once

#include <cstdint>

namespace lumvik {

// First: the one system that waits for work and moves the queued events into the app; after
// the runtime's message update, before its time update.
enum class Pump : std::uint8_t { Pump };

// PreUpdate, chained: derive the input and overview queues, then act on whole events.
enum class DispatchSet : std::uint8_t { Demux, Dispatch };

// Update, chained in this order.
enum class UpdateSet : std::uint8_t { Input, Events, Spawn, Focus, Workspace, Layout, Housekeeping };

// PostUpdate, chained: animate and commit, draw, keep books.
enum class PresentSet : std::uint8_t { Animate, Ui, Bookkeeping };

}  // namespace lumvik
