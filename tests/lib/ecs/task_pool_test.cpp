/*
 * Exercises the task pools through their public calls: the sizing policy, scopes that block until
 * their tasks are done, background tasks held by a handle, cancellation, and work bound to the
 * calling thread. Tests that need a known order give the pool a single worker, so tasks queued
 * behind one another cannot overlap. Latches hold a task at a chosen point while the test looks at
 * its handle. The plugin tests reach the pools as resources of an App's world instead of building
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <numeric>
#include <vector>

#include "ecs/ecs.h"

namespace {
namespace task_pool_test {

using ::testing::ElementsAre;

TEST(TaskPools, ThreadCountsFollowThePolicy) {
  struct Case {
    std::size_t cores;
    std::size_t io;
    std::size_t async_compute;
    std::size_t compute;
  };
  const Case cases[] = {
      {1, 1, 1, 1},    // every pool gets at least one thread
      {2, 1, 1, 1},    //
      {4, 1, 1, 2},    //
      {8, 2, 2, 4},    //
      {16, 4, 4, 8},   //
      {32, 4, 4, 24},  // I/O and async compute stop at 4; compute takes the rest
  };
  // From 4 cores up, the three counts in each row add up to the core count, as in 2 + 2 + 4 = 8.
  // On 1 and 2 cores the minimum of one thread per pool gives three threads, more than there are
  // cores.
  ecs::TaskPoolOptions options;
  for (const Case& c : cases) {
    auto counts = options.thread_counts(c.cores);
    EXPECT_EQ(counts.io, c.io) << c.cores;
    EXPECT_EQ(counts.async_compute, c.async_compute) << c.cores;
    EXPECT_EQ(counts.compute, c.compute) << c.cores;
  }
}

TEST(TaskPools, ThePluginInsertsThreePoolsThatReportTheirSize) {
  ecs::App app;
  app.add_plugins(ecs::TaskPoolPlugin{});
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  // Taking the expected counts from the policy lets the test hold on any machine.
  auto counts = ecs::TaskPoolOptions{}.thread_counts(std::max(1U, std::thread::hardware_concurrency()));
  EXPECT_EQ(app.world().resource<ecs::IoTaskPool>().thread_count(), counts.io);
  EXPECT_EQ(app.world().resource<ecs::AsyncComputeTaskPool>().thread_count(), counts.async_compute);
  EXPECT_EQ(app.world().resource<ecs::ComputeTaskPool>().thread_count(), counts.compute);
}

TEST(TaskPools, ScopeWaitsForEveryTask) {
  ecs::ComputeTaskPool pool(3);
  std::vector<int> results(64, 0);
  pool.scope([&](ecs::Scope& scope) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value because the loop moves on before the task runs. Each task
      // writes its own element and the vector keeps its size, so no lock is needed.
      scope.spawn([&results, i] { results[i] = static_cast<int>(i) * 2; });
    }
  });
  // Twice the sum of 0 to 63 is 2 * 2016 = 4032, which is 64 * 63. A task still outstanding would
  // make the sum smaller.
  EXPECT_EQ(std::accumulate(results.begin(), results.end(), 0), 64 * 63);
}

TEST(TaskPools, NestedScopesOnASingleThreadDoNotDeadlock) {
  ecs::ComputeTaskPool pool(1);
  std::atomic<int> leaves{0};
  pool.scope([&](ecs::Scope& outer) {
    for (int i = 0; i < 4; ++i) {
      // An outer task waits for its inner scope while it holds a thread. With one worker, the test
      // ends only if waiting lets queued tasks go on; 4 outer tasks with 4 inner ones give 16.
      outer.spawn([&] {
        pool.scope([&](ecs::Scope& inner) {
          for (int j = 0; j < 4; ++j) inner.spawn([&] { leaves.fetch_add(1); });
        });
      });
    }
  });
  EXPECT_EQ(leaves.load(), 16);
}

TEST(TaskPools, AsyncTaskOwnsItsInputsAndIsPolledWithoutBlocking) {
  ecs::AsyncComputeTaskPool pool(1);
  std::latch release(1);
  auto input = std::make_unique<std::vector<int>>(std::vector<int>{1, 2, 3});
  // Capturing a unique_ptr makes the closure movable only, so spawn must accept a callable that
  // cannot be copied. The latch keeps the task unfinished for the first poll.
  ecs::Task<int> task = pool.spawn([input = std::move(input), &release] {
    release.wait();
    return std::accumulate(input->begin(), input->end(), 0);
  });
  EXPECT_FALSE(task.poll().has_value()) << "not finished: poll returns at once";
  release.count_down();
  EXPECT_EQ(task.wait(), 6);
  EXPECT_FALSE(task.poll().has_value()) << "the result is taken once";
}

TEST(TaskPools, DroppingTheHandleCancelsCooperatively) {
  ecs::IoTaskPool pool(1);
  std::latch started(1);
  std::atomic<bool> saw_stop{false};
  ecs::Task<void> done_marker;
  {
    ecs::Task<void> task = pool.spawn([&](std::stop_token stop) {
      started.count_down();
      while (!stop.stop_requested()) std::this_thread::yield();
      saw_stop = true;
    });
    // Dropping the handle before the task has started would cancel it in the queue, and saw_stop
    // would stay false.
    started.wait();
  }  // dropped: the task is asked to stop
  // A later task on the single thread runs only once the cancelled one has returned.
  pool.spawn([] { return 0; }).wait();
  EXPECT_TRUE(saw_stop.load());

  // A task cancelled before it starts never runs.
  std::latch gate(1);
  std::atomic<bool> ran{false};
  // The blocker occupies the only thread, so the next task is still queued when it is cancelled.
  auto blocker = pool.spawn([&] { gate.wait(); });
  auto never = pool.spawn([&] { ran = true; });
  never.cancel();
  gate.count_down();
  blocker.wait();
  // This task is queued behind the cancelled one, so once it has finished the worker is past the
  // point where the cancelled one could have run.
  pool.spawn([] {}).wait();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(never.is_finished());
  EXPECT_FALSE(never.poll().has_value());
}

TEST(TaskPools, LocalWorkRunsOnTheCallingThread) {
  ecs::App app;
  app.add_plugins(ecs::TaskPoolPlugin{});
  std::vector<std::thread::id> threads;
  const auto& pool = app.world().resource<ecs::AsyncComputeTaskPool>();
  auto a = pool.spawn_local([&] { threads.push_back(std::this_thread::get_id()); });
  auto b = app.world().resource<ecs::IoTaskPool>().spawn_local([] { return 5; });
  // Local work waits until this call, which drains both pools and returns how many tasks it ran:
  // one from each pool, then 0 on the second call.
  EXPECT_EQ(ecs::run_pending_pool_work(app.world()), 2U);
  EXPECT_THAT(threads, ElementsAre(std::this_thread::get_id()));
  EXPECT_EQ(b.poll(), 5);
  EXPECT_EQ(ecs::run_pending_pool_work(app.world()), 0U);
}

TEST(TaskPools, ASystemHandsABatchToTheComputePool) {
  ecs::World world;
  world.insert_resource(ecs::ComputeTaskPool(2));
  struct Value {
    int v;
  };
  for (int i = 0; i < 100; ++i) world.spawn(Value{i});
  std::atomic<int> sum{0};
  world.run_system_once([&](ecs::Query<const Value&> values, ecs::Res<ecs::ComputeTaskPool> pool) {
    pool->scope([&](ecs::Scope& scope) {
      // The value is copied into the task, which therefore keeps no reference into the query. The
      // sum is atomic because tasks may run at the same time; 0 to 99 add up to 4950.
      for (const Value& value : values) scope.spawn([&sum, v = value.v] { sum.fetch_add(v); });
    });
  });
  EXPECT_EQ(sum.load(), 4950);
}

}  // namespace task_pool_test
}  // namespace
