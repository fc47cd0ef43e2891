// The call journal and fault injection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/sim/control.h"

namespace sys::sim {

void journal_record(std::string_view call, std::string args, std::string result);

struct FaultTarget {
  std::optional<pid_t> pid;
  std::optional<std::uint64_t> window;
  std::string detail;
};
// The first fault that matches this call (every matching fault counts it). An exception
// fault is raised here; any other effect is returned for the call to act on.
std::optional<Fault> check_fault(std::string_view call, const FaultTarget& target);
// The same without raising: an exception fault is returned like any other effect.
std::optional<Fault> match_fault(std::string_view call, const FaultTarget& target);

void clear_faults_internal();
// Opens every call gate.
void release_all_gates();
void clear_journal_internal();

}  // namespace sys::sim
