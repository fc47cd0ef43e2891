// The simulated desktop's control channel: when LUMVIK_SIM_CONTROL names an inherited
// descriptor (a number) or a socket path, a thread serves line-delimited JSON requests on it,
// one answer line per request (see sys/sim/control_channel.h and control_request.cpp for the
// requests). For tools and tests that drive the built executable from outside.
//
// The picture of the desktop kept in LUMVIK_SIM_SVG is written by its own thread (see
// sys/sim/picture_control.h).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "log/log.h"
#include "model.h"
#include "sys/sim/control.h"
#include "sys/sim/control_channel.h"

namespace sys::sim {
namespace {

constexpr std::string_view kControlLog = "sys::sim::control";

// Serves one connection until its peer closes it.
void serve(int fd) {
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string reply = answer_control_request(std::string_view(pending).substr(0, end)) + "\n";
      pending.erase(0, end + 1);
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  }
}

void serve_path(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || path.size() >= sizeof address.sun_path) {
    logging::error(kControlLog, "cannot serve the control channel at {}", path);
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    logging::error(kControlLog, "cannot serve the control channel at {}: {}", path, std::strerror(errno));
    ::close(listener);
    return;
  }
  while (true) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;
    }
    serve(connection);
    ::close(connection);
  }
}

}  // namespace

void start_control_channel() {
  const char* named = std::getenv("LUMVIK_SIM_CONTROL");
  if (named == nullptr || *named == 0) return;
  const std::string target(named);
  const bool descriptor = target.find_first_not_of("0123456789") == std::string::npos;
  std::thread([target, descriptor] {
    if (descriptor) {
      serve(std::stoi(target));
    } else {
      serve_path(target);
    }
  }).detach();
}

}  // namespace sys::sim
