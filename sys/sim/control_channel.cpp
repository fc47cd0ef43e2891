// The simulated desktop's control channel: when LUMVIK_SIM_CONTROL names an inherited
// descriptor (a number) or a socket path, line-delimited JSON requests are served on it, one
// answer line per request (see sys/sim/control_channel.h and control_request.cpp for the
// requests). For tools and tests that drive the built executable from outside. Each client of
// a socket path has a thread of its own, so one that waits or misbehaves keeps no other waiting;
// a socket another process listens on is left alone.
//
// The picture of the desktop kept in LUMVIK_SIM_SVG is written by its own thread (see
// sys/sim/picture_control.h).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "model.h"
#include "sys/sim/control.h"
#include "sys/sim/control_channel.h"

namespace sys::sim {
namespace {

constexpr std::string_view kControlLog = "sys::sim::control";

// The longest request line: far above any request (a whole desktop's windows fit in a few
// kilobytes), so a client that never ends its line is answered and let go instead of growing
// the daemon without end.
constexpr std::size_t kLineLimit = std::size_t{1} << 20;
// The clients a socket path serves at once, each on a thread of its own; the next one is told
// so and let go.
constexpr int kClientLimit = 16;
// How long an answer may wait for a client that does not read it.
constexpr timeval kSendLimit{10, 0};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// False when the peer is gone or does not take the line in time.
bool send_line(int fd, const std::string& line) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string refusal(std::string_view error) { return fmt::format("{{\"ok\":false,\"error\":\"{}\"}}\n", error); }

// Serves one connection until its peer closes it, or until a line grows past the limit (which
// is answered, and the connection let go: what follows it cannot be told from the rest of it).
void serve(int fd) {
  std::string pending;
  std::size_t searched = 0;  // bytes of `pending` known to hold no line end
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end = 0;
    while ((end = pending.find('\n', searched)) != std::string::npos && end <= kLineLimit) {
      if (!send_line(fd, answer_control_request(std::string_view(pending).substr(0, end)) + "\n")) return;
      pending.erase(0, end + 1);
      searched = 0;
    }
    if (end == std::string::npos) searched = pending.size();
    if (end != std::string::npos || pending.size() > kLineLimit) {
      logging::warn(kControlLog, "a control request line is longer than {} bytes: its client is let go", kLineLimit);
      send_line(fd, refusal(fmt::format("a request line is longer than {} bytes", kLineLimit)));
      return;
    }
  }
}

// Runs `body` on a detached thread of its own; false (said in the log) when none can be had.
template <class Body>
bool start_thread(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
    return true;
  } catch (const std::system_error& e) {
    logging::error(kControlLog, "cannot start a thread of the control channel: {}", e.what());
    return false;
  }
}

// Serves a client of the socket path on a thread of its own while fewer than kClientLimit are
// served; past that, the client is told so and let go.
void serve_client(Descriptor connection) {
  static std::atomic<int> serving{0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendLimit, sizeof kSendLimit);
  if (serving.fetch_add(1) >= kClientLimit) {
    serving.fetch_sub(1);
    send_line(connection.get(), refusal(fmt::format("the control channel serves {} clients at most", kClientLimit)));
    return;
  }
  const bool started = start_thread([connection = std::move(connection)] {
    serve(connection.get());
    serving.fetch_sub(1);
  });
  if (!started) serving.fetch_sub(1);
}

enum class Occupant { none, stale_socket, listener, other };

// What stands at the path: a socket someone accepts connections on is another process's channel
// and is left alone; only a socket nobody listens on any more may be replaced.
Occupant occupant(const std::string& path, const sockaddr_un& address) {
  struct ::stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Occupant::none : Occupant::other;
  if (!S_ISSOCK(info.st_mode)) return Occupant::other;
  const Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return Occupant::other;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return Occupant::listener;
  }
  return errno == ECONNREFUSED ? Occupant::stale_socket : Occupant::other;
}

// The listening socket at the path, or none (said in the log).
std::optional<Descriptor> listen_at(const std::string& path) {
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener.get() < 0 || path.size() >= sizeof address.sun_path) {
    logging::error(kControlLog, "cannot serve the control channel at {}", path);
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  switch (occupant(path, address)) {
    case Occupant::listener:
      logging::error(kControlLog, "cannot serve the control channel at {}: another process serves it there", path);
      return std::nullopt;
    case Occupant::other:
      logging::error(kControlLog, "cannot serve the control channel at {}: something else stands there", path);
      return std::nullopt;
    case Occupant::stale_socket:
      ::unlink(path.c_str());
      break;
    case Occupant::none:
      break;
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), kClientLimit) != 0) {
    logging::error(kControlLog, "cannot serve the control channel at {}: {}", path, std::strerror(errno));
    return std::nullopt;
  }
  logging::info(kControlLog, "serving the control channel at {}", path);
  return listener;
}

// Takes the clients of the listening socket, each served on a thread of its own.
void take_clients(const Descriptor& listener) {
  while (true) {
    const int connection = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      serve_client(Descriptor(connection));
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;
    // Out of descriptors or memory: the client waits in the backlog until some are free again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The descriptor LUMVIK_SIM_CONTROL names by its number, if it is one.
std::optional<int> descriptor_named(const std::string& target) {
  int fd = -1;
  const auto [end, error] = std::from_chars(target.data(), target.data() + target.size(), fd);
  if (error != std::errc() || end != target.data() + target.size() || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

void start_control_channel() {
  const char* named = std::getenv("LUMVIK_SIM_CONTROL");
  if (named == nullptr || *named == 0) return;
  const std::string target(named);
  if (target.find_first_not_of("0123456789") == std::string::npos) {
    const auto fd = descriptor_named(target);
    if (!fd) {
      logging::error(kControlLog, "cannot serve the control channel on descriptor {}", target);
      return;
    }
    start_thread([fd = *fd] { serve(fd); });
    return;
  }
  // The socket is taken here, before the thread starts: what stands in the way is said while
  // the process starts, not while it may be ending.
  auto listener = listen_at(target);
  if (!listener) return;
  start_thread([listener = std::move(*listener)] { take_clients(listener); });
}

}  // namespace sys::sim
