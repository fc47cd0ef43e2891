// One run of the state broadcast with 1, 10 and 100 subscribers, over a state of 200 windows:
// a frame whose window move changes nothing, and a frame in which the focus moves.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "src/commands/query.h"

namespace lumvik {
namespace {

// Times broadcast_state without a real desktop or port behind it. Setup serves a prepared
// QueryState through the callbacks of a BroadcastSource, and its send callback only adds up byte
// counts. Its constructor runs one broadcast first, so the timed ones start from a filled cache.
// Both benchmarks then pass one queued event per run with the same source, subscribers and cache;
// one leaves the state alone, the other edits it before each call.
constexpr int kWindows = 200;

QueryState state_of(int windows) {
  QueryState state;
  state.active.display_id = 1;
  state.active.native_workspace_id = 10;
  state.active.virtual_workspace_number = 1;
  state.active.focused_window_id = 1;
  state.active.focused_bundle_id = "com.example.editor";
  state.active.focused_window_title = "window";
  VirtualWorkspaceState workspace{1, 10, true, true, {}};
  for (int i = 0; i < windows; ++i) {
    WindowState w;
    w.window_id = i + 1;
    w.bundle_id = "com.example.editor";
    w.app_name = "Editor";
    w.title = "window";
    w.display_id = 1;
    // The frames lie side by side at x = 0, 400, 800 and so on; the first five, up to x = 2000,
    // count as visible.
    w.frame = Frame{i * 400, 25, 400, 1000};
    w.visible = i < 5;
    w.column = static_cast<std::uint32_t>(i);
    w.row = 0;
    workspace.windows.push_back(std::move(w));
  }
  state.virtual_workspaces.push_back(std::move(workspace));
  return state;
}

struct Setup {
  explicit Setup(int subscriber_count) {
    for (int i = 0; i < subscriber_count; ++i) {
      subscribers.entries.push_back(StateSubscriber{SubscriberPort(SendRight{static_cast<std::uint32_t>(i + 1)})});
    }
    // The callbacks hold `this`, so a Setup has to stay where it was built: a copy would still
    // read and count in the old object.
    source.gather = [this] { return state; };
    source.title = [](WindowId) { return std::string("window"); };
    source.floating = [](WindowId) { return false; };
    source.send = [this](SendRight, std::span<const std::uint8_t> bytes) -> std::expected<void, sys::ipc::Error> {
      sent += bytes.size();
      return {};
    };
    // The cache holds the state, as after earlier broadcasts.
    const Event changed{Event::DisplayChanged{}};
    const Event* queued[] = {&changed};
    broadcast_state(queued, {true, true, true, true}, source, subscribers, cache);
  }

  QueryState state = state_of(kWindows);
  StateSubscribers subscribers;
  StateBroadcastCache cache;
  BroadcastSource source;
  std::size_t sent = 0;
};

void BM_BroadcastNoChange(benchmark::State& bench) {
  Setup setup(static_cast<int>(bench.range(0)));
  const Event moved{Event::WindowMoved{3}};
  const Event* queued[] = {&moved};
  for (auto _ : bench) broadcast_state(queued, {}, setup.source, setup.subscribers, setup.cache);
  // A total over the whole benchmark, beginning with whatever the constructor's broadcast sent.
  bench.counters["bytes_sent"] = static_cast<double>(setup.sent);
}

void BM_BroadcastFocusChange(benchmark::State& bench) {
  Setup setup(static_cast<int>(bench.range(0)));
  WindowId next = 2;
  for (auto _ : bench) {
    // The state starts with window 1 focused and `next` starts at 2, so the first run already
    // differs from the cached state; after that the ids alternate 2, 1, 2.
    setup.state.active.focused_window_id = next;
    next = next == 1 ? 2 : 1;
    const Event focused{Event::WindowFocused{next}};
    const Event* queued[] = {&focused};
    broadcast_state(queued, {.focus_marker_added = true}, setup.source, setup.subscribers, setup.cache);
  }
  bench.counters["bytes_per_run"] =
      benchmark::Counter(static_cast<double>(setup.sent), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_BroadcastNoChange)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BroadcastFocusChange)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumvik
