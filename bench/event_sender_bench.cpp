// The main event channel: sends from one and four threads, the wake-ups of a burst, and the
// pump's drain of a full budget.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "src/ecs/systems.h"
#include "src/platform/application.h"
#include "src/platform/event_sender.h"
#include "sys/sim/control.h"

namespace {

using namespace lumvik;

// One channel for all benchmark threads, drained by a consumer about as often as frames run.
struct SharedChannel {
  SharedChannel() {
    auto [s, r] = make_event_channel();
    sender.emplace(std::move(s));
    consumer = std::thread([this, receiver = std::move(r)]() mutable {
      while (!stop.load(std::memory_order_acquire)) {
        while (std::holds_alternative<Event>(receiver.try_receive())) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~SharedChannel() {
    stop = true;
    consumer.join();
  }
  std::optional<EventSender> sender;
  std::atomic<bool> stop{false};
  std::thread consumer;
};

SharedChannel& channel() {
  static SharedChannel shared;
  return shared;
}

// ns per event: SpaceChanged from 1 and 4 threads (before the application exists, as during
// start-up, no wake-up is posted).
void BM_EventSenderSend(benchmark::State& state) {
  const EventSender sender = *channel().sender;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sender.send(Event{Event::SpaceChanged{}}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventSenderSend)->Threads(1)->Threads(4)->UseRealTime();

// A burst of 1000 sends between two pump passes, with the application started: the counter
// says how many wake-up events each burst posted (one).
void BM_EventSenderBurst(benchmark::State& state) {
  sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_auto);
  sys::objc::AutoreleasePool pool;
  auto [sender, receiver] = make_event_channel();
  auto handles = start_application(sender);
  std::size_t bursts = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(sender.send(Event{Event::SpaceChanged{}}));
    state.PauseTiming();
    pump_run_loop(*handles, false, 0, 0);
    while (std::holds_alternative<Event>(receiver.try_receive())) {
    }
    ++bursts;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["wakeups_per_burst"] =
      static_cast<double>(sys::sim::journal("NSApplication_postEvent_atStart").size()) / static_cast<double>(bursts);
  sys::sim::clear_journal();
}
BENCHMARK(BM_EventSenderBurst);

// The pump's drain of a full budget of 256 queued events.
void BM_Drain256(benchmark::State& state) {
  sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_auto);
  auto [sender, receiver] = make_event_channel();
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint32_t i = 0; i < 256; ++i) (void)sender.send(Event{Event::DisplayConfigured{i}});
    state.ResumeTiming();
    Drain drain = drain_events(receiver);
    benchmark::DoNotOptimize(drain.batch.data());
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Drain256);

}  // namespace
