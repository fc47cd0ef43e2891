/*
 * Checks the channel that carries events into the application: what a send queues, when it also
 * posts a wake-up, and how the receiving end tells empty, closed and timed out apart. Each test
 * starts from a reset simulator, whose journal gives the number of posted wake-ups and whose
 * virtual clock makes waiting times exact. Some tests join the sender to a started application,
 * and the first of them also pumps its run loop; the others use the channel alone, with producers
 * on other threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "log/log.h"
#include "src/platform/application.h"
#include "src/platform/event_sender.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "sys/threads.h"

namespace {
namespace event_sender_test {

using namespace lumvik;
namespace sim = sys::sim;

class EventSenderTest : public ::testing::Test {
 protected:
  // With virtual_auto the clock moves on by itself while threads wait, so a 30 ms sleep shows up
  // as exactly 30 ms and the tests can compare times for equality.
  void SetUp() override { sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto); }
  // The count runs from the last reset and is never lowered, so a test that expects one more
  // wake-up has to add it to the earlier ones.
  static std::size_t posts() { return sim::journal("NSApplication_postEvent_atStart").size(); }
  sys::objc::AutoreleasePool pool;
};

TEST_F(EventSenderTest, SendsBeforeTheApplicationOnlyQueueAndABurstPostsOneWakeUp) {
  auto [sender, receiver] = make_event_channel();
  ASSERT_TRUE(sender.send(Event{Event::SpaceChanged{}}).has_value());
  EXPECT_EQ(posts(), 0u) << "no application yet";
  auto handles = start_application(sender);
  ASSERT_TRUE(handles.has_value());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sender.send(Event{Event::SpaceChanged{}}).has_value());
  // The first send of the burst posts the wake-up; the other 999 find it still pending and only
  // queue their event.
  EXPECT_EQ(posts(), 1u) << "1000 sends, one wake-up";
  EXPECT_EQ(receiver.len(), 1001u);

  // The pump clears the flag before it waits: a send during the wait posts again and ends
  // the wait at once; the wake-ups are swallowed, never dispatched.
  pump_run_loop(*handles, false, 0, 0);
  // Read after the first pump, so the difference below covers the second wait alone.
  const auto before = sys::uptime_nanoseconds();
  // The init-capture gives the thread its own copy of the sender; C++17 does not allow a
  // structured binding to be captured by its plain name.
  auto producer = sys::spawn_thread("producer", [sender = sender] {
    sys::sleep_for(std::chrono::milliseconds(30));
    (void)sender.send(Event{Event::SpaceChanged{}});
  });
  // The limit of 0.5 s is far above the producer's 30 ms: a wait that missed the wake-up would
  // last 500,000,000 ns instead of 30,000,000.
  pump_run_loop(*handles, false, 0, 0.5);
  producer->join();
  // One wake-up from the burst and one from the producer.
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(sys::uptime_nanoseconds() - before, 30'000'000u) << "the wait ended with the send";
  EXPECT_TRUE(sim::application_record().sent_events.empty());
  EXPECT_EQ(sim::application_record().update_windows, 0u) << "nothing but wake-ups was dispatched";
}

TEST_F(EventSenderTest, SendingOnAClosedChannelFailsAndPostsNothing) {
  auto channel = make_event_channel();
  EventSender sender = channel.first;
  // The application is started first so that the missing wake-up at the end is due to the failed
  // send, not to the lack of an application.
  auto handles = start_application(sender);
  ASSERT_TRUE(handles.has_value());
  { EventReceiver gone = std::move(channel.second); }
  auto sent = sender.send(Event{Event::SpaceChanged{}});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().to_string(), "Generic error: sending on a closed channel");
  EXPECT_EQ(posts(), 0u);
}

TEST_F(EventSenderTest, AWakeUpThatCannotBeCreatedIsTriedAgainByTheNextSend) {
  logging::Capture capture;
  auto [sender, receiver] = make_event_channel();
  auto handles = start_application(sender);
  ASSERT_TRUE(handles.has_value());
  // Only the first creation fails. If that failure left a wake-up marked as pending, the second
  // send would post nothing.
  sim::inject(sim::Fault::null("NSEvent_otherEventWithType").only_nth(1));
  // The send still succeeds, because the event itself is in the queue.
  ASSERT_TRUE(sender.send(Event{Event::SpaceChanged{}}).has_value());
  EXPECT_TRUE(capture.contains(logging::Level::error, "lumvik::platform", "unable to create wake-up event"));
  EXPECT_EQ(posts(), 0u);
  ASSERT_TRUE(sender.send(Event{Event::SpaceChanged{}}).has_value());
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(receiver.len(), 2u) << "both events stay queued";
}

TEST_F(EventSenderTest, ManyProducersKeepEachOnesOrder) {
  auto [sender, receiver] = make_event_channel();
  std::vector<std::thread> producers;
  for (std::uint32_t p = 0; p < 4; ++p) {
    producers.emplace_back([sender = sender, p] {
      // The id carries both producer and sequence: producer 2 sends 2037 as its 38th event. With
      // 500 events each, the sequence never reaches the next producer's thousand.
      for (std::uint32_t i = 0; i < 500; ++i) (void)sender.send(Event{Event::DisplayAdded{p * 1000 + i}});
    });
  }
  for (auto& t : producers) t.join();
  // Holds the last sequence number plus one for each producer, so 0 means that nothing has come
  // from it yet.
  std::vector<std::uint32_t> last(4, 0);
  std::size_t n = 0;
  while (true) {
    auto got = receiver.try_receive();
    if (!std::holds_alternative<Event>(got)) {
      EXPECT_TRUE(std::holds_alternative<util::Empty>(got)) << "senders remain: empty, not closed";
      break;
    }
    const auto id = std::get<Event::DisplayAdded>(std::get<Event>(got).value).display_id;
    // An event overtaken by a later one of the same producer fails here: after sequence 38 the
    // entry is 39, and a late 37 gives only 38. Order between different producers is not checked.
    EXPECT_GE(id % 1000 + 1, last[id / 1000]);
    last[id / 1000] = id % 1000 + 1;
    ++n;
  }
  EXPECT_EQ(n, 2000u);
}

TEST_F(EventSenderTest, AReceiverTellsClosedFromEmptyAndBlocksForTheNextValue) {
  auto [tx, rx] = util::make_channel<int>();
  EXPECT_TRUE(std::holds_alternative<util::Empty>(rx.try_receive()));
  // The sender is moved, not copied, so the thread holds the only one and the channel closes once
  // the thread is done with it.
  auto producer = sys::spawn_thread("producer", [tx = std::move(tx)]() mutable {
    sys::sleep_for(std::chrono::milliseconds(5));
    (void)tx.send(7);
  });
  EXPECT_EQ(rx.receive(), 7);  // a platform wait: the clock moves for the producer's sleep
  producer->join();
  EXPECT_TRUE(std::holds_alternative<util::Closed>(rx.try_receive()));
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST_F(EventSenderTest, AReceiveWithADeadlineEndsWhenTheClockReachesIt) {
  auto [tx, rx] = util::make_channel<int>();
  const auto start = sys::UptimeClock::now();
  // Nothing comes: the clock runs to the deadline and the wait ends empty, the channel open.
  EXPECT_EQ(rx.receive_until(start + std::chrono::milliseconds(40)), std::nullopt);
  EXPECT_EQ(sys::UptimeClock::now() - start, std::chrono::milliseconds(40));
  // Here the sender is copied, which keeps the channel open for the send after the join.
  auto producer = sys::spawn_thread("producer", [tx = tx] {
    sys::sleep_for(std::chrono::milliseconds(5));
    (void)tx.send(9);
  });
  EXPECT_EQ(rx.receive_until(sys::UptimeClock::now() + std::chrono::seconds(1)), 9);
  producer->join();
  // 40 ms for the first wait plus the producer's 5 ms; running to the second deadline would have
  // given 1040 ms.
  EXPECT_EQ(sys::UptimeClock::now() - start, std::chrono::milliseconds(45)) << "the value ended the wait";
  // On the plain channel an empty result means success, the reverse of EventSender::send, where
  // success has a value.
  ASSERT_TRUE(tx.send(3) == std::nullopt);
  EXPECT_EQ(rx.receive_until(start), 3) << "a value already queued is taken past the deadline";
}

}  // namespace event_sender_test
}  // namespace
