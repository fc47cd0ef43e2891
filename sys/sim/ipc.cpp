// The message channel over Unix-domain sockets.
#include "sys/ipc.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "log/log.h"
#include "model.h"
#include "sys/test_reset.h"

namespace sys::ipc {
namespace {

// Carries framed messages between processes of the same user over Unix stream sockets. A service
// takes a file lock, binds a socket and runs a receive loop that accepts connections, reads one
// request from each and hands it out as a message; the request's flags decide whether the
// connection then closes, waits for one reply or stays open for events. Connections and queues sit
// behind the channel's mutex, and a thread that changes them while the loop waits writes to a pipe
// to wake it. A client derives the same socket path from the name, connects, sends one whole frame
// and cuts what comes back into frames.
constexpr std::string_view kIpcLog = "sys::ipc";
constexpr std::array<std::uint8_t, 4> kMagic = {'L', 'M', 'V', 'K'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint32_t kKernFailure = 5;
// How often the reader looks at the clock while nothing happens on the virtual clock: the
// clock moves there without waking the socket wait.
constexpr int kPollSliceMs = 20;

// How long the socket wait may last. On the real clock until the next deadline the reader acts
// on (none: until a wake-up or a socket's event), so an idle reader sleeps; on the virtual clock
// a slice, and the deadlines are looked at again after it.
int poll_timeout_ms(std::optional<UptimeClock::time_point> next) {
  if (sim::model().mode.load(std::memory_order_acquire) != sim::ClockMode::real) return kPollSliceMs;
  // To poll, -1 means waiting without a limit.
  if (!next) return -1;
  // Rounded up, so that 0.4 ms left waits 1 ms; a wait of 0 would make the reader spin until the
  // deadline came.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - UptimeClock::now()).count();
  // A deadline already past gives 0; a negative number would make poll wait without a limit.
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

Error fail(Failure kind, std::string detail = {}) { return Error{kind, std::move(detail)}; }
Error malformed(std::string detail) { return fail(Failure::malformed, std::move(detail)); }
// An errno of 0 is replaced by kKernFailure, so a kernel error does not carry a code that reads as
// success.
Error kernel_error(int err) {
  Error e;
  e.kind = Failure::kernel;
  e.code = static_cast<std::uint32_t>(err == 0 ? kKernFailure : err);
  return e;
}

// These errors mean that the other end has closed; callers report them as peer_exited and not as
// kernel errors.
bool is_peer_gone(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

// A request buffer's first size and its growth: doubling, never past the request's length.
constexpr std::size_t kFirstBufferBytes = std::size_t{64} << 10;
// A request of 200 KiB gets buffers of 64, 128 and then 200 KiB; one of 10 bytes gets 10 bytes at
// its first step.
std::size_t next_capacity(std::size_t capacity, std::size_t length) {
  return std::min<std::size_t>(length, std::max(kFirstBufferBytes, capacity * 2));
}

// Whether the buffer of a request of `length` bytes may grow to `to` bytes while `held` bytes
// are held in all (the old buffer among them: both live while the bytes move over). Only small
// requests reach into the reserve: a large request's first step is no bigger than a small
// request, but it is a large request's all the same.
bool fits_budget(std::size_t held, std::size_t to, std::size_t length) {
  const std::size_t limit =
      length <= kSmallRequestBytes ? kIncompleteRequestBudget : kIncompleteRequestBudget - kSmallRequestReserve;
  // For a step from 64 to 128 KiB, `held` already counts the old 64, so 128 more must fit although
  // the step adds only 64 in the end.
  return held + to <= limit;
}

// Freed request buffers go back to the system at once, as macOS's allocator gives back what
// a burst of requests took. glibc would otherwise raise its mapping threshold to the size of
// the first large block freed (up to 32 MiB) and keep every later request buffer in its heaps
// after the request is done; and the first step of every large request (kFirstBufferBytes)
// must be mapped too, or a burst of many connections leaves its steps in the heaps.
void return_large_blocks_when_freed() {
  static std::once_flag once;
  // Setting the threshold explicitly also turns off glibc's own adjustment of it, and once per
  // process is enough.
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kFirstBufferBytes)); });
}

// Owns one file descriptor, with -1 for none. Moving leaves -1 behind, so a descriptor is closed
// once, by its last holder.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& o) noexcept {
    // Without this test a move onto itself would close the descriptor and then store -1.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  // The caller takes over the descriptor and has to close it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Least significant byte first, whatever the machine's own order: 01 02 00 00 reads as 1 + 2 * 256
// = 513.
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct Header {
  std::uint8_t flags = 0;
  std::uint32_t length = 0;
};

// Needs 16 readable bytes at `p`: magic in 0 to 3, version in 4, flags in 5, zeros in 6 to 11,
// payload length in 12 to 15. The length is passed on unchecked; the service side holds it against
// its own limit in read_from.
std::expected<Header, Error> parse_header(const std::uint8_t* p) {
  if (!std::equal(kMagic.begin(), kMagic.end(), p) || p[4] != kVersion || p[6] != 0 || p[7] != 0 ||
      read_u32(p + 8) != 0) {
    return std::unexpected(malformed("not a complex message"));
  }
  // A flag bit outside the two known ones is refused, since the reader would not know what the
  // sender expects of it.
  if ((p[5] & ~(kReplyWanted | kCarriesPort)) != 0) return std::unexpected(malformed("unsupported descriptor kind"));
  return Header{p[5], read_u32(p + 12)};
}

// The size is cut to 32 bits here, so callers check it against that range first.
Bytes frame(std::uint8_t flags, std::span<const std::uint8_t> payload) {
  const auto header = encode_header(flags, static_cast<std::uint32_t>(payload.size()));
  Bytes out(header.size() + payload.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

// Writes what the socket takes now: the bytes written, or the error number.
std::expected<std::size_t, int> write_some(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, where SIGPIPE could end the process.
    // MSG_DONTWAIT matters because callers hold the channel's mutex.
    const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full socket is no error: the count so far is returned, which may be 0.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // The count of bytes written in earlier rounds is lost here, so the stream cannot be
      // continued; callers close the connection.
      return std::unexpected(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// Makes a service name usable as one file name: "a/b" becomes "a%2Fb", and ".." becomes "%2E.".
// The percent sign is itself encoded, so two different names cannot end up with the same text.
std::string percent_encoded(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (plain) {
      out += c;
    } else {
      // The cast keeps bytes above 0x7F from turning negative where char is signed.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  // "." and ".." are not names of files.
  if (out == "." || out == "..") out = fmt::format("%2E{}", out.substr(1));
  return out;
}

// The 64-bit FNV-1a hash. Service and client compute it separately and must agree, as it becomes
// part of the socket's file name; std::hash gives no such promise between programs.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

std::string Error::text() const {
  switch (kind) {
    case Failure::unknown_name: return "no process is registered under that service name";
    case Failure::name_taken: return "another process already owns that service name";
    case Failure::peer_exited: return "the peer has exited";
    case Failure::not_ready: return "nothing is ready and waiting was declined";
    case Failure::malformed: return fmt::format("malformed message: {}", detail);
    case Failure::interior_nul: return "the service name contains an interior NUL";
    case Failure::encode: return "the value could not be encoded";
    case Failure::decode: return "the message did not decode as the expected type";
    case Failure::kernel: break;
  }
  // Only the kernel kind gets here; code 13 prints as "mach error 0xd".
  return fmt::format("mach error {:#x}", code);
}

// The counterpart of parse_header: bytes 6 to 11 stay zero, as the parser demands, and the length
// goes in least significant byte first, so 513 is stored as 01 02 00 00 from byte 12 on.
std::array<std::uint8_t, kHeaderBytes> encode_header(std::uint8_t flags, std::uint32_t length) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  std::copy(kMagic.begin(), kMagic.end(), h.begin());
  h[4] = kVersion;
  h[5] = flags;
  for (int i = 0; i < 4; ++i) h[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return h;
}

// Creates the directory if need be, then checks what really stands there, since an existing one
// may have been made by somebody else. Service and client both come through here and so look in
// the same place.
std::expected<std::filesystem::path, Error> runtime_directory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls back to /tmp; a relative one would mean a different
  // directory for each working directory.
  const bool use_xdg = xdg != nullptr && xdg[0] == '/';
  const std::filesystem::path dir = use_xdg ? std::filesystem::path(xdg) / "lumvik"
                                            : std::filesystem::path(fmt::format("/tmp/lumvik-{}", ::getuid()));
  // An existing entry is no failure yet; the checks below decide about it. Missing parent
  // directories are not created.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    // Saved first, because building the log line may change errno.
    const int err = errno;
    logging::error(kIpcLog, "cannot create the socket directory {}: {}", dir.string(),
                   std::system_category().message(err));
    return std::unexpected(kernel_error(err));
  }
  struct ::stat info {};
  // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a proper
  // directory.
  if (::lstat(dir.c_str(), &info) != 0) {
    const int err = errno;
    logging::error(kIpcLog, "cannot inspect the socket directory {}: {}", dir.string(),
                   std::system_category().message(err));
    return std::unexpected(kernel_error(err));
  }
  std::string wrong;
  if (!S_ISDIR(info.st_mode)) {
    wrong = "it is not a directory";
  } else if (info.st_uid != ::getuid()) {
    wrong = fmt::format("it belongs to user {}, not to user {}", info.st_uid, ::getuid());
  } else if ((info.st_mode & 077) != 0) {
    // Mode 0755 leaves 055 under the mask and is refused; 0700 leaves 0.
    wrong = fmt::format("its mode {:04o} lets the group or others in", info.st_mode & 07777);
  }
  if (!wrong.empty()) {
    logging::error(kIpcLog, "refusing the socket directory {}: {}", dir.string(), wrong);
    return std::unexpected(kernel_error(EACCES));
  }
  return dir;
}

// Maps a name to its socket file. register_service and look_up must get the same path for the same
// name, so a change to this rule separates services from clients built with the older one.
std::expected<std::filesystem::path, Error> socket_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::unexpected(fail(Failure::interior_nul));
  auto dir = runtime_directory();
  if (!dir) return std::unexpected(dir.error());
  std::string file = percent_encoded(name);
  // Room for the directory, "/", ".sock.lock" and the terminating NUL in a socket address.
  const std::size_t room = sizeof(sockaddr_un{}.sun_path) - 1 - dir->string().size() - 1 - 5;
  // With sun_path at 108 bytes, a 21-character directory leaves 108 - 1 - 21 - 1 - 5 = 80
  // characters. A longer name is cut and gets a hash of the full name, so that names with the same
  // beginning still differ.
  if (file.size() > room || file.size() > 200) {
    const std::string hash = fmt::format("{:016x}", fnv1a(name));
    // The 17 characters are the "~" and the 16 hex digits of the hash.
    const std::size_t keep = std::min<std::size_t>(file.size(), room > 17 ? room - 17 : 0);
    // percent_encoded encodes "~", so a shortened name cannot equal one that was left whole. At
    // most 32 + 17 = 49 characters remain.
    file = file.substr(0, std::min<std::size_t>(keep, 32)) + "~" + hash;
  }
  return *dir / (file + ".sock");
}

// ---- the daemon's channel ---------------------------------------------------------------------

namespace {

// Connections are numbered process-wide, so an event port's name (its connection's number)
// names it in the whole process, as a port name does in a task.
std::uint64_t next_connection_id() {
  // Starts at 1, leaving 0 free for a reply right that was moved from and for the entries of the
  // poll list that are no connection.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// The process's event ports: name -> the channel holding the connection.
struct PortTable {
  // Innermost of the two locks: complete takes it with a channel's mutex held, so code holding it
  // must not lock a channel.
  std::mutex mutex;
  // Weak pointers, so a named port does not keep its channel alive.
  std::unordered_map<EventPortName, std::weak_ptr<Channel>> ports;
};

// The table is allocated once and not freed, so it can still be used while static objects are
// destroyed at exit. The test reset empties it in place, which keeps references to it valid.
PortTable& port_table() {
  static PortTable* table = [] {
    auto* t = new PortTable;
    register_test_reset("sys::ipc::ports", [t] {
      std::lock_guard lock(t->mutex);
      t->ports.clear();
    });
    return t;
  }();
  return *table;
}

void name_port(EventPortName port, std::weak_ptr<Channel> channel) {
  auto& table = port_table();
  std::lock_guard lock(table.mutex);
  table.ports.insert_or_assign(port, std::move(channel));
}

void forget_port(EventPortName port) {
  auto& table = port_table();
  std::lock_guard lock(table.mutex);
  table.ports.erase(port);
}

// Null if the name is unknown or its channel is gone. The table's mutex is released on return,
// before the caller locks the channel.
std::shared_ptr<Channel> channel_of_port(EventPortName port) {
  auto& table = port_table();
  std::lock_guard lock(table.mutex);
  const auto it = table.ports.find(port);
  return it == table.ports.end() ? nullptr : it->second.lock();
}

}  // namespace

// The service side of the socket. It must live in a shared_ptr, because complete gives reply
// rights a shared_ptr to it. Messages in ready_ may hold such rights, so the channel can keep
// itself alive until they are handed out or close() empties the queue; waiting for the destructor
// is not enough.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  using Done = std::function<void(std::expected<void, Error>)>;

  Channel(Descriptor listener, Descriptor lock, std::filesystem::path path)
      : listener_(std::move(listener)), lock_(std::move(lock)), path_(std::move(path)) {
    // Non-blocking at both ends: the reader drains the pipe until it is empty, and a wake-up must
    // not block on a full pipe while the mutex is held.
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wake_read_ = Descriptor(fds[0]);
      wake_write_ = Descriptor(fds[1]);
    }
  }
  ~Channel() { close(); }

  const std::filesystem::path& path() const { return path_; }

  std::expected<Message, Error> receive(std::optional<UptimeClock::time_point> until);
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_locked();
  }
  // Gives the name up at once; rights still held elsewhere find their connections gone.
  void close() {
    // Declared outside the locked block so that the contents are destroyed after the mutex is
    // released; drop_reply would otherwise lock it a second time on the same thread.
    std::map<std::uint64_t, Connection> dropped;
    std::vector<Message> unread;  // their reply rights lock the channel as they go
    {
      std::lock_guard lock(mutex_);
      // Service's destructor, an explicit close and the channel's own destructor may all get here;
      // the first does the work.
      if (closed_) return;
      closed_ = true;
      // The socket file goes while the lock is still held. In the other order a new owner could
      // bind in between, and this call would remove its socket.
      if (listener_.get() >= 0) ::unlink(path_.c_str());
      listener_.reset();
      lock_.reset();
      dropped.swap(connections_);
      unread.swap(ready_);
    }
    // A receive waiting in poll comes back, sees closed_ and returns peer_exited.
    wake();
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void reply(std::uint64_t id, Bytes payload, Done done);
  void drop_reply(std::uint64_t id);
  std::expected<void, Error> send_event(EventPortName port, std::span<const std::uint8_t> payload);
  void release_port(EventPortName port);

 private:
  // A connection goes from reading to awaiting_reply and, if the reply does not fit the socket at
  // once, to writing_reply; or from reading to event_port. A request that asks for neither is
  // closed while still in reading.
  enum class Stage : std::uint8_t { reading, awaiting_reply, writing_reply, event_port };
  struct Connection {
    // Empty after a failure or a finished one-way request; the reader then removes the entry.
    Descriptor fd;
    Stage stage = Stage::reading;
    std::array<std::uint8_t, kHeaderBytes> head{};
    std::size_t head_read = 0;
    std::optional<Header> header;  // once `head` is whole and valid
    Bytes in;                      // the payload read so far
    bool hung_up = false;          // the client closed with its whole request sent
    Bytes out;            // unwritten bytes of the reply or of the last event
    std::size_t out_at = 0;
    // Acted on while reading, while writing a reply and once an event port is being released. An
    // open request waiting for its answer has no time limit.
    UptimeClock::time_point deadline{};
    // Set only when part of a reply is left for the reader to write.
    Done done;
    bool releasing = false;  // event port: close once `out` is written
  };

  // The byte's value does not matter. A failed write to a full pipe can be ignored, since the
  // bytes already in it make poll return.
  void wake() {
    const std::uint8_t byte = 1;
    [[maybe_unused]] const auto n = ::write(wake_write_.get(), &byte, 1);
  }
  void accept_all(std::vector<Error>& failures);
  // What the budget counts: the buffers of the requests being read and of those read and not
  // handed out yet.
  std::size_t held_locked() const;
  // Whether the connection's next bytes may be read with `held` bytes held.
  static bool can_take_more(const Connection& c, std::size_t held);
  // A connection waiting for room whose client has gone: what is left of its request can never
  // come.
  static bool never_completes(const Connection& c);
  // Reads what the connection has, as far as the budget lets it grow (`held` follows); a
  // finished request goes to `ready`.
  void read_from(std::uint64_t id, Connection& c, std::size_t& held, std::vector<Error>& failures);
  void complete(std::uint64_t id, Connection& c);
  void flush(Connection& c);
  void finish(std::uint64_t id, std::expected<void, Error> outcome, std::vector<std::pair<Done, std::expected<void, Error>>>& calls);

  // Guards the connections, the two queues, the listener, the lock and closed_. It is not held
  // while poll waits or while a Done callback runs, as the callback may call the channel again.
  std::mutex mutex_;
  Descriptor listener_;
  Descriptor lock_;
  Descriptor wake_read_;
  Descriptor wake_write_;
  std::filesystem::path path_;
  // Erasing one entry leaves iterators and references to the others valid, which the loops in
  // receive rely on.
  std::map<std::uint64_t, Connection> connections_;
  std::vector<Message> ready_;
  // Failures wait here and are handed out one for each call of receive.
  std::vector<Error> failed_;
  bool closed_ = false;
};

void Channel::accept_all(std::vector<Error>& failures) {
  while (true) {
    Descriptor fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    // The listener is non-blocking, so this is also the normal end, when no client is left
    // waiting.
    if (fd.get() < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, not the client. On a refusal the descriptor closes as
    // the loop goes on.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      failures.push_back(malformed("peer is another user"));
      continue;
    }
    Connection c;
    c.fd = std::move(fd);
    // Reading does not extend this deadline: the whole request, with the time spent waiting for
    // buffer room, has to be done within kStallLimit.
    c.deadline = UptimeClock::now() + kStallLimit;
    connections_.emplace(next_connection_id(), std::move(c));
  }
}

// Counts capacity and not size, because reserved memory is what the budget limits. A finished
// payload moves from its connection to ready_, so it counts once, and stops counting when receive
// hands it out.
std::size_t Channel::held_locked() const {
  std::size_t held = 0;
  for (const auto& [id, c] : connections_) {
    if (c.stage == Stage::reading) held += c.in.capacity();
  }
  for (const Message& m : ready_) held += m.payload.capacity();
  return held;
}

// Must agree with the growth test in read_from. If a connection without room were polled for
// input, its waiting bytes would make every poll return at once with nothing done.
bool Channel::can_take_more(const Connection& c, std::size_t held) {
  if (!c.header || c.in.size() < c.in.capacity()) return true;
  return fits_budget(held, next_capacity(c.in.capacity(), c.header->length), c.header->length);
}

// The rest of the request must already be in the socket. With 64 KiB read, 10 KiB waiting and a
// length of 100 KiB, 74 < 100 and the request is lost; with 36 KiB waiting it can still be
// finished.
bool Channel::never_completes(const Connection& c) {
  int available = 0;
  if (!c.header || ::ioctl(c.fd.get(), FIONREAD, &available) != 0) return true;
  return c.in.size() + static_cast<std::size_t>(std::max(available, 0)) < c.header->length;
}

// Turns a fully read request into a message for receive to hand out. If both flags are set, the
// port wins and no reply right is made.
void Channel::complete(std::uint64_t id, Connection& c) {
  Message m;
  m.payload = std::exchange(c.in, {});
  if (c.header->flags & kCarriesPort) {
    // The connection's number serves as the port's name, so send_event can look the connection up
    // by it directly.
    m.port = static_cast<EventPortName>(id);
    c.stage = Stage::event_port;
    name_port(*m.port, shared_from_this());
  } else if (c.header->flags & kReplyWanted) {
    m.reply.emplace(ReplyRight(shared_from_this(), id));
    c.stage = Stage::awaiting_reply;
  } else {
    // Nothing goes back to this client; receive erases the entry after read_from returns.
    c.fd.reset();
  }
  ready_.push_back(std::move(m));
}

// Reads the header, then the payload, until the socket is empty, the budget is used up, the
// request is whole or it fails. A failure empties `c.fd` and leaves removing the entry to the
// caller, as `c` is still in use here.
void Channel::read_from(std::uint64_t id, Connection& c, std::size_t& held, std::vector<Error>& failures) {
  std::uint8_t chunk[65536];
  while (true) {
    std::span<std::uint8_t> into;
    if (!c.header) {
      // Asks only for the missing header bytes, so no payload lands in `head`; a header may arrive
      // in several pieces.
      into = std::span(c.head).subspan(c.head_read);
    } else {
      // Tested before recv, so a request with an empty payload completes as soon as its header is
      // read.
      if (c.in.size() == c.header->length) return complete(id, c);
      if (c.in.size() == c.in.capacity()) {
        const std::size_t to = next_capacity(c.in.capacity(), c.header->length);
        // No room: the rest waits in the socket until other requests complete or go.
        if (!fits_budget(held, to, c.header->length)) return;
        // The old buffer is freed after the move, so only the difference stays counted; 64 to 128
        // KiB adds 64.
        held += to - c.in.capacity();
        c.in.reserve(to);
      }
      // Limited to the spare capacity: the insert below then cannot reallocate and grow the buffer
      // past what `held` counts.
      into = std::span(chunk, std::min(sizeof chunk, c.in.capacity() - c.in.size()));
    }
    const ssize_t n = ::recv(c.fd.get(), into.data(), into.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // The client went away before its message was whole.
      failures.push_back(malformed("incomplete message"));
      c.fd.reset();
      return;
    }
    if (c.header) {
      c.in.insert(c.in.end(), chunk, chunk + n);
      continue;
    }
    c.head_read += static_cast<std::size_t>(n);
    if (c.head_read < kHeaderBytes) continue;
    const auto header = parse_header(c.head.data());
    if (!header) {
      failures.push_back(header.error());
      c.fd.reset();
      return;
    }
    // Checked before payload memory is reserved, so a header with a huge length costs nothing.
    if (header->length > kMaxRequestBytes) {
      failures.push_back(malformed("payload too large"));
      c.fd.reset();
      return;
    }
    c.header = *header;
  }
}

// Writes what the socket takes of the waiting bytes. On an error it drops them and closes the
// descriptor but keeps the entry, so callers must look at `fd` afterwards.
void Channel::flush(Connection& c) {
  if (c.out_at >= c.out.size()) return;
  auto written = write_some(c.fd.get(), std::span(c.out).subspan(c.out_at));
  if (!written) {
    c.out.clear();
    c.out_at = 0;
    c.fd.reset();
    return;
  }
  // Progress starts the limit anew: a slow client is kept as long as it takes something within
  // each kStallLimit.
  if (*written > 0) c.deadline = UptimeClock::now() + kStallLimit;
  c.out_at += *written;
  if (c.out_at >= c.out.size()) {
    c.out.clear();
    c.out_at = 0;
  }
}

// Removes the connection and puts its callback on `calls` for the caller to run, because the mutex
// is held here. References to the connection are invalid afterwards; without a callback the
// outcome is dropped.
void Channel::finish(std::uint64_t id, std::expected<void, Error> outcome,
                     std::vector<std::pair<Done, std::expected<void, Error>>>& calls) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  if (it->second.done) calls.emplace_back(std::move(it->second.done), std::move(outcome));
  connections_.erase(it);
}

// Each pass hands out a queued failure or message if there is one, applies deadlines, lists the
// descriptors to watch, polls without the mutex and then handles what came in. Reading, finishing
// long replies and closing released ports happen only here, so a service has to keep calling it.
std::expected<Message, Error> Channel::receive(std::optional<UptimeClock::time_point> until) {
  while (true) {
    std::vector<std::pair<Done, std::expected<void, Error>>> calls;
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    std::optional<UptimeClock::time_point> next = until;  // the first deadline still to come
    const auto sooner = [&next](UptimeClock::time_point t) {
      if (!next || t < *next) next = t;
    };
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(fail(Failure::peer_exited));
      if (!failed_.empty()) {
        Error e = std::move(failed_.front());
        failed_.erase(failed_.begin());
        return std::unexpected(std::move(e));
      }
      if (!ready_.empty()) {
        Message m = std::move(ready_.front());
        ready_.erase(ready_.begin());
        return m;
      }
      // Deadlines, and connections the last pass closed.
      const auto now = UptimeClock::now();
      // Comes after the queues: with `until` already past, a queued message is still returned, but
      // the sockets are not looked at.
      if (until && now >= *until) return std::unexpected(fail(Failure::not_ready));
      const std::size_t failures_before = failed_.size();
      for (auto it = connections_.begin(); it != connections_.end();) {
        auto& c = it->second;
        const auto id = it->first;
        // Advanced first, because finish may erase the entry.
        ++it;
        if (c.fd.get() < 0) {
          // A reply whose write failed in flush tells its callback here.
          finish(id, std::unexpected(fail(Failure::peer_exited)), calls);
        } else if (c.stage == Stage::reading && now >= c.deadline) {
          failed_.push_back(malformed("incomplete message"));
          finish(id, {}, calls);
        } else if (c.stage == Stage::writing_reply && now >= c.deadline) {
          // The client took nothing for kStallLimit; the callback gets not_ready and the
          // connection closes.
          finish(id, std::unexpected(fail(Failure::not_ready)), calls);
        } else if (c.stage == Stage::event_port && c.releasing && (c.out.empty() || now >= c.deadline)) {
          finish(id, {}, calls);
        } else if (c.stage == Stage::reading || c.stage == Stage::writing_reply ||
                   (c.stage == Stage::event_port && c.releasing)) {
          // The other connections have no deadline and must not shorten the wait.
          sooner(c.deadline);
        }
      }
      // If a request has just timed out, `fds` stays empty, and the next pass returns that failure
      // before waiting again.
      if (failed_.size() == failures_before) {
        fds.push_back({wake_read_.get(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        // The pipe and the listener take places 0 and 1 in both lists, so `ids[i]` belongs to
        // `fds[i]`.
        ids.push_back(0);
        ids.push_back(0);
        const std::size_t held = held_locked();
        for (auto& [id, c] : connections_) {
          // A connection waiting for room is still watched, with no events, for its hang-up.
          const bool reading = c.stage == Stage::reading;
          short events = 0;
          if (reading && can_take_more(c, held)) events = POLLIN;
          if (!c.out.empty()) events = POLLOUT;
          // Poll reports a hang-up even with no events asked for. Once noted it would be reported
          // on every call, so the connection is left out until there is room to read it.
          // Connections waiting for a reply are not watched at all.
          if (events == 0 && (!reading || c.hung_up)) continue;
          fds.push_back({c.fd.get(), events, 0});
          ids.push_back(id);
        }
      }
    }
    // Run before the wait, so an outcome already known is not held back until the next socket
    // event.
    for (auto& [done, outcome] : calls) done(std::move(outcome));
    calls.clear();
    if (fds.empty()) continue;  // a deadline failed a connection: report it first

    const int n = ::poll(fds.data(), fds.size(), poll_timeout_ms(next));
    // Timed out or interrupted; the next pass looks at the deadlines again.
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    // The listener may have been closed during the wait; the next pass returns peer_exited.
    if (closed_) continue;
    if (fds[0].revents != 0) {
      std::uint8_t drain[64];
      // Emptied completely, or bytes left in the pipe would end the next wait at once.
      while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents != 0) accept_all(failed_);
    std::size_t held = held_locked();
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Looked up anew, since another thread may have dropped the connection during the wait.
      // Numbers are not used twice, so this cannot find a different one.
      auto it = connections_.find(ids[i]);
      if (it == connections_.end()) continue;
      auto& c = it->second;
      if (c.stage == Stage::reading) {
        // No events were asked for, so this is a hang-up or an error on a connection waiting for
        // room.
        if (fds[i].events == 0) {
          c.hung_up = true;
          // The rest is already in the socket, so the request stays and is read once there is
          // room.
          if (!never_completes(c)) continue;
          failed_.push_back(malformed("incomplete message"));
          c.fd.reset();
        } else {
          read_from(it->first, c, held, failed_);
        }
        if (c.fd.get() < 0 && c.stage == Stage::reading) {
          // Gives the failed request's room to the connections still to come in this pass. After a
          // finished request the buffer is empty and the count stays, as the payload now sits in
          // ready_.
          held -= c.in.capacity();
          connections_.erase(it);
        }
        continue;
      }
      flush(c);
      // The reply is out. If flush closed the descriptor instead, the next pass reports that.
      if (c.stage == Stage::writing_reply && c.fd.get() >= 0 && c.out.empty()) {
        std::vector<std::pair<Done, std::expected<void, Error>>> finished;
        finish(it->first, {}, finished);
        for (auto& [done, outcome] : finished) calls.emplace_back(std::move(done), std::move(outcome));
      }
    }
    // Completions run outside the lock, at the top of the next pass.
    if (!calls.empty()) {
      // Callbacks may call the channel again, so the mutex is released by hand. It has to be taken
      // again because the guard unlocks it at the end of the scope.
      mutex_.unlock();
      for (auto& [done, outcome] : calls) done(std::move(outcome));
      mutex_.lock();
    }
  }
}

// Writes on the caller's thread as much as the socket takes. If that settles the matter, `done`
// runs before this returns; otherwise the reader writes the rest and runs `done` from receive.
void Channel::reply(std::uint64_t id, Bytes payload, Done done) {
  std::expected<void, Error> outcome;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second.fd.get() < 0) {
      outcome = std::unexpected(fail(Failure::peer_exited));
      if (it != connections_.end()) connections_.erase(it);
    } else if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
      outcome = std::unexpected(malformed("payload too large"));
      connections_.erase(it);
    } else {
      auto& c = it->second;
      c.out = frame(0, payload);
      c.out_at = 0;
      flush(c);
      if (c.fd.get() < 0) {
        outcome = std::unexpected(fail(Failure::peer_exited));
        connections_.erase(it);
      } else if (c.out.empty()) {
        connections_.erase(it);
      } else {
        // The reader finishes it.
        c.stage = Stage::writing_reply;
        c.deadline = UptimeClock::now() + kStallLimit;
        // The callback now belongs to the connection, so this path returns without reaching the
        // call at the end.
        c.done = std::move(done);
        // The reader may be waiting on a list that does not watch this connection for writing.
        wake();
        return;
      }
    }
  }
  if (done) done(std::move(outcome));
}

