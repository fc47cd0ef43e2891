#include "src/ipc/reader.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/codec/codec.h"
#include "src/ecs/client_handles.h"
#include "src/ecs/events.h"
#include "sys/ipc.h"
#include "sys/sim/control.h"
#include "tests/support/thread_stats.h"

namespace lumvik {
namespace {
namespace reader_test {

using sys::ipc::Bytes;
using sys::ipc::Failure;

constexpr auto kWait = std::chrono::seconds(5);

std::string unique_name(std::string_view what) {
  static std::atomic<int> counter{0};
  return fmt::format("lumvik.test.{}.{}.{}", what, ::getpid(), counter++);
}

// A private runtime directory for the sockets, and the process's environment restored after.
class RuntimeDir {
 public:
  RuntimeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumvik-ipc-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeDir() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> saved_;
};

Bytes encoded(const Request& request) { return *codec::encode_request(request); }

Request query() { return Request{Request::Query{QueryTarget::Active}}; }
Response answer_text(std::string text) { return Response{Response::Error{std::move(text)}}; }

// The daemon's reader on a fresh service, its events taken by the test.
class ReaderTest : public ::testing::Test {
 protected:
  virtual sys::sim::ClockMode clock_mode() const { return sys::sim::ClockMode::real; }

  void SetUp() override {
    sys::sim::reset(sys::sim::default_scenario(), clock_mode());
    auto service = register_service_port(name_);
    ASSERT_TRUE(service) << service.error().text();
    auto [sender, receiver] = make_event_channel();
    receiver_.emplace(std::move(receiver));
    const std::set<pid_t> before = test::process_threads();
    auto reader = RequestReader::start(std::move(*service), std::move(sender));
    ASSERT_TRUE(reader) << reader.error();
    reader_.emplace(std::move(*reader));
    std::ranges::set_difference(test::process_threads(), before, std::back_inserter(reader_threads_));
    address_ = *sys::ipc::look_up(name_);
  }

  // The next event the reader posts.
  std::optional<Event> next_event() {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      auto e = receiver_->try_receive();
      if (auto* event = std::get_if<Event>(&e)) return std::move(*event);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }
  // Waits until the log holds `message`.
  bool logged(logging::Level level, std::string_view message) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      if (log_.contains(level, "lumvik::reader", message)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  sys::ipc::Connection open(const Request& request, std::uint8_t flags) {
    auto c = sys::ipc::Connection::open(address_, encoded(request), flags);
    EXPECT_TRUE(c) << c.error().text();
    return std::move(*c);
  }
  static std::expected<Response, std::string> reply_of(sys::ipc::Connection& c) {
    auto bytes = c.receive(kWait);
    if (!bytes) return std::unexpected(bytes.error().text());
    auto response = codec::decode_response(*bytes);
    if (!response) return std::unexpected(std::string("undecodable"));
    return *response;
  }

  RuntimeDir dir_;
  logging::Capture log_;
  std::string name_ = unique_name("reader");
  std::optional<EventReceiver> receiver_;
  std::optional<RequestReader> reader_;
  std::vector<pid_t> reader_threads_;  // the threads the reader started
  sys::ipc::Address address_;
};

template <class T>
T* as(std::optional<Event>& e) {
  return e ? std::get_if<T>(&e->value) : nullptr;
}

// The same reader on a virtual clock that only the test steps: no stall limit runs out on its
// own, so an answer held up behind another client would never come.
class ReaderOnSteppedClock : public ReaderTest {
 protected:
  sys::sim::ClockMode clock_mode() const override { return sys::sim::ClockMode::virtual_manual; }

