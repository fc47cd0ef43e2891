// What the kernel counts of the threads of this process (/proc/self/task), for tests that show
// a thread sleeping while nothing is for it to do.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <fmt/format.h>

namespace lumvik::test {

// The ids of the threads of this process.
inline std::set<pid_t> process_threads() {
  std::set<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    out.insert(std::stoi(task.path().filename().string()));
  }
  return out;
}

// How often the thread has given the processor up to wait: each wake-up from a sleep counts
// one (-1 when there is no such thread).
inline long thread_sleeps(pid_t thread) {
  std::ifstream status(fmt::format("/proc/self/task/{}/status", thread));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// The thread's state letter ('R' running, 'S' sleeping, ...; '?' when there is no such thread).
inline char thread_state(pid_t thread) {
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", thread));
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(") ");
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

}  // namespace lumvik::test