// Closing the socket is how the client learns that no reply will come: its receive returns
// peer_exited.
void Channel::drop_reply(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
}

// Sends an event without waiting. On not_ready nothing of it was sent or kept, so the caller may
// try the same event again; on success the unsent rest, if there is one, is kept in `out`.
std::expected<void, Error> Channel::send_event(EventPortName port, std::span<const std::uint8_t> payload) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(port);
  if (it == connections_.end() || it->second.fd.get() < 0) return std::unexpected(fail(Failure::peer_exited));
  auto& c = it->second;
  if (c.stage != Stage::event_port || c.releasing) return std::unexpected(fail(Failure::peer_exited));
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(malformed("payload too large"));
  // The rest of the previous event goes first, or the two frames would be mixed in the stream.
  flush(c);
  if (c.fd.get() < 0) return std::unexpected(fail(Failure::peer_exited));
  // At most one unfinished event is kept for each port, which bounds the memory a client that does
  // not read can tie up.
  if (!c.out.empty()) return std::unexpected(fail(Failure::not_ready));
  Bytes bytes = frame(0, payload);
  auto written = write_some(c.fd.get(), bytes);
  if (!written) {
    c.fd.reset();
    return std::unexpected(is_peer_gone(written.error()) ? fail(Failure::peer_exited) : kernel_error(written.error()));
  }
  if (*written == 0) return std::unexpected(fail(Failure::not_ready));
  if (*written < bytes.size()) {
    // Part of the frame is already out, so the rest must follow or the client would lose the frame
    // boundaries. The event therefore counts as sent.
    c.out = std::move(bytes);
    c.out_at = *written;
    c.deadline = UptimeClock::now() + kStallLimit;
    wake();
  }
  return {};
}

