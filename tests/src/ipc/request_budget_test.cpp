// The memory the request channel holds for requests still coming in: one budget for all of
// them, the connections holding the most wait for room, small requests never do, and what a
// request held is given up when it completes or its client goes.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sys/ipc.h"
#include "sys/sim/control.h"
#include "tests/support/files.h"

namespace sys::ipc {
namespace {
namespace request_budget_test {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr auto kWait = std::chrono::seconds(20);

// Waits, on the real clock, for the channel's thread to get somewhere.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// A client writing `bytes` of a request whose header announces `length`, then keeping the
// connection open until it is hung up.
class Sender {
 public:
  Sender(const Address& address, std::uint32_t length, std::size_t bytes) {
    auto fd = connect_raw(address);
    EXPECT_TRUE(fd) << fd.error().text();
    fd_ = fd.value_or(-1);
    thread_ = std::thread([this, length, bytes] {
      const auto header = encode_header(kReplyWanted, length);
      if (!write_all(header.data(), header.size())) return;
      const std::vector<std::uint8_t> chunk(kMiB, 0x5a);
      while (sent_ < bytes && write_all(chunk.data(), std::min(chunk.size(), bytes - sent_))) {
        sent_ += std::min(chunk.size(), bytes - sent_.load());
      }
    });
  }
  ~Sender() {
    hang_up();
    thread_.join();
    ::close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  std::size_t sent() const { return sent_; }
  void hang_up() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  bool write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// A service on a clock that only the test moves (no connection times out), its requests
// taken by a thread of the test.
class RequestBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_manual);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    const std::string name = fmt::format("lumvik.test.budget.{}", ::getpid());
    auto service = register_service(name);
    ASSERT_TRUE(service) << service.error().text();
    service_ = std::make_unique<Service>(std::move(*service));
    address_ = *look_up(name);
    reader_ = std::thread([this] {
      while (true) {
        auto message = service_->receive();
        std::lock_guard lock(mutex_);
        if (message) {
          payload_sizes_.push_back(message->payload.size());
        } else if (service_->closed()) {
          return;
        } else {
          failures_.push_back(message.error().text());
        }
      }
    });
  }
  void TearDown() override {
    if (service_) service_->close();
    if (reader_.joinable()) reader_.join();
    if (saved_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  std::vector<std::size_t> payload_sizes() {
    std::lock_guard lock(mutex_);
    return payload_sizes_;
  }
  std::size_t failure_count() {
    std::lock_guard lock(mutex_);
    return failures_.size();
  }

  lumvik::test::TempDir dir_;
  std::optional<std::string> saved_runtime_;
  std::unique_ptr<Service> service_;
  Address address_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::size_t> payload_sizes_;
  std::vector<std::string> failures_;
};

TEST_F(RequestBudget, UnfinishedRequestsShareOneBudgetAndSmallOnesPassThem) {
  // Six clients each send 15 MiB of a 16 MiB request and stop: 90 MiB, far more than the
  // budget. The channel reads until no buffer can grow any more within it.
  std::vector<std::unique_ptr<Sender>> stalled;
  for (int i = 0; i < 6; ++i) stalled.push_back(std::make_unique<Sender>(address_, kMaxRequestBytes, 15 * kMiB));
  ASSERT_TRUE(eventually([&] { return service_->request_bytes_held() >= 40 * kMiB; }))
      << service_->request_bytes_held();
  // A client sending all of its 16 MiB now finds too little room to finish: it waits.
  Sender whole(address_, kMaxRequestBytes, kMaxRequestBytes);
  std::size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    most = std::max(most, service_->request_bytes_held());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LE(most, kIncompleteRequestBudget - kSmallRequestReserve);
  EXPECT_LT(whole.sent(), std::size_t{kMaxRequestBytes});
  EXPECT_TRUE(payload_sizes().empty());

  // A small request is read all the same.
  const std::vector<std::uint8_t> small(100, 0x90);
  auto client = Connection::open(address_, small, 0);
  ASSERT_TRUE(client) << client.error().text();
  ASSERT_TRUE(eventually([&] { return payload_sizes().size() == 1; }));
  EXPECT_EQ(payload_sizes()[0], small.size());

  // The clients that hold the most go: what they held is given up, and the whole request that
  // waited for room completes.
  for (const auto& sender : stalled) sender->hang_up();
  ASSERT_TRUE(eventually([&] { return payload_sizes().size() == 2; })) << service_->request_bytes_held();
  EXPECT_EQ(payload_sizes()[1], std::size_t{kMaxRequestBytes});
  EXPECT_TRUE(eventually([&] { return failure_count() == stalled.size(); })) << failure_count();
  EXPECT_TRUE(eventually([&] { return service_->request_bytes_held() == 0; })) << service_->request_bytes_held();
}

// Many connections each send the first bytes of a large request: their first steps are no
// bigger than a small request, but they never take the reserve kept for small requests.
TEST_F(RequestBudget, TheFirstStepsOfLargeRequestsLeaveTheReserveToSmallOnes) {
  // Five requests whose buffers grow to 8 MiB each: 40 MiB held.
  std::vector<std::unique_ptr<Sender>> stalled;
  for (int i = 0; i < 5; ++i) stalled.push_back(std::make_unique<Sender>(address_, kMaxRequestBytes, 7 * kMiB));
  ASSERT_TRUE(eventually([&] { return service_->request_bytes_held() == 40 * kMiB; }))
      << service_->request_bytes_held();
  // 400 more connections, each 60 KiB of a 16 MiB request (the socket takes that much without
  // anyone reading): 256 first steps of 64 KiB fill the budget but for its reserve; on top of
  // them the rest would fill the reserve too.
  const auto header = encode_header(kReplyWanted, kMaxRequestBytes);
  const std::vector<std::uint8_t> start(60 << 10, 0x5a);
  std::vector<int> fds;
  for (int i = 0; i < 400; ++i) {
    auto fd = connect_raw(address_);
    ASSERT_TRUE(fd) << fd.error().text();
    fds.push_back(*fd);
    ASSERT_EQ(::send(*fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    ASSERT_EQ(::send(*fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  }
  const std::size_t large_limit = kIncompleteRequestBudget - kSmallRequestReserve;
  ASSERT_TRUE(eventually([&] { return service_->request_bytes_held() >= large_limit; }))
      << service_->request_bytes_held();

  const std::vector<std::uint8_t> small(100, 0x90);
  auto client = Connection::open(address_, small, 0);
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_TRUE(eventually([&] { return payload_sizes().size() == 1; })) << service_->request_bytes_held();
  EXPECT_EQ(service_->request_bytes_held(), large_limit);

  for (const int fd : fds) ::close(fd);
  for (const auto& sender : stalled) sender->hang_up();
  EXPECT_TRUE(eventually([&] { return service_->request_bytes_held() == 0; })) << service_->request_bytes_held();
}

}  // namespace request_budget_test
}  // namespace
}  // namespace sys::ipc
