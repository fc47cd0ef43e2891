#include "tests/support/sim_control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

SimControl::~SimControl() {
  if (own_ >= 0) ::close(own_);
  release_child_end();
}

void SimControl::release_child_end() {
  if (child_ >= 0) ::close(child_);
  child_ = -1;
}

nlohmann::json SimControl::request(const nlohmann::json& request) {
  const std::string line = request.dump() + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(own_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the control channel is closed");
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char c = 0;
  while (true) {
    const ssize_t n = ::read(own_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the control channel ended");
    if (c == '\n') break;
    answer += c;
  }
  return nlohmann::json::parse(answer);
}

}  // namespace lumvik::test