void Channel::release_port(EventPortName port) {
  // Done before the channel is locked; from here on send_to_port no longer finds the port.
  forget_port(port);
  std::lock_guard lock(mutex_);
  auto it = connections_.find(port);
  if (it == connections_.end()) return;
  if (it->second.out.empty()) {
    connections_.erase(it);
    return;
  }
  // An event is only half written: the reader closes the connection once it is out or kStallLimit
  // passes without progress, and send_event refuses new events meanwhile.
  it->second.releasing = true;
  wake();
}

// ---- rights and the service -----------------------------------------------------------------

ReplyRight::ReplyRight(std::shared_ptr<Channel> channel, std::uint64_t connection)
    : channel_(std::move(channel)), connection_(connection) {}
// The source loses its channel, so one right at a time answers for a connection.
ReplyRight::ReplyRight(ReplyRight&& o) noexcept
    : channel_(std::move(o.channel_)), connection_(std::exchange(o.connection_, 0)) {}
ReplyRight& ReplyRight::operator=(ReplyRight&& o) noexcept {
  if (this != &o) {
    // The request this right stood for so far goes unanswered, and its connection is closed before
    // the new one is taken over.
    if (channel_) channel_->drop_reply(connection_);
    channel_ = std::move(o.channel_);
    connection_ = std::exchange(o.connection_, 0);
  }
  return *this;
}
ReplyRight::~ReplyRight() {
  // A right destroyed without sending closes its connection, so the client does not wait for a
  // reply that cannot come.
  if (channel_) channel_->drop_reply(connection_);
}

