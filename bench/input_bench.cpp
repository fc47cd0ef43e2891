// The input tap's callback runs for every input event of the session: a mouse move, a key
// press against 10, 100 and 1000 bindings, and trackpad gesture events of 2 to 5 fingers.
// "allocs" counts heap allocations per event (the channel's own storage included).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>

#include "src/platform/input.h"
#include "sys/appkit.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Not inlined: an operator delete inlined where a container frees its storage reports false
// mismatches.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace lumvik;
namespace sim = sys::sim;

struct Rig {
  explicit Rig(const std::string& toml) {
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    sys::run_test_resets();
    auto [s, r] = make_event_channel();
    receiver.emplace(std::move(r));
    handler = InputHandler::create(s, config::Config(config::InnerConfig::parse_config_with_virtual_keys(toml).value()),
                                   nullptr)
                  .value();
  }
  void drain() {
    while (std::holds_alternative<Event>(receiver->try_receive())) {
    }
  }
  std::optional<EventReceiver> receiver;
  std::unique_ptr<InputHandler> handler;
};

auto event_of(sim::InputSpec spec) {
  return reinterpret_cast<sys::CGEventRef>(const_cast<void*>(sim::create_input_event(std::move(spec))));
}

void run(benchmark::State& state, Rig& rig, sys::CGEventRef event) {
  const sys::CGEventType type = sys::CGEventGetType(event);
  std::uint64_t allocations = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    benchmark::DoNotOptimize(event_tap_callback(nullptr, type, event, rig.handler.get()));
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (++n % 256 == 0) {
      state.PauseTiming();
      rig.drain();
      state.ResumeTiming();
    }
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(n, 1)));
  sys::CFRelease(event);
}

void BM_MouseMove(benchmark::State& state) {
  Rig rig("");
  run(state, rig, event_of(sim::mouse_event(sys::kCGEventMouseMoved, {100, 200})));
}
BENCHMARK(BM_MouseMove);

void BM_KeyDown(benchmark::State& state) {
  // One list of n - 1 combinations that never match, then the one that does.
  std::string toml = "[bindings]\nwindow_focus_east = [";
  for (std::int64_t i = 1; i < state.range(0); ++i) toml += fmt::format("\"alt+ctrl-f{}\", ", i % 12 + 1);
  toml += "]\nquit = \"alt-q\"\n";
  Rig rig(toml);
  run(state, rig, event_of(sim::key_down(12, sim::key_flags(0x1))));  // the last binding, "alt-q"
}
BENCHMARK(BM_KeyDown)->Arg(10)->Arg(100)->Arg(1000);

void BM_Gesture(benchmark::State& state) {
  Rig rig("[swipe.gesture]\nfingers_count = 3\n");
  std::vector<sim::TouchSpec> touches;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    touches.push_back({i + 1, 0.3 + 0.1 * static_cast<double>(i), 0.5, 500, sys::NSTouchPhaseMoved});
  run(state, rig, event_of(sim::gesture(touches, sys::NSEventPhaseChanged)));
}
BENCHMARK(BM_Gesture)->DenseRange(2, 5);

}  // namespace
