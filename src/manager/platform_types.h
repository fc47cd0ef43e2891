// Small platform values that the model and the operation tables share.
#pragma once

#include <cstdint>

#include "src/types/describe.h"
#include "sys/core_graphics.h"
#include "sys/processes.h"

namespace lumvik {

class DebugWriter;

// A process serial number: prints "ProcessSerialNumber { high: 0, low: 1234 }".
struct ProcessSerialNumber {
  std::uint32_t high = 0;
  std::uint32_t low = 0;

  bool operator==(const ProcessSerialNumber&) const = default;

  static ProcessSerialNumber from_sys(const sys::ProcessSerialNumber& psn) {
    return {psn.highLongOfPSN, psn.lowLongOfPSN};
  }
  sys::ProcessSerialNumber to_sys() const { return {high, low}; }
};

LUMVIK_DESCRIBE_RECORD(ProcessSerialNumber, high, low)

// A window-server connection id.
using ConnectionId = std::int32_t;
// A display id of the system.
using DisplayId = std::uint32_t;
// A native Space id.
using SpaceId = std::uint64_t;

// A screen point prints "CGPoint { x: 1.0, y: 2.5 }".
void write_debug(DebugWriter& w, const sys::CGPoint& point);

}  // namespace lumvik
