// Running a program from a test and collecting what it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// Changes to the test's environment for a child: a value sets the variable, none unsets it.
using Environment = std::map<std::string, std::optional<std::string>>;

// As above, with the environment changed and `input` on standard input.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                          std::string_view input = {});

// A program left running while the test goes on: its standard output and standard error are
// pipes read by the test. Dropping it kills the program (SIGKILL) and reaps it.
class ChildProcess {
 public:
  // `descriptors` maps descriptor numbers of the child (3 and up, or 2: standard error then
  // goes there instead of to err()) to descriptors of the test.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env,
               const std::map<int, int>& descriptors = {});
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Reads standard error until it holds `text` (true), the program closes it or `limit` of
  // real time passes (false). Everything read so far stays in err().
  bool wait_for_err(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  const std::string& err() const { return err_; }
  // Reads both streams to their end and reaps the program.
  ProcessResult wait();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace lumvik::test
