// Resets of process-wide state, for tests.
//
// State that lives outside the world (registries, caches, process-wide flags) registers a
// reset here once; a test harness calls `run_test_resets()` between scenarios so no test sees
// what another left behind. The daemon itself never calls it.
#pragma once

#include <functional>
#include <string>

namespace sys {

// Registers `reset` under `name`; a second registration under the same name replaces the first.
void register_test_reset(std::string name, std::function<void()> reset);

// Runs every registered reset, in the order of first registration.
void run_test_resets();

}  // namespace sys
