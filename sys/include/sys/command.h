// Running a command-line program and waiting for it.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace sys {

struct CommandResult {
  int status = 0;  // the exit status
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` with `arguments`, waits for it to end and captures its standard output and
// standard error (bytes as written). The errno value when the program cannot be started.
std::expected<CommandResult, int> run_command(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace sys
