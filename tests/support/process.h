// Running a program from a test and collecting what it printed.
#pragma once

#include <string>
#include <vector>

namespace lumvik::test {

struct ProcessResult {
  // The exit status, or 128 + the signal number when a signal ended the process.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (the program name is added in front) in the test's environment,
// waits for it, and returns its status and both output streams. Throws std::system_error when
// the program cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace lumvik::test