// Uses the right up: the channel is moved out first, so the destructor does not drop the
// connection while the reply is still being written. A right already used or moved from reports
// peer_exited.
void ReplyRight::send(Bytes payload, std::function<void(std::expected<void, Error>)> done) && {
  auto channel = std::move(channel_);
  if (!channel) {
    if (done) done(std::unexpected(fail(Failure::peer_exited)));
    return;
  }
  channel->reply(connection_, std::move(payload), std::move(done));
}

// Closes explicitly, because reply rights still held elsewhere keep the channel object alive and
// the name would stay taken. A moved-from service has no channel.
Service::~Service() {
  if (channel_) channel_->close();
}
std::expected<Message, Error> Service::receive(std::optional<UptimeClock::time_point> until) {
  return channel_->receive(until);
}
std::size_t Service::request_bytes_held() const { return channel_->held(); }
void Service::close() { channel_->close(); }
bool Service::closed() const { return channel_->closed(); }
std::expected<void, Error> Service::send_event(EventPortName port, std::span<const std::uint8_t> payload) {
  return channel_->send_event(port, payload);
}
void Service::release_event_port(EventPortName port) { channel_->release_port(port); }
const std::filesystem::path& Service::path() const { return channel_->path(); }

// Needs only the port's name, from anywhere in the process. The shared_ptr keeps the channel alive
// during the send, even if its service goes away meanwhile.
std::expected<void, Error> send_to_port(EventPortName port, std::span<const std::uint8_t> payload) {
  auto channel = channel_of_port(port);
  if (!channel) return std::unexpected(fail(Failure::peer_exited));
  return channel->send_event(port, payload);
}

