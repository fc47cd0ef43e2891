// Message lifetime, the shuffled schedule order, inline task pools and the function-backed
// time source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ecs/ecs.h"
#include "log/log.h"

namespace {
namespace lifetime_test {

using ecs::Duration;
using ::testing::ElementsAre;

struct Seen {
  std::vector<int> values;
};
struct Gate {
  bool open = true;
};

// An app whose Update runs `reader` (gated by Gate) over a queue of ints written in First.
class LifetimeApp {
 public:
  // The writer lambda captures this, so a LifetimeApp has to stay where it was built: a copied or
  // moved one would still have its writer reading the first object's pending list.
  template <class Reader>
  explicit LifetimeApp(Reader reader) {
    app.add_message<int>();
    app.init_resource<Seen>();
    app.init_resource<Gate>();
    // Running after the message update puts a frame's values into the window that this update has
    // just opened. Written before it, they would already have aged by one update when the reader
    // runs.
    app.add_systems(ecs::First, ecs::Configs(ecs::named("writer", [this](ecs::MessageWriter<int> w) {
                                  for (int v : pending) w.write(v);
                                  pending.clear();
                                })).after(ecs::RuntimeSet::MessageUpdate));
    // While the gate is closed the reader does not run at all, which is different from running and
    // reading nothing: only a reader that runs counts as having seen a message.
    app.add_systems(ecs::Update,
                    ecs::Configs(ecs::named("reader", reader)).run_if(ecs::named("gate", [](ecs::Res<Gate> g) {
                      return g->open;
                    })));
  }
  // Hands the values to the writer through pending and runs one whole update. The writer empties
  // pending, so a call without an argument is a frame in which nothing is written.
  void frame(std::vector<int> written = {}) {
    pending = std::move(written);
    app.update();
  }
  std::vector<int>& seen() { return app.world().resource_mut<Seen>().values; }
  void gate(bool open) { app.world().resource_mut<Gate>().open = open; }
  // Counts everything the queue still stores, including messages kept beyond the normal window for
  // a reader that has seen but not read them.
  std::size_t held() { return app.world().resource<ecs::Messages<int>>().all().size(); }

