// Encoding and decoding of client-daemon messages.
#include <benchmark/benchmark.h>

#include "src/codec/codec.h"

namespace {

using namespace lumvik;

// Measures encoding and decoding apart, on three messages: a single small command, a batch of
// layout operations of a chosen length, and a large nested answer. The builders run before the
// timed loops, so building a message is not in the figures. The encode benchmarks encode one
// prepared value again and again, while the decode ones encode it once, taking the result
// unchecked, and then read the same bytes each time. They also report throughput from the length
// of that encoded form.
Request focus_east() {
  return Request{Request::Command{Command{Command::Window{Operation{Operation::Focus{Direction{Direction::East{}}}}}}}};
}

// Cycles through four kinds of operation by `i % 4`, so a batch of 1000 holds 250 of each and the
// codec meets changing variants instead of one repeated case. For i = 4 it adds Place{4, 304, 2,
// 4}, for i = 7 Swap{7, -7}.
Request layout_batch(std::size_t n) {
  std::vector<LayoutOp> ops;
  ops.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto w = static_cast<WindowId>(i);
    switch (i % 4) {
      case 0:
        ops.push_back(LayoutOp{LayoutOp::Place{w, 300 + i, 2, i}});
        break;
      case 1:
        ops.push_back(LayoutOp{LayoutOp::SetWidth{w, 0.5}});
        break;
      case 2:
        ops.push_back(LayoutOp{LayoutOp::SetFrame{w, Frame{-5, 30, 800, 600}}});
        break;
      default:
        ops.push_back(LayoutOp{LayoutOp::Swap{w, -w}});
        break;
    }
  }
  return Request{Request::Apply{std::move(ops)}};
}

// Three displays of five workspaces of six columns of two windows.
Response window_set_answer() {
  // The inner vectors are declared within their loops, so each round starts with an empty one
  // after the last was moved into its parent. The answer comes to 3 x 5 x 6 x 2 = 180 windows in
  // 90 columns.
  std::vector<DisplaySet> displays;
  for (std::uint32_t d = 0; d < 3; ++d) {
    std::vector<WorkspaceSet> workspaces;
    for (std::uint32_t v = 0; v < 5; ++v) {
      std::vector<ColumnSet> columns;
      for (std::uint64_t c = 0; c < 6; ++c) {
        std::vector<WindowRec> windows;
        for (int k = 0; k < 2; ++k) {
          windows.push_back(WindowRec{static_cast<WindowId>(d * 100 + v * 10 + c * 2 + k), "Terminal",
                                      "com.apple.Terminal", "~/src/lumvik (zsh)", "AXWindow", "AXStandardWindow",
                                      Frame{0, 25, 720, 875}, false, true, true, false});
        }
        columns.push_back(ColumnSet{ColumnKind::Stack, 0.5, 0, std::move(windows)});
      }
      workspaces.push_back(WorkspaceSet{v + 1, 40 + v, v == 0, std::move(columns), {}});
    }
    displays.push_back(DisplaySet{d + 1, Frame{0, 0, 1440, 900}, d == 0, std::move(workspaces)});
  }
  WindowSet set;
  set.displays = std::move(displays);
  // Window 1 is the second window of the very first column: d, v and c are 0 and k is 1.
  set.focused = 1;
  return Response{Response::WindowSet{std::move(set)}};
}

void BM_EncodeCommand(benchmark::State& state) {
  const Request request = focus_east();
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_request(request));
}
BENCHMARK(BM_EncodeCommand);

void BM_DecodeCommand(benchmark::State& state) {
  const auto bytes = *codec::encode_request(focus_east());
  for (auto _ : state) benchmark::DoNotOptimize(codec::decode_request(bytes));
  // The iteration count is complete only after the loop, so the rate is set here.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeCommand);

void BM_EncodeLayoutBatch(benchmark::State& state) {
  const Request request = layout_batch(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_request(request));
}
BENCHMARK(BM_EncodeLayoutBatch)->Arg(1000);

void BM_DecodeLayoutBatch(benchmark::State& state) {
  const auto bytes = *codec::encode_request(layout_batch(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(codec::decode_request(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeLayoutBatch)->Arg(1000);

void BM_EncodeWindowSetAnswer(benchmark::State& state) {
  const Response answer = window_set_answer();
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_response(answer));
}
BENCHMARK(BM_EncodeWindowSetAnswer);

void BM_DecodeWindowSetAnswer(benchmark::State& state) {
  const auto bytes = *codec::encode_response(window_set_answer());
  for (auto _ : state) benchmark::DoNotOptimize(codec::decode_response(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeWindowSetAnswer);

}  // namespace