std::expected<void, Error> PortSender::send_event(EventPortName port, std::span<const std::uint8_t> payload) const {
  return channel_->send_event(port, payload);
}
void PortSender::release_event_port(EventPortName port) const { channel_->release_port(port); }

// A name without a NUL gets unknown_name here; a service obtains its socket through
// register_service.
std::expected<Service, Error> check_in(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::unexpected(fail(Failure::interior_nul));
  return std::unexpected(fail(Failure::unknown_name));
}

// The lock, not the socket file, decides who owns a name. The kernel drops the lock when its
// holder dies, so a crash leaves at most a stale socket file behind and not a taken name.
std::expected<Service, Error> register_service(std::string_view name) {
  auto path = socket_path(name);
  if (!path) return std::unexpected(path.error());
  auto lock_path = *path;
  lock_path += ".lock";
  Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return std::unexpected(kernel_error(errno));
  // Does not wait: a lock held elsewhere means that the name is in use.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(fail(Failure::name_taken));
    return std::unexpected(kernel_error(errno));
  }
  // With the lock, whatever socket stands there is stale.
  ::unlink(path->c_str());
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected(kernel_error(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field; the zeroed structure supplies the terminator.
  std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return std::unexpected(kernel_error(errno));
  }
  return_large_blocks_when_freed();
  // The lock moves into the channel and is held until close; on the error returns above it is
  // released with the local descriptor.
  return Service(std::make_shared<Channel>(std::move(listener), std::move(lock), *path));
}

