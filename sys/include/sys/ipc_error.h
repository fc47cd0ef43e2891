// The failures of the client-daemon message channel, with the texts of a Mach port channel.
#pragma once

#include <cstdint>
#include <string>

namespace sys::ipc {

enum class Failure : std::uint8_t {
  unknown_name,  // "no process is registered under that service name"
  name_taken,    // "another process already owns that service name"
  peer_exited,   // "the peer has exited"
  not_ready,     // "nothing is ready and waiting was declined"
  malformed,     // "malformed message: {detail}"
  interior_nul,  // "the service name contains an interior NUL"
  encode,        // "the value could not be encoded"
  decode,        // "the message did not decode as the expected type"
  kernel,        // "mach error 0x{code}"
};

struct Error {
  Failure kind = Failure::kernel;
  std::string detail{};  // malformed: the detail
  std::uint32_t code = 5;  // kernel: the return code
  std::string text() const;
  bool operator==(const Error&) const = default;
};

}  // namespace sys::ipc
