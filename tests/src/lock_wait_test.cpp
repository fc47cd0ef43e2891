// The start-up wait for an unlocked screen, over a scripted event source: what arrives at each
// deadline is fixed, so the moment an event lands is the same in every run.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>

#include "log/log.h"
#include "src/lock_wait.h"

namespace lumvik {
namespace {
namespace lock_wait_test {

// Every wait ends at its deadline; the event scripted for that wait lands in the queue just
// after it, so only the look that follows the deadline can find it.
struct LateSource {
  std::deque<std::optional<Event>> arrivals;  // one per wait; none: nothing arrives
  std::deque<Event> queue;
  bool closed = false;
  int waits = 0;

  std::optional<Event> receive_until(sys::UptimeClock::time_point) {
    ++waits;
    if (!queue.empty()) {
      Event event = std::move(queue.front());
      queue.pop_front();
      return event;
    }
    if (!arrivals.empty()) {
      if (arrivals.front()) queue.push_back(std::move(*arrivals.front()));
      arrivals.pop_front();
    }
    return std::nullopt;
  }
  util::TryReceive<Event> try_receive() {
    if (!queue.empty()) {
      Event event = std::move(queue.front());
      queue.pop_front();
      return event;
    }
    if (closed) return util::Closed{};
    return util::Empty{};
  }
};

Event quit() { return Event{Event::Command{Command{Command::Quit{}}}}; }

// The screen stays locked for `looks` looks, then unlocks.
auto locked_for(int looks) {
  return [looks]() mutable { return looks-- > 0; };
}

TEST(LockWait, AnEventThatLandsAtTheDeadlineIsHandled) {
  struct Case {
    const char* name;
    std::optional<Event> arrival;
    LockWait expected;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"exit", Event{Event::Exit{}}, LockWait::ended, 0},
      {"quit", quit(), LockWait::ended, 0},
      {"anything else", Event{Event::ThemeChanged{}}, LockWait::unlocked, 1},
      {"nothing", std::nullopt, LockWait::unlocked, 0},
  };
  for (const Case& c : cases) {
    logging::Capture log;
    LateSource source;
    source.arrivals.push_back(c.arrival);
    EXPECT_EQ(wait_for_unlock(source, locked_for(3)), c.expected) << c.name;
    EXPECT_EQ(log.messages(logging::Level::warn).size(), c.warnings) << c.name;
  }
}

TEST(LockWait, AClosedChannelEndsTheWait) {
  LateSource source;
  source.closed = true;
  EXPECT_EQ(wait_for_unlock(source, locked_for(100)), LockWait::ended);
  EXPECT_EQ(source.waits, 1);
}

}  // namespace lock_wait_test
}  // namespace
}  // namespace lumvik
