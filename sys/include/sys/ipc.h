// The client-daemon message channel: Unix-domain stream sockets in a private directory, with
// the operations and failure texts of a Mach port channel.
//
//   daemon: check_in (finds no pre-made port) / register_service, Service::receive, the
//           request's ReplyRight::send, Service::send_event to a subscriber's event port;
//   client: look_up, Connection::open (send, optionally asking for a reply or offering an
//           event port), Connection::receive / try_receive / receive_event.
//
// One message per connection, behind a fixed 16-byte header: the magic "LMVK", version 1, the
// flags (reply wanted; carries an event port), two zero bytes, the message id 0 and the
// payload length (32-bit, little endian). A request announcing more than kMaxRequestBytes is
// refused; memory is never reserved from an announced length.
//
// Roles of a connection after its request: a request that wants a reply keeps it as its reply
// right (one reply frame, then it closes; closing without a reply is "the peer has exited"
// for the client); a connection that carries an event port (whatever else its flags say)
// becomes that port, closed when the daemon releases it, which ends the client's stream.
//
// The service's reader thread drives the channel inside receive(): it accepts, reads, times
// out connections incomplete for kStallLimit, and finishes reply and event writes that the
// socket could not take at once (a reply with no progress for kStallLimit is abandoned as
// "nothing is ready and waiting was declined"). Nothing here waits for a client anywhere
// else. SIGPIPE is never raised.
//
// Memory for requests: the bytes of every request read but not handed out yet count against
// one budget, kIncompleteRequestBudget. A request's buffer grows step by step as its bytes
// come (doubling from 64 KiB, never past its announced length); a step that would take the
// total past the budget waits, and the channel reads nothing more from that connection until
// other requests complete or go. The last kSmallRequestReserve of the budget is kept for
// requests of at most kSmallRequestBytes, so that connections holding large unfinished
// requests never hold up the ordinary small ones. A buffer's memory goes back to the system
// when its request is done.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/clock.h"
#include "sys/ipc_error.h"

namespace sys::ipc {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kReplyWanted = 1;
inline constexpr std::uint8_t kCarriesPort = 2;
inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::uint32_t kMaxRequestBytes = std::uint32_t{16} << 20;
inline constexpr std::chrono::seconds kStallLimit{10};
inline constexpr std::size_t kIncompleteRequestBudget = std::size_t{64} << 20;
inline constexpr std::size_t kSmallRequestBytes = std::size_t{64} << 10;
inline constexpr std::size_t kSmallRequestReserve = std::size_t{8} << 20;

// The private directory of the sockets: $XDG_RUNTIME_DIR/lumvik when that is absolute, else
// /tmp/lumvik-<uid>; created 0700 and refused (an ERROR line saying why) unless it is a real
// directory owned by the user with no group or other permission bits.
std::expected<std::filesystem::path, Error> runtime_directory();
// `<runtime directory>/<name>.sock`, the name percent-encoded outside [A-Za-z0-9._-] and
// shortened with a hash when the path would not fit a socket address.
std::expected<std::filesystem::path, Error> socket_path(std::string_view name);

// One header; `length` is the payload's.
std::array<std::uint8_t, kHeaderBytes> encode_header(std::uint8_t flags, std::uint32_t length);

class Channel;
using EventPortName = std::uint32_t;

// The right to answer one request: one reply, then the connection closes. Dropped unused, it
// closes the connection unanswered.
class ReplyRight {
 public:
  ReplyRight(ReplyRight&&) noexcept;
  ReplyRight& operator=(ReplyRight&&) noexcept;
  ~ReplyRight();

  // Sends the reply without waiting; `done` runs once with the outcome, on this thread when
  // it is known at once, otherwise on the service's reader thread. A payload of 4 GiB or
  // more fails with "payload too large" before anything is sent.
  void send(Bytes payload, std::function<void(std::expected<void, Error>)> done) &&;