  // A command through the reader. Once it is posted, the reader has accepted every connection
  // made before it and has looked at the deadlines since the clock last moved.
  void round_trip() {
    open(Request{Request::Command{Command{Command::Quit{}}}}, 0);
    auto e = next_event();
    ASSERT_TRUE(as<Event::Command>(e));
  }
};

TEST_F(ReaderTest, RequestsBecomeEventsAndAnswersGoBack) {
  // Two queries answered in the opposite order.
  auto first = open(query(), sys::ipc::kReplyWanted);
  auto e1 = next_event();
  auto second = open(query(), sys::ipc::kReplyWanted);
  auto e2 = next_event();
  ASSERT_TRUE(as<Event::StateQuery>(e1) && as<Event::StateQuery>(e2));
  EXPECT_EQ(as<Event::StateQuery>(e1)->kind, QueryTarget::Active);
  as<Event::StateQuery>(e2)->respond_to.send(answer_text("two"));
  EXPECT_EQ(reply_of(second), answer_text("two"));
  as<Event::StateQuery>(e1)->respond_to.send(answer_text("one"));
  EXPECT_EQ(reply_of(first), answer_text("one"));

  // WindowSetApply is a layout command without an answer; Apply is answered.
  const std::vector<LayoutOp> ops{LayoutOp{LayoutOp::Focus{7}}};
  open(Request{Request::WindowSetApply{ops}}, 0);
  auto layout = next_event();
  ASSERT_TRUE(as<Event::Command>(layout));
  EXPECT_EQ(as<Event::Command>(layout)->command, (Command{Command::Layout{ops}}));
  auto apply_client = open(Request{Request::Apply{ops}}, sys::ipc::kReplyWanted);
  auto apply = next_event();
  ASSERT_TRUE(as<Event::Apply>(apply));
  EXPECT_EQ(as<Event::Apply>(apply)->ops, ops);
}

TEST_F(ReaderTest, EdgeCasesOfTheReplyPath) {
  struct Case {
    std::string_view name;
    Bytes payload;
    std::uint8_t flags;
    std::optional<std::pair<logging::Level, std::string>> line;  // logged
    std::optional<std::string> client_sees;                     // the reply's failure
  };
  Bytes nested(1024, 0x91);  // 1024 one-element arrays
  nested.push_back(0xc0);
  const Case cases[] = {
      {"query without reply flag", encoded(query()), 0,
       std::pair{logging::Level::warn, std::string("state query arrived without a reply channel")}, std::nullopt},
      {"command with reply flag", encoded(Request{Request::Command{Command{Command::Quit{}}}}), sys::ipc::kReplyWanted,
       std::nullopt, "the peer has exited"},
      {"subscribe without port", encoded(Request{Request::Subscribe{}}), sys::ipc::kReplyWanted,
       std::pair{logging::Level::warn, std::string("subscribe request carried no event channel")},
       "the peer has exited"},
      {"malformed payload", Bytes{0xc1, 0x00}, sys::ipc::kReplyWanted,
       std::pair{logging::Level::warn, std::string("reading request: the message did not decode as the expected type")},
       "the peer has exited"},
      // Logged only when a second has passed since the line of the case before; counted
      // otherwise.
      {"1024 levels of nesting", nested, sys::ipc::kReplyWanted, std::nullopt, "the peer has exited"},
  };
  for (const auto& c : cases) {
    log_.clear();
    auto client = sys::ipc::Connection::open(address_, c.payload, c.flags);
    ASSERT_TRUE(client) << c.name;
    if (c.line) {
      EXPECT_TRUE(logged(c.line->first, c.line->second)) << c.name;
    }
    if (c.client_sees) {
      auto reply = client->receive(kWait);
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().text(), *c.client_sees) << c.name;
    }
  }
  // Only the command was posted; the next request is served as usual.
  auto command = next_event();
  EXPECT_TRUE(as<Event::Command>(command));
  auto client = open(query(), sys::ipc::kReplyWanted);
  auto e = next_event();
  ASSERT_TRUE(as<Event::StateQuery>(e));
  as<Event::StateQuery>(e)->respond_to.send(answer_text("fine"));
  EXPECT_EQ(reply_of(client), answer_text("fine"));
}

TEST_F(ReaderTest, DroppedEventsAndGoneClients) {
  // The main loop drops the event unanswered.
  auto client = open(query(), sys::ipc::kReplyWanted);
  next_event().reset();
  EXPECT_TRUE(logged(logging::Level::error,
                     "waiting for state query response: receiving from an empty and closed channel"));
  EXPECT_EQ(reply_of(client).error(), "the peer has exited");

  // The client is gone when the answer comes.
  std::optional<sys::ipc::Connection> gone = open(query(), sys::ipc::kReplyWanted);
  auto e = next_event();
  ASSERT_TRUE(as<Event::StateQuery>(e));
  ::shutdown(gone->descriptor(), SHUT_RDWR);
  gone.reset();
  // A reply bigger than the socket's buffer meets the closed peer.
  as<Event::StateQuery>(e)->respond_to.send(answer_text(std::string(1 << 20, 'x')));
  EXPECT_TRUE(logged(logging::Level::warn, "answering state query: the peer has exited"));
}

// On the real clock the reader sleeps until its next deadline or a client: the count of a
// second's garbage is written once the second is over, without another client, and the reader
// does not wake in between (the real second is what this test is about).
TEST_F(ReaderTest, AnIdleReaderSleepsUntilItsNextDeadline) {
  ASSERT_EQ(reader_threads_.size(), 1U);
  for (int i = 0; i < 3; ++i) {
    auto fd = sys::ipc::connect_raw(address_);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(*fd, "0123456789abcdef", 16), 16);
    ::close(*fd);
  }
  open(Request{Request::Command{Command{Command::Quit{}}}}, 0);
  auto quit = next_event();
  ASSERT_TRUE(as<Event::Command>(quit));  // every client before it has been read
  const long before = test::thread_sleeps(reader_threads_.front());
  EXPECT_TRUE(logged(logging::Level::warn, "reading request: ... and 2 more"));
  EXPECT_LT(test::thread_sleeps(reader_threads_.front()) - before, 5);
}

TEST_F(ReaderTest, SubscriptionsOwnTheirConnection) {
  auto client = open(Request{Request::Subscribe{}}, sys::ipc::kCarriesPort | sys::ipc::kReplyWanted);
  auto e = next_event();
  ASSERT_TRUE(as<Event::StateSubscribe>(e));
  std::optional<SubscriberPort> port = as<Event::StateSubscribe>(e)->subscriber;
  e.reset();
  EXPECT_EQ(port->use_count(), 1);
  // Nothing comes until the daemon sends; dropping the last reference ends the stream.
  auto nothing = client.receive_event(std::chrono::milliseconds(20));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, Failure::not_ready);
  // The port is named in the whole process.
  const std::vector<std::uint8_t> payload{1, 2, 3};
  ASSERT_TRUE(sys::ipc::send_to_port(port->right().name, payload));
  // What is there is read even with no time left to wait.
  auto sent = client.receive_event(std::chrono::milliseconds(0));
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, std::optional(payload));
  EXPECT_EQ(sys::ipc::send_to_port(port->right().name + 1000, payload).error().kind, Failure::peer_exited);
  port.reset();
  auto end = client.receive_event(kWait);
  ASSERT_TRUE(end) << end.error().text();
  EXPECT_FALSE(*end);
}

