// Encoding and decoding of client-daemon messages.
#include <benchmark/benchmark.h>

#include "src/codec/codec.h"

namespace {

using namespace lumvik;

Request focus_east() {
  return Request{Request::Command{Command{Command::Window{Operation{Operation::Focus{Direction{Direction::East{}}}}}}}};
}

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

void BM_EncodeCommand(benchmark::State& state) {
  const Request request = focus_east();
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_request(request));
}
BENCHMARK(BM_EncodeCommand);

void BM_DecodeCommand(benchmark::State& state) {
  const auto bytes = *codec::encode_request(focus_east());
  for (auto _ : state) benchmark::DoNotOptimize(codec::decode_request(bytes));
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

}  // namespace