  ecs::App app;
  std::vector<int> pending;
};

void read_all(ecs::MessageReader<int> r, ecs::ResMut<Seen> seen) {
  for (int v : r.read()) seen->values.push_back(v);
}
// Takes at most one message per run; next() gives null when nothing is left, so an idle frame adds
// nothing.
void read_one(ecs::MessageReader<int> r, ecs::ResMut<Seen> seen) {
  if (const int* v = r.next()) seen->values.push_back(*v);
}

TEST(MessageLifetime, AHandlerGivenFiveInOneFrameTakesAllFiveInFiveFrames) {
  LifetimeApp t(read_one);
  t.frame({1, 2, 3, 4, 5});
  // The first frame already took 1, so four of these six take 2 to 5. The last two find nothing
  // and give the queue updates in which to drop what was read.
  for (int i = 0; i < 6; ++i) t.frame();
  EXPECT_THAT(t.seen(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(t.held(), 0U) << "read messages are let go";
}

TEST(MessageLifetime, ASystemSkippedForAHundredFramesSeesOnlyTheLastTwoFrames) {
  LifetimeApp t(read_all);
  t.gate(false);
  for (int i = 0; i < 100; ++i) t.frame({i});
  EXPECT_LE(t.held(), 2U) << "nobody ran: nothing is held";
  t.gate(true);
  // The update in this frame retires 98 before 100 is written, so the reader finds just 99 and
  // 100.
  t.frame({100});
  EXPECT_THAT(t.seen(), ElementsAre(99, 100));
}

TEST(MessageLifetime, SeenButUnreadStaysForThatReaderAcrossAGapItNeverSaw) {
  LifetimeApp t(read_one);
  t.frame({1, 2});  // runs: sees 1 and 2, takes 1
  t.gate(false);
  t.frame({3});  // skipped
  t.frame({4});  // skipped
  t.gate(true);
  // The first of these frames takes 2, the second takes 4, and the last two find the queue empty.
  for (int i = 0; i < 4; ++i) t.frame();
  // 2 was seen while it ran; 3 expired unseen; 4 was still readable when it ran again.
  EXPECT_THAT(t.seen(), ElementsAre(1, 2, 4));
}

TEST(MessageLifetime, AReaderThatRunsButNeverReadsIsBoundedWithOneWarning) {
  logging::Capture capture;
  LifetimeApp t([](ecs::MessageReader<int>) {});
  // The reader runs in each frame, so it counts as having seen each message and holds it. The
  // frame count must exceed kCapacity, or neither the cap nor its warning would be reached.
  for (int i = 0; i < 5000; ++i) t.frame({i});
  EXPECT_EQ(t.held(), ecs::Messages<int>::kCapacity);
  EXPECT_EQ(capture.records(logging::Level::warn, "ecs::messages").size(), 1U);
}

// Systems without an order among them: registration order, or an order drawn from the seed.
std::vector<std::string> unordered_run(std::optional<std::uint64_t> seed, bool reversed) {
  ecs::set_schedule_shuffle_seed(seed);
  ecs::App app;
  std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  if (reversed) std::ranges::reverse(names);
  // Shared because each system's closure keeps its own pointer to the log, while this function
  // still reads it after the update.
  auto ran = std::make_shared<std::vector<std::string>>();
  for (const auto& n : names) {
    app.add_systems(ecs::Update, ecs::named(n, [ran, n] { ran->push_back(n); }));
  }
  app.update();
  // The seed is set by a free function and not on the app, so it has to be cleared here or it
  // would carry over into later tests.
  ecs::set_schedule_shuffle_seed(std::nullopt);
  return *ran;
}

TEST(ScheduleShuffle, ASeedOrdersUnorderedSystemsByNameNotByRegistration) {
  EXPECT_THAT(unordered_run(std::nullopt, false), ElementsAre("a", "b", "c", "d", "e", "f", "g", "h"));
  const auto one = unordered_run(1, false);
  EXPECT_EQ(one, unordered_run(1, true)) << "the seed, not the registration order, decides";
  // Eight systems have 40320 possible orders. That seeds 1 and 2 draw different ones depends on
  // the generator, so a change to the shuffle may call for other seeds here.
  EXPECT_NE(one, unordered_run(2, false));
  EXPECT_NE(one, unordered_run(std::nullopt, false));
}

TEST(ScheduleShuffle, OrderingConstraintsStillHold) {
  for (std::uint64_t seed : {1, 2, 3, 4}) {
    ecs::set_schedule_shuffle_seed(seed);
    ecs::App app;
    auto ran = std::make_shared<std::vector<std::string>>();
    app.add_systems(ecs::Update, ecs::chain(ecs::named("x", [ran] { ran->push_back("x"); }),
                                            ecs::named("y", [ran] { ran->push_back("y"); }),
                                            ecs::named("z", [ran] { ran->push_back("z"); })));
    app.update();
    EXPECT_THAT(*ran, ElementsAre("x", "y", "z")) << "seed " << seed;
  }
  // The check in the loop is an EXPECT, which lets a failing test go on to this reset; an ASSERT
  // would return early and leave the seed set.
  ecs::set_schedule_shuffle_seed(std::nullopt);
}

TEST(TaskPools, AnInlinePoolRunsEveryTaskOnTheCallingThreadInOrder) {
  // Zero workers makes the pool inline: a spawned task runs on the caller's thread, so order needs
  // no lock.
  ecs::ComputeTaskPool pool(0);
  EXPECT_TRUE(pool.is_inline());
  const auto caller = std::this_thread::get_id();
  std::vector<int> order;
  pool.scope([&](ecs::Scope& s) {
    for (int i = 0; i < 4; ++i) {
      s.spawn([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(i);
      });
    }
  });
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3));
  // A task spawned outside a scope is also finished by the time spawn returns, so its result is
  // there without any waiting.
  auto task = pool.spawn([] { return 7; });
  EXPECT_EQ(task.poll(), 7) << "done before the first poll";
}

TEST(TaskPools, HooksStartTheThreadsAndTheirWaits) {
  std::atomic<int> started{0};
  std::atomic<int> waits{0};
  // Counts how often a pool thread goes to wait. The wait has no predicate and may wake without a
  // notification, so whoever calls it must check its own condition again afterwards.
  struct CountingWaiter final : ecs::PoolWaiter {
    explicit CountingWaiter(std::atomic<int>* n) : waits(n) {}
    void wait(std::unique_lock<std::mutex>& lock) override {
      ++*waits;
      cv.wait(lock);
    }
    void notify_all() override { cv.notify_all(); }
    std::atomic<int>* waits;
    std::condition_variable cv;
  };
  ecs::ThreadHooks hooks;
  // The hook gets the thread's name and its body and must return the running thread. Comparing
  // rfind at position 0 with 0 is a test for the prefix.
  hooks.start = [&](std::string name, std::function<void()> body) {
    EXPECT_EQ(name.rfind("compute ", 0), 0U);
    ++started;
    return std::thread(std::move(body));
  };
  int made = 0;
  hooks.make_waiter = [&] {
    ++made;
    return std::make_unique<CountingWaiter>(&waits);
  };
  {
    // The inner block destroys the pool while the counters and hooks it refers to are still alive,
    // and before the totals are checked.
    ecs::ComputeTaskPool pool(2, hooks);
    std::atomic<int> ran{0};
    pool.scope([&](ecs::Scope& s) {
      // Capturing ran by reference is fine because scope() returns only after all 16 tasks have
      // finished, which is also why the count can be read straight after it.
      for (int i = 0; i < 16; ++i) s.spawn([&] { ++ran; });
    });
    EXPECT_EQ(ran.load(), 16);
  }
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(made, 1) << "one waiting place per pool, used by its workers and its scopes";
}

TEST(Time, AFunctionBackedSourceDrivesTheFrameClocks) {
  // Shared with the time source, so the test moves the clock by writing through this pointer. It
  // starts at 5 s, not zero, to show that elapsed time is counted from the first update and not
  // from the source's own zero.
  auto now = std::make_shared<std::int64_t>(5'000'000'000);
  ecs::App app;
  app.insert_resource(ecs::TimeSource::from_function([now] { return Duration::nanos(*now); }));
  app.add_plugins(ecs::TimePlugin{});
  app.update();
  *now += 40'000'000;
  // The source now reads 5.04 s. The first update only set the starting point, so delta and
  // elapsed are both 40 ms.
  app.update();
  EXPECT_EQ(app.world().resource<ecs::Time>().delta(), Duration::millis(40));
  EXPECT_EQ(app.world().resource<ecs::Time>().elapsed(), Duration::millis(40));
}

}  // namespace lifetime_test
}  // namespace
