// Carbon process enumeration.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "sys/core_foundation.h"

namespace sys {

using OSStatus = std::int32_t;
using OSErr = std::int16_t;
inline constexpr OSStatus noErr = 0;
inline constexpr OSErr procNotFound = -600;
inline constexpr OSStatus paramErr = -50;

struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN;
  std::uint32_t lowLongOfPSN;
};
// The empty serial number, from which GetNextProcess starts.
inline constexpr std::uint32_t kNoProcess = 0;

// Advances `psn` to the next process in a stable order; procNotFound after the last one.
OSErr GetNextProcess(ProcessSerialNumber* psn);
OSStatus GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid);
// +1 on success.
OSStatus CopyProcessName(const ProcessSerialNumber* psn, CFStringRef* name);
OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber* psn);

}  // namespace sys