// ---- client -----------------------------------------------------------------------------------

std::expected<Address, Error> look_up(std::string_view name) {
  auto path = socket_path(name);
  if (!path) return std::unexpected(path.error());
  struct ::stat info {};
  // Only shows that a socket file exists. One left by a dead service passes and is found out in
  // connect_raw, which then also reports unknown_name.
  if (::lstat(path->c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::unexpected(fail(Failure::unknown_name));
  return Address{*path};
}

// The socket is blocking, and the caller owns the returned descriptor.
std::expected<int, Error> connect_raw(const Address& address) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(kernel_error(errno));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, address.path.c_str(), sizeof sa.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // ECONNREFUSED means a socket file with nobody listening, ENOENT that the file went away after
    // look_up.
    if (errno == ECONNREFUSED || errno == ENOENT) return std::unexpected(fail(Failure::unknown_name));
    return std::unexpected(kernel_error(errno));
  }
  return fd.release();
}

// Sends the whole request before returning and may block for long: a service without buffer room
// leaves the bytes in the socket until other requests are done.
std::expected<Connection, Error> Connection::open(const Address& address, std::span<const std::uint8_t> payload,
                                                  std::uint8_t flags) {
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(malformed("payload too large"));
  auto fd = connect_raw(address);
  if (!fd) return std::unexpected(fd.error());
  // Takes the descriptor over at once, so the error returns below close it.
  Connection c(*fd);
  const Bytes bytes = frame(flags, payload);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(c.fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(is_peer_gone(errno) ? fail(Failure::peer_exited) : kernel_error(errno));
    }
    at += static_cast<std::size_t>(n);
  }
  // A request that wants nothing back ends its sending side. The others leave it open while they
  // wait for a reply or events.
  if ((flags & (kReplyWanted | kCarriesPort)) == 0) ::shutdown(c.fd_, SHUT_WR);
  return c;
}