TEST_F(ReaderOnSteppedClock, OneClientNeverDelaysAnother) {
  // A half-sent frame, a forged 4 GiB length and ten clients that never read their answers.
  auto half = sys::ipc::connect_raw(address_);
  ASSERT_TRUE(half);
  const auto header = sys::ipc::encode_header(sys::ipc::kReplyWanted, 100);
  ASSERT_EQ(::write(*half, header.data(), 10), 10);
  auto forged = sys::ipc::connect_raw(address_);
  ASSERT_TRUE(forged);
  const auto huge = sys::ipc::encode_header(sys::ipc::kReplyWanted, 0xffffffffU);
  ASSERT_EQ(::write(*forged, huge.data(), huge.size()), static_cast<ssize_t>(huge.size()));
  EXPECT_TRUE(logged(logging::Level::warn, "reading request: malformed message: payload too large"));
  std::vector<sys::ipc::Connection> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(open(query(), sys::ipc::kReplyWanted));
    auto e = next_event();
    ASSERT_TRUE(as<Event::StateQuery>(e));
    as<Event::StateQuery>(e)->respond_to.send(answer_text(std::string(4 << 20, 'x')));
  }
  auto client = open(query(), sys::ipc::kReplyWanted);
  auto e = next_event();
  ASSERT_TRUE(as<Event::StateQuery>(e));
  as<Event::StateQuery>(e)->respond_to.send(answer_text("quick"));
  EXPECT_EQ(reply_of(client), answer_text("quick"));
  ::close(*half);
  ::close(*forged);
}

