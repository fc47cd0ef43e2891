// The frames of the daemon while it fits a window of a slow application to its row: every
// accessibility call of the application takes 50 ms, and the window is never under 1070
// points tall in a row of 1055. Each iteration opens such a window and runs the daemon for
// eight seconds of the virtual clock. The counters:
//   longest_frame_ms  the longest frame's own work on the virtual clock (its waits for input
//                     in the event pump taken out): the goal is one resize of the window, not
//                     one per shorter height asked
//   writes_in_longest_frame        the sizes written to the window in that frame
//   window_calls_in_longest_frame  the accessibility calls on the window in that frame
//   asks              the sizes written to the window
// One resize by the window layer is the write, the read-back and, for a window that stays
// taller than asked, its retries at the target origin: for this window some 18 calls, 900 ms.
// A frame that writes one size lasts about that long; before, every shorter height was asked
// in the same frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "daemon_app.h"
#include "log/log.h"
#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/sim/control.h"

namespace {

using namespace lumvik;

sys::sim::Scenario slow_desktop() {
  sys::sim::Scenario s;
  sys::sim::DisplaySpec d;
  d.id = 1;
  d.bounds = {{0, 0}, {1920, 1080}};
  d.menubar_height = 25;
  d.dock = sys::sim::DockSide::hidden;
  s.displays = {d};
  sys::sim::AppSpec slow;
  slow.name = "Slow";
  slow.enhanced_ui = false;
  slow.behaviour.latency = std::chrono::milliseconds(50);
  s.apps = {slow};
  return s;
}

// The time the event pump spent waiting, from its journal records ("waited_ns=...").
std::uint64_t pump_waits(const std::vector<sys::sim::Call>& calls) {
  std::uint64_t waited = 0;
  for (const auto& call : calls) {
    if (call.name != "NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue") continue;
    const auto at = call.args.find("waited_ns=");
    if (at != std::string::npos) waited += std::stoull(call.args.substr(at + 10));
  }
  return waited;
}

// The accessibility calls into the application's windows, each of which takes its latency.
std::size_t window_calls(const std::vector<sys::sim::Call>& calls, pid_t pid) {
  const std::string tag = fmt::format(" pid={}", pid);
  return static_cast<std::size_t>(std::ranges::count_if(calls, [&](const sys::sim::Call& call) {
    return call.name.starts_with("AXUIElement") && call.args.starts_with("window ") &&
           call.args.find(tag) != std::string::npos;
  }));
}

std::size_t size_writes(const std::vector<sys::sim::Call>& calls, sys::CGWindowID id) {
  const std::string prefix = fmt::format("window {} pid=", id);
  return static_cast<std::size_t>(std::ranges::count_if(calls, [&](const sys::sim::Call& call) {
    return call.name == "AXUIElementSetAttributeValue" && call.args.starts_with(prefix) &&
           call.args.find(" AXSize ") != std::string::npos;
  }));
}

void BM_FittingASlowWindow(benchmark::State& state) {
  logging::set_filter(*logging::Filter::parse("off"));
  sys::sim::reset(slow_desktop(), sys::sim::ClockMode::virtual_auto);
  bench::DaemonApp daemon(true);
  ecs::App* app = daemon.app();
  if (app == nullptr) {
    state.SkipWithError(daemon.error().c_str());
    return;
  }
  for (int i = 0; i < 50; ++i) run_frame(*app);
  const pid_t pid = *sys::sim::pid_of("Slow");

  std::uint64_t longest = 0;
  std::size_t writes_in_longest = 0;
  std::size_t calls_in_longest = 0;
  std::size_t asks = 0;
  int opened = 0;
  for (auto _ : state) {
    sys::sim::WindowSpec spec = sys::sim::standard_window(fmt::format("tall {}", opened++), {{100, 25}, {800, 1070}});
    spec.min_size = sys::CGSize{400, 1070};
    spec.placement = sys::sim::Placement::clamp;
    const sys::CGWindowID id = sys::sim::open_window(pid, spec);
    const std::uint64_t until = sys::uptime_nanoseconds() + 8'000'000'000ULL;
    while (sys::uptime_nanoseconds() < until) {
      sys::sim::clear_journal();
      const std::uint64_t start = sys::uptime_nanoseconds();
      run_frame(*app);
      const std::vector<sys::sim::Call> calls = sys::sim::journal();
      const std::uint64_t took = sys::uptime_nanoseconds() - start;
      const std::uint64_t work = took - std::min(took, pump_waits(calls));
      const std::size_t writes = size_writes(calls, id);
      if (work > longest) {
        longest = work;
        writes_in_longest = writes;
        calls_in_longest = window_calls(calls, pid);
      }
      asks += writes;
    }
    sys::sim::close_window(id);
    for (int i = 0; i < 20; ++i) run_frame(*app);
  }
  state.counters["longest_frame_ms"] = static_cast<double>(longest) / 1e6;
  state.counters["writes_in_longest_frame"] = static_cast<double>(writes_in_longest);
  state.counters["window_calls_in_longest_frame"] = static_cast<double>(calls_in_longest);
  state.counters["asks"] = benchmark::Counter(static_cast<double>(asks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FittingASlowWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
