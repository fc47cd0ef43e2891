/*
 * Talks with a control channel over a Unix stream socket, one JSON text per line each way. The
 * object holds either a connected pair, one end of which goes to a child program, or a client
 * connection to a socket path. request() joins send() and answer_line(), so an answer is matched
 * to its request by order alone.
 */
#include "tests/support/sim_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace lumvik::test {

SimControl::SimControl() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
  own_ = ends[0];
  // Kept above the descriptor the child receives it as, so that the child's copy is a new one.
  child_ = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  ::close(ends[1]);
}

SimControl::SimControl(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The terminating null must fit too: with the 108 bytes Linux has here, a path of 107 passes and
  // one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  own_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (own_ < 0 || ::connect(own_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Copied before close(), which may change errno. The descriptor is closed by hand because the
    // destructor does not run when a constructor throws.
    const std::string why = std::strerror(errno);
    if (own_ >= 0) ::close(own_);
    throw std::runtime_error("no control channel at " + path + ": " + why);
  }
}

SimControl::~SimControl() {
  if (own_ >= 0) ::close(own_);
  release_child_end();
}

// While the test holds this copy, the program's exit does not end the stream, and answer_line()
// would go on waiting.
void SimControl::release_child_end() {
  if (child_ >= 0) ::close(child_);
  child_ = -1;
}

bool SimControl::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(own_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> SimControl::answer_line() {
  const auto end = limit_ ? std::chrono::steady_clock::now() + *limit_ : std::chrono::steady_clock::time_point::max();
  std::string answer;
  char c = 0;
  while (true) {
    if (limit_) {
      // Rounded up, so that a last 0.4 ms waits 1 ms instead of counting as no time left. The
      // limit covers the whole line, not each byte.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd polled{own_, POLLIN, 0};
      const int ready = left.count() <= 0 ? 0 : ::poll(&polled, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) throw std::runtime_error("no answer on the control channel in time");
    }
    // One byte at a time, so that whatever follows the line end stays in the socket for the next
    // call.
    const ssize_t n = ::read(own_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return answer;
    answer += c;
  }
}

nlohmann::json SimControl::request(const nlohmann::json& request) {
  if (!send(request.dump() + "\n")) throw std::runtime_error("the control channel is closed");
  const auto answer = answer_line();
  if (!answer) throw std::runtime_error("the control channel ended");
  return nlohmann::json::parse(*answer);
}

}  // namespace lumvik::test