Connection::Connection(Connection&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)) {}
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}
Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// Waits for input and appends one read of at most 64 KiB to the buffer. True means the connection
// still stands, even if nothing came; false means the peer has closed it.
std::expected<bool, Error> Connection::fill(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) return std::unexpected(kernel_error(errno));
  if (ready == 0) return true;
  std::uint8_t chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    if (is_peer_gone(errno)) return false;
    return std::unexpected(kernel_error(errno));
  }
  if (n == 0) return false;
  buffer_.insert(buffer_.end(), chunk, chunk + n);
  return true;
}

// Cuts one whole frame from the front of the buffer. Empty has two meanings: with `failure`
// untouched more bytes are needed, with `failure` set the header is bad, so callers test both.
std::optional<Bytes> Connection::take_frame(std::expected<void, Error>& failure) {
  if (buffer_.size() < kHeaderBytes) return std::nullopt;
  auto header = parse_header(buffer_.data());
  if (!header) {
    failure = std::unexpected(header.error());
    return std::nullopt;
  }
  if (buffer_.size() < kHeaderBytes + header->length) return std::nullopt;
  Bytes payload(buffer_.begin() + kHeaderBytes, buffer_.begin() + kHeaderBytes + header->length);
  // Bytes behind the frame stay for the next call, since one read may bring several events.
  buffer_.erase(buffer_.begin(), buffer_.begin() + kHeaderBytes + header->length);
  return payload;
}

