// The test's end of the simulated desktop's control channel of a program started with
// LUMVIK_SIM_CONTROL=3, or a client of a channel served at a socket path (see
// sys/sim/control_channel.cpp for the requests).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumvik::test {

class SimControl {
 public:
  // A connected pair: hand child_end() to the program as its descriptor 3.
  SimControl();
  // A client of the channel served at `socket`; throws std::runtime_error when nobody serves it.
  explicit SimControl(const std::filesystem::path& socket);
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  int child_end() const { return child_; }
  // Closes the child's end in the test once the program has it.
  void release_child_end();
  // One request and its answer; throws std::runtime_error when the channel ends, or when no
  // answer comes within the answer limit.
  nlohmann::json request(const nlohmann::json& request);
  // How long of real time request() waits for an answer; none: for ever.
  void set_answer_limit(std::optional<std::chrono::milliseconds> limit) { limit_ = limit; }

  // The bytes sent as they are (a bad client's). False when the channel no longer takes them.
  bool send(std::string_view bytes);
  // The next answer line, without its end; none when the channel ended first. Throws
  // std::runtime_error when nothing comes within the answer limit.
  std::optional<std::string> answer_line();

 private:
  int own_ = -1;
  int child_ = -1;
  std::optional<std::chrono::milliseconds> limit_;
};

}  // namespace lumvik::test
