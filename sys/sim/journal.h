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
// The effect of the first matching fault, counting this call.
std::optional<Fault> check_fault(std::string_view call, const FaultTarget& target);

// Throws the fault's exception when it is one.
void raise_if_exception(const std::optional<Fault>& fault);

void clear_faults_internal();
void clear_journal_internal();

}  // namespace sys::sim