// Returns the next payload, or an empty optional if the peer closed between two messages. Without
// a time-out it waits until one of these or an error comes; the time-out runs on the steady clock,
// not on UptimeClock.
std::expected<std::optional<Bytes>, Error> Connection::receive_event(std::optional<std::chrono::milliseconds> timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  while (true) {
    std::expected<void, Error> failure;
    // The buffer comes first: an event may already be there in full, and then the socket would
    // stay silent.
    if (auto payload = take_frame(failure)) return std::optional(std::move(*payload));
    if (!failure) return std::unexpected(failure.error());
    // With a time-out, what is already there is read even when the time is up: the last
    // pass polls without waiting.
    int wait_ms = -1;
    bool last_pass = false;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      last_pass = left.count() <= 0;
      // With a time-out of 0 the first pass is already the last one and polls without waiting.
      wait_ms = last_pass ? 0 : static_cast<int>(left.count());
    }
    const std::size_t had = buffer_.size();
    auto more = fill(wait_ms);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // The end: clean between messages, a lost peer inside one.
      if (buffer_.empty()) return std::optional<Bytes>{};
      return std::unexpected(fail(Failure::peer_exited));
    }
    // While bytes keep coming the loop goes on even after the time is up; the first pass that adds
    // none ends it.
    if (last_pass && buffer_.size() == had) {
      if (auto payload = take_frame(failure)) return std::optional(std::move(*payload));
      if (!failure) return std::unexpected(failure.error());
      return std::unexpected(fail(Failure::not_ready));
    }
  }
}

// For callers that expect a message: a clean end of the stream counts as peer_exited here.
std::expected<Bytes, Error> Connection::receive(std::optional<std::chrono::milliseconds> timeout) {
  auto event = receive_event(timeout);
  if (!event) return std::unexpected(event.error());
  if (!*event) return std::unexpected(fail(Failure::peer_exited));
  return std::move(**event);
}

// Does not wait. Unlike in receive_event, an empty optional means that no whole message is there
// yet; the end of the stream is the error peer_exited.
std::expected<std::optional<Bytes>, Error> Connection::try_receive() {
  std::expected<void, Error> failure;
  if (auto payload = take_frame(failure)) return std::optional(std::move(*payload));
  if (!failure) return std::unexpected(failure.error());
  // One read of at most 64 KiB for each call, so a longer message needs several calls, its parts
  // gathering in the buffer.
  auto more = fill(0);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(fail(Failure::peer_exited));
  if (auto payload = take_frame(failure)) return std::optional(std::move(*payload));
  if (!failure) return std::unexpected(failure.error());
  return std::optional<Bytes>{};
}

}  // namespace sys::ipc