TEST_F(ReaderOnSteppedClock, AConnectionIncompleteFor10SecondsIsClosed) {
  auto half = sys::ipc::connect_raw(address_);
  ASSERT_TRUE(half);
  const auto header = sys::ipc::encode_header(sys::ipc::kReplyWanted, 100);
  ASSERT_EQ(::write(*half, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  const auto closed = [&] {
    return log_.contains(logging::Level::warn, "lumvik::reader", "reading request: malformed message: incomplete message");
  };
  round_trip();  // the reader has accepted it: its 10 s start now
  sys::sim::advance(std::chrono::seconds(9));
  round_trip();
  EXPECT_FALSE(closed());
  sys::sim::advance(std::chrono::seconds(1));
  round_trip();
  EXPECT_TRUE(closed());
  char byte = 0;
  EXPECT_EQ(::recv(*half, &byte, 1, MSG_DONTWAIT), 0);  // closed by the daemon
  ::close(*half);
}

// A client that connects, sends garbage and closes, in a loop: the first line of each second
// is written as it comes, the rest are counted into one line once the second is over.
TEST_F(ReaderOnSteppedClock, GarbageInALoopMakesOneLineASecondAndACount) {
  const auto garbage = [&](int clients) {
    for (int i = 0; i < clients; ++i) {
      auto fd = sys::ipc::connect_raw(address_);
      ASSERT_TRUE(fd);
      ASSERT_EQ(::write(*fd, "0123456789abcdef", 16), 16);
      ::close(*fd);
    }
    round_trip();  // every one of them has been read
  };
  const auto lines = [&] {
    std::vector<std::string> out;
    for (const auto& r : log_.records(logging::Level::warn, "lumvik::reader")) out.push_back(r.message);
    return out;
  };
  const std::string line = "reading request: malformed message: not a complex message";
  garbage(50);
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  sys::sim::advance(std::chrono::milliseconds(999));
  garbage(10);
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  // The second is over: the count comes without waiting for another client.
  sys::sim::advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(logged(logging::Level::warn, "reading request: ... and 59 more"));
  garbage(3);
  EXPECT_EQ(lines(), (std::vector<std::string>{line, "reading request: ... and 59 more", line}));
  // A good request in between changes nothing; a payload that does not decode counts as such a
  // line too. The good request's own event is taken first, so that the round trip's event is the
  // one that comes after the bad payload.
  round_trip();
  sys::ipc::Connection::open(address_, Bytes{0xc1}, 0);
  round_trip();
  sys::sim::advance(std::chrono::seconds(1));
  EXPECT_TRUE(logged(logging::Level::warn, "reading request: ... and 3 more"));
  EXPECT_EQ(lines().size(), 4U);
}

TEST(ServiceName, RegistrationIsExclusiveAndTakesOverStaleSockets) {
  sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::real);
  RuntimeDir dir;
  const auto name = unique_name("exclusive");
  {
    auto first = register_service_port(name);
    ASSERT_TRUE(first) << first.error().text();
    auto second = register_service_port(name);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "another process already owns that service name");
    EXPECT_TRUE(std::filesystem::exists(first->path()));
  }
  // A socket file left behind by a process that died.
  const auto path = *sys::ipc::socket_path(name);
  {
    auto again = register_service_port(name);
    ASSERT_TRUE(again);
  }
  std::ofstream(path) << "stale";
  auto taken = register_service_port(name);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_TRUE(sys::ipc::look_up(name));
  EXPECT_EQ(sys::ipc::look_up(unique_name("nobody")).error().text(),
            "no process is registered under that service name");
  EXPECT_EQ(register_service_port(std::string("a\0b", 3)).error().text(), "the service name contains an interior NUL");
  // Names are encoded, and long ones shortened.
  EXPECT_EQ(sys::ipc::socket_path("a/b c")->filename(), "a%2Fb%20c.sock");
  EXPECT_LT(sys::ipc::socket_path(std::string(300, 'n'))->string().size(), 108U);
}

TEST(ServiceName, RefusesADirectoryOthersCanEnter) {
  sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::real);
  RuntimeDir dir;
  logging::Capture log;
  std::filesystem::create_directory(dir.path() / "lumvik");
  ::chmod((dir.path() / "lumvik").c_str(), 0755);
  auto refused = register_service_port(unique_name("mode"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::kernel);
  EXPECT_TRUE(log.contains(logging::Level::error, "sys::ipc",
                           fmt::format("refusing the socket directory {}: its mode 0755 lets the group or others in",
                                       (dir.path() / "lumvik").string())));
  ::chmod((dir.path() / "lumvik").c_str(), 0700);
  EXPECT_TRUE(register_service_port(unique_name("mode")));
}

}  // namespace reader_test
}  // namespace
}  // namespace lumvik