 private:
  friend class Channel;
  ReplyRight(std::shared_ptr<Channel> channel, std::uint64_t connection);
  std::shared_ptr<Channel> channel_;
  std::uint64_t connection_ = 0;
};

// One request as the service received it. `transit` is held until the request is handed on.
struct Message {
  Bytes payload;
  std::optional<ReplyRight> reply;
  std::optional<EventPortName> port;
  BackgroundWork transit;
};

// One event to an event port of any of the process's services, by its name, as
// Service::send_event; a name that names no port gives "the peer has exited".
std::expected<void, Error> send_to_port(EventPortName port, std::span<const std::uint8_t> payload);

// Sends to and releases the event ports of one service; copies share the service's channel.
class PortSender {
 public:
  // As Service::send_event.
  std::expected<void, Error> send_event(EventPortName port, std::span<const std::uint8_t> payload) const;
  // As Service::release_event_port.
  void release_event_port(EventPortName port) const;

 private:
  friend class Service;
  explicit PortSender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<Channel> channel_;
};

// The daemon's receive right on its service name: the socket, its lock and the connections.
class Service {
 public:
  Service(Service&&) noexcept = default;
  Service& operator=(Service&&) noexcept = default;
  ~Service();

  // The next request, or the failure of a connection ("malformed message: ..."); blocks the
  // calling thread (the service's one reader) while it drives the channel, until `until` (the
  // uptime clock) when given: "nothing is ready and waiting was declined" then. After close():
  // nothing more comes, every call fails with "the peer has exited".
  std::expected<Message, Error> receive(std::optional<UptimeClock::time_point> until = std::nullopt);
  // The bytes held now for requests read and not handed out yet, as the budget counts them.
  std::size_t request_bytes_held() const;
  // Ends receive() and closes every connection; any thread.
  void close();
  bool closed() const;

  // One event to a subscriber's port without waiting. A partly written earlier event is
  // finished first; when the socket takes nothing, this event is lost ("nothing is ready and
  // waiting was declined"); a client that has gone gives "the peer has exited".
  std::expected<void, Error> send_event(EventPortName port, std::span<const std::uint8_t> payload);
  // Closes the port once its pending bytes are written (or abandoned).
  void release_event_port(EventPortName port);

  const std::filesystem::path& path() const;
  PortSender ports() const { return PortSender(channel_); }

 private:
  friend std::expected<Service, Error> register_service(std::string_view name);
  explicit Service(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<Channel> channel_;
};

// No launch agent hands out a pre-made port here: always "unknown name".
std::expected<Service, Error> check_in(std::string_view name);
// Takes the name: an exclusive lock on `<socket>.lock` for the life of the service ("another
// process already owns that service name" while another holds it), then the socket, replacing
// a stale socket file.
std::expected<Service, Error> register_service(std::string_view name);

// ---- client ---------------------------------------------------------------------------------

struct Address {
  std::filesystem::path path;
};
// "no process is registered under that service name" when no socket stands there.
std::expected<Address, Error> look_up(std::string_view name);

// The client's end of one message's connection.
class Connection {
 public:
  // Connects and sends one request with `flags`.
  static std::expected<Connection, Error> open(const Address& address, std::span<const std::uint8_t> payload,
                                               std::uint8_t flags);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // The one reply; "the peer has exited" when the daemon closes without one. Blocks until
  // `deadline` (uptime clock) if given; "nothing is ready and waiting was declined" then.
  std::expected<Bytes, Error> receive(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // A complete frame if one is there now; nothing otherwise.
  std::expected<std::optional<Bytes>, Error> try_receive();
  // The next event of a subscription; nothing when the daemon ended the stream.
  std::expected<std::optional<Bytes>, Error> receive_event(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  int descriptor() const { return fd_; }

 private:
  explicit Connection(int fd) : fd_(fd) {}
  // Reads what is there (waiting up to `timeout_ms`, -1 forever); false at end of stream.
  std::expected<bool, Error> fill(int timeout_ms);
  std::optional<Bytes> take_frame(std::expected<void, Error>& failure);
  int fd_ = -1;
  Bytes buffer_;
};

// Sends the raw bytes to the service as a client that breaks the protocol would (tests).
std::expected<int, Error> connect_raw(const Address& address);

}  // namespace sys::ipc
