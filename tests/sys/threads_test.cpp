/*
 * Checks that a spawned thread keeps its full name while the system gets a shortened one, and that
 * a creation failure can be requested.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "sim_fixture.h"
#include "sys/sim/control.h"
#include "sys/threads.h"

namespace {
namespace threads_test {

using namespace sys;
using sys_test::SimTest;

class Threads : public SimTest {};

TEST_F(Threads, KeepTheFullNameAndGiveTheSystemFifteenBytes) {
  std::string full, os;
  auto t = spawn_thread("ax-window-resolver-with-a-long-name", [&] {
    full = current_thread_name();
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    os = buffer;
  });
  ASSERT_TRUE(t.has_value());
  // The thread writes both strings by reference, so they may be read only after the join.
  t->join();
  EXPECT_EQ(full, "ax-window-resolver-with-a-long-name");
  // The first 15 bytes; the 64-byte buffer leaves room for more.
  EXPECT_EQ(os, "ax-window-resol");
  EXPECT_EQ(current_thread_name(), "main");
}

TEST_F(Threads, CreationFailsOnDemand) {
  sim::fail_thread_creation("lumvik-ax-raise");
  auto failed = spawn_thread("lumvik-ax-raise", [] {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::resource_unavailable_try_again);
  auto next = spawn_thread("lumvik-ax-raise", [] {});  // only once
  ASSERT_TRUE(next.has_value());
  next->join();
}

}  // namespace threads_test
}  // namespace
