// The test's end of the simulated desktop's control channel of a program started with
// LUMVIK_SIM_CONTROL=3 (see sys/sim/control_channel.cpp for the requests).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace lumvik::test {

class SimControl {
 public:
  // A connected pair: hand child_end() to the program as its descriptor 3.
  SimControl();
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  int child_end() const { return child_; }
  // Closes the child's end in the test once the program has it.
  void release_child_end();
  // One request and its answer; throws std::runtime_error when the channel ends.
  nlohmann::json request(const nlohmann::json& request);

 private:
  int own_ = -1;
  int child_ = -1;
};

}  // namespace lumvik::test
