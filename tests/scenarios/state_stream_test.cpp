// The state-event stream of a subscribed client over the daemon's socket, on the simulated
// desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "src/commands/query.h"
#include "tests/support/harness.h"

namespace {
namespace state_stream_test {

using namespace lumvik;
using lumvik::test::Harness;
using logging::Level;

const std::string kDesktop = R"(
[[display]]
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [100, 50, 800, 600]
)";

constexpr std::string_view kStalled = "pushing broadcast event: nothing is ready and waiting was declined";

std::size_t count_of(const Harness& h, std::string_view message) {
  std::size_t n = 0;
  for (const auto& record : h.log().records(Level::warn, kQueryTarget)) n += record.message == message ? 1 : 0;
  return n;
}

// Runs frames until the daemon has registered one subscriber. Until its request channel has
// taken the request (from then on the main loop cannot run past it), no frame runs, so no
// time passes for the client either, however long the socket thread takes to get to it.
bool registered(Harness& h) {
  const auto stuck = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (sys::sim::pending_main_work().empty()) {
    if (std::chrono::steady_clock::now() > stuck) return false;
    std::this_thread::yield();
  }
  return h.run_until([&h] { return h.world().resource<StateSubscribers>().entries.size() == 1; },
                     ecs::Duration::seconds(10));
}

// A client that subscribes and stops reading: the daemon warns once when its events start to
// be lost, counts the rest without a line each, and says how many it lost once the client
// reads again.
TEST(StateStream, AStalledSubscriberIsWarnedAboutOnceAndCountedUntilItReadsAgain) {
  auto h = Harness::start({.desktop = kDesktop});
  h.settle();
  auto stream = h.subscribe();
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(registered(h));

  // Long titles fill the client's socket in a few events.
  std::string title = "A";
  int renames = 0;
  const auto rename = [&](std::size_t length = 64 * 1024) {
    std::string next = std::to_string(++renames) + std::string(length, 'x');
    h.retitle(title, next);
    title = std::move(next);
    h.frames(2);
  };
  while (renames < 200 && count_of(h, kStalled) == 0) rename();
  ASSERT_EQ(count_of(h, kStalled), 1u) << "the socket never filled";
  for (int i = 0; i < 20; ++i) rename();
  EXPECT_EQ(count_of(h, kStalled), 1u) << "one warning for the whole stall";

  // The client reads everything that reached it. What the daemon still holds of an earlier
  // event is less than one event; the next send writes it first, then its own short event,
  // whatever the socket thread did meanwhile.
  for (;;) {
    auto event = stream->receive_event(std::chrono::milliseconds(0));
    if (!event || !*event) break;
  }
  rename(1);
  std::vector<std::string> summaries;
  for (const auto& record : h.log().records(Level::warn, kQueryTarget)) {
    if (record.message.ends_with("later events lost while the subscriber was not reading")) {
      summaries.push_back(record.message);
    }
  }
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_THAT(summaries[0], ::testing::MatchesRegex("pushing broadcast event: [1-9][0-9]* later events lost while "
                                                    "the subscriber was not reading"));
  EXPECT_EQ(count_of(h, kStalled), 1u);
}

}  // namespace state_stream_test
}  // namespace
