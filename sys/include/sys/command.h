// Running a command-line program: its arguments one by one, never through a shell.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// What becomes of the program's standard output and standard error.
enum class CommandOutput : unsigned char { discard, capture, inherit };

struct CommandOptions {
  CommandOutput output = CommandOutput::capture;
  // Started and left to run on its own: nothing is waited for or captured.
  bool detach = false;
};

struct CommandResult {
  int status = 0;  // the exit status; meaningless when `signal` is set
  std::optional<int> signal;  // the signal that ended the program
  std::string standard_output;
  std::string standard_error;

  bool success() const { return !signal && status == 0; }
  // "exit status: {}" or "signal: {}".
  std::string status_text() const;
};

// Runs `program` with `arguments` and waits for it, capturing its standard output and standard
// error (bytes as written). The errno value when the program cannot be started.
std::expected<CommandResult, int> run_command(const std::string& program, const std::vector<std::string>& arguments);
// As above with the output and waiting chosen; a detached run answers an empty result.
std::expected<CommandResult, int> run_command(const std::string& program, const std::vector<std::string>& arguments,
                                              CommandOptions options);

}  // namespace sys
