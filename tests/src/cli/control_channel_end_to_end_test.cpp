// The built executable as the daemon serving its desktop's control channel at a socket path, as
// scripts/run starts it, against clients that misbehave: one that stays idle, one that never
// ends its line, one that nests its request without end, impossible sizes, and a second
// daemon started on the same folders.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/cli/end_to_end_fixture.h"

namespace lumvik::test {
namespace {
namespace control_channel_end_to_end_test {

using ::testing::HasSubstr;

class ControlChannelEndToEnd : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    write_text(config_file(), "");
    env["LUMVIK_SIM_CONTROL"] = socket_path().string();
  }
  void TearDown() override {
    if (HasFailure() && served_) std::cout << "The daemon's log:\n" << served_->err() << "\n";
    clients_.clear();
    served_.reset();
    EndToEnd::TearDown();
  }

  std::filesystem::path socket_path() const { return root / "run/control.sock"; }
  // A socket of the test's own bound at the socket path (the caller closes it).
  int bound_socket() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path().string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
  }
  // The daemon, once it serves the channel at the socket path.
  void serve() {
    served_.emplace(LUMVIK_EXECUTABLE, std::vector<std::string>{}, env);
    ASSERT_TRUE(served_->wait_for_err("serving the control channel at")) << served_->err();
  }
  // A new client of the channel; nothing it waits for takes longer than 20 s.
  SimControl& client() {
    clients_.push_back(std::make_unique<SimControl>(socket_path()));
    clients_.back()->set_answer_limit(std::chrono::seconds(20));
    return *clients_.back();
  }
  // The simulated desktop's frames by title, as the channel tells them.
  static std::map<std::string, Frame> desktop_seen_by(SimControl& c) {
    std::map<std::string, Frame> frames;
    const Json answer = c.request({{"op", "windows"}});
    for (const Json& w : answer.at("windows")) {
      frames[w.at("title").get<std::string>()] = frame_of_array(w.at("frame"));
    }
    return frames;
  }
  static void expect_ok(SimControl& c, const Json& request) {
    const Json answer = c.request(request);
    EXPECT_EQ(answer.value("ok", false), true) << request.dump() << " -> " << answer.dump();
  }

  std::optional<ChildProcess> served_;
  std::vector<std::unique_ptr<SimControl>> clients_;
};

TEST_F(ControlChannelEndToEnd, AnIdleClientDoesNotKeepTheOthersWaiting) {
  serve();
  SimControl& idle_client = client();
  SimControl& halfway = client();
  ASSERT_TRUE(halfway.send(R"({"op":"win)"));
  SimControl& busy = client();
  expect_ok(busy, {{"op", "wait_idle"}});
  expect_ok(busy, {{"op", "windows"}});
  ASSERT_TRUE(halfway.send("dows\"}\n"));
  const auto finished = halfway.answer_line();
  ASSERT_TRUE(finished.has_value());
  EXPECT_THAT(*finished, HasSubstr("\"ok\":true"));
  expect_ok(idle_client, {{"op", "cursor"}});
}

TEST_F(ControlChannelEndToEnd, ClientsPastTheLimitAreToldSoAndTheOthersStayServed) {
  serve();
  for (int i = 0; i < 16; ++i) expect_ok(client(), {{"op", "cursor"}});
  SimControl& one_too_many = client();
  const auto told = one_too_many.answer_line();
  ASSERT_TRUE(told.has_value());
  EXPECT_THAT(*told, HasSubstr("the control channel serves 16 clients at most"));
  EXPECT_FALSE(one_too_many.answer_line().has_value()) << "and let go";
  expect_ok(*clients_.front(), {{"op", "windows"}});
}

TEST_F(ControlChannelEndToEnd, ALineThatNeverEndsIsAnsweredAtTheLimitAndItsClientLetGo) {
  serve();
  SimControl& endless = client();
  const std::string chunk(64 * 1024, 'x');
  bool taken = true;
  for (int i = 0; i < 17 && taken; ++i) taken = endless.send(chunk);  // 1 MiB and a bit, no line end
  const auto told = endless.answer_line();
  ASSERT_TRUE(told.has_value());
  EXPECT_THAT(*told, HasSubstr("a request line is longer than 1048576 bytes"));
  EXPECT_FALSE(endless.answer_line().has_value()) << "and let go";
  expect_ok(client(), {{"op", "windows"}});
}

TEST_F(ControlChannelEndToEnd, ARequestNestedWithoutEndIsRefusedAndTheDaemonGoesOn) {
  serve();
  SimControl& c = client();
  const std::size_t depth = 50000;
  ASSERT_TRUE(c.send(R"({"op":"add_display","uuid":)" + std::string(depth, '[') + std::string(depth, ']') + "}\n"));
  const auto told = c.answer_line();
  ASSERT_TRUE(told.has_value()) << "the daemon ended";
  EXPECT_THAT(*told, HasSubstr("nests arrays and objects deeper than 32 levels"));
  expect_ok(c, {{"op", "wait_idle"}});
  EXPECT_EQ(c.request({{"op", "displays"}}).at("displays").size(), 1u);
}

TEST_F(ControlChannelEndToEnd, ImpossibleSizesAreRefusedByNameAndAWindowLargerThanItsDisplayIsNot) {
  serve();
  SimControl& c = client();
  expect_ok(c, {{"op", "wait_idle"}});
  const Json windows = c.request({{"op", "windows"}}).at("windows");
  const std::int64_t a = windows.at(0).at("id").get<std::int64_t>();
  struct Case {
    Json request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"op", "add_display"}, {"bounds", {1920, 0, -100, -100}}}, "add_display: 'bounds' is no possible size"},
      {{{"op", "add_display"}, {"bounds", {1920, 0, 0, 0}}}, "add_display: 'bounds' is no possible size"},
      {{{"op", "add_display"}, {"bounds", {1920, 0, 1e308, 1e308}}}, "add_display: 'bounds' is no possible size"},
      {{{"op", "add_display"}, {"bounds", {1e308, 0, 1920, 1080}}}, "add_display: 'bounds' is no possible place"},
      {{{"op", "resize_display"}, {"id", 1}, {"size", {-1512, -982}}}, "resize_display: 'size' is no possible size"},
      {{{"op", "move_display"}, {"id", 1}, {"origin", {-1e12, 0}}}, "move_display: 'origin' is no possible place"},
      {{{"op", "resize_window"}, {"id", a}, {"size", {-500, -300}}}, "resize_window: 'size' is no possible size"},
      {{{"op", "resize_window"}, {"id", a}, {"size", {1e308, 1e308}}}, "resize_window: 'size' is no possible size"},
      {{{"op", "move_window"}, {"id", a}, {"origin", {1e300, 5}}}, "move_window: 'origin' is no possible place"},
      {{{"op", "open_window"}, {"app", "Editor"}, {"frame", {0, 0, -50, -50}}},
       "open_window: 'frame' is no possible size"},
  };
  const auto before = desktop_seen_by(c);
  for (const Case& k : cases) {
    const Json answer = c.request(k.request);
    EXPECT_EQ(answer.value("ok", true), false) << k.request.dump();
    EXPECT_THAT(answer.value("error", ""), HasSubstr(k.error)) << k.request.dump();
  }
  expect_ok(c, {{"op", "wait_idle"}});
  EXPECT_EQ(desktop_seen_by(c), before);
  EXPECT_EQ(c.request({{"op", "displays"}}).at("displays").size(), 1u);

  expect_ok(c, {{"op", "resize_window"}, {"id", a}, {"size", {3000, 2000}}});
  expect_ok(c, {{"op", "wait_idle"}});
  EXPECT_EQ(lumvik({"query", "on-screen"}).status, 0);
}

// What scripts/run does in a second terminal: the second daemon is refused, and the first one's
// channel stays where it was.
TEST_F(ControlChannelEndToEnd, ASecondDaemonOnTheSameFoldersLeavesTheFirstOnesChannelAlone) {
  serve();
  expect_ok(client(), {{"op", "wait_idle"}});
  const ProcessResult second = lumvik({"launch"});
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("another process serves it there"));
  SimControl& after = client();
  expect_ok(after, {{"op", "windows"}});
  EXPECT_EQ(lumvik({"query", "active"}).status, 0);
}

// A daemon killed outright leaves its socket behind, with nobody listening: the next one serves
// the channel there.
TEST_F(ControlChannelEndToEnd, ASocketLeftBehindIsServedAgain) {
  ::close(bound_socket());
  serve();
  expect_ok(client(), {{"op", "windows"}});
}

// scripts/sim-control against a channel of the test's own that answers every request: each
// swipe touches with identities no earlier gesture had, and keeps them through the gesture.
TEST_F(ControlChannelEndToEnd, EachSwipeOfTheControlToolHasTouchIdentitiesOfItsOwn) {
  const int listener = bound_socket();
  ASSERT_EQ(::listen(listener, 1), 0);
  const std::string tool = (std::filesystem::path(LUMVIK_SIM_TOOLS_DIR) / "../../../scripts/sim-control").string();
  std::set<std::int64_t> earlier;
  for (int run = 0; run < 2; ++run) {
    ChildProcess swipe(tool, {"swipe", "3", "0.3"}, env);
    std::set<std::int64_t> identities;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      for (auto end = received.find('\n'); end != std::string::npos; end = received.find('\n')) {
        const Json request = Json::parse(received.substr(0, end));
        for (const Json& touch : request.at("touches")) {
          identities.insert(touch.at("identity").get<std::int64_t>());
        }
        received.erase(0, end + 1);
        ASSERT_EQ(::write(connection, "{\"ok\":true}\n", 12), 12);
      }
    }
    ::close(connection);
    EXPECT_EQ(swipe.wait().status, 0);
    EXPECT_EQ(identities.size(), 3u) << "three fingers, each with one identity through the gesture";
    for (const std::int64_t id : identities) EXPECT_FALSE(earlier.contains(id)) << id << " in swipe " << run;
    earlier.insert(identities.begin(), identities.end());
  }
  ::close(listener);
}

}  // namespace control_channel_end_to_end_test
}  // namespace
}  // namespace lumvik::test
