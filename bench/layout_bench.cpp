// Cost of recomputing a strip's layout: 50 windows in 20 columns (10 single windows, one
// native tab group of 4, nine stacks of 4 rows, one of them shown as tabs).
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "src/ecs/layout.h"
#include "src/ecs/layout_geometry.h"

namespace {

using lumvik::Column;
using lumvik::LayoutStrip;
using lumvik::StackCell;
using lumvik::WindowGeometry;

struct Fixture {
  LayoutStrip strip;
  // Geometry by entity index, the way a world stores dense components.
  std::vector<std::optional<WindowGeometry>> geometry;

  Fixture() {
    std::uint32_t next = 1;
    auto window = [&] {
      const ecs::Entity e{next++, 0};
      geometry.resize(e.index + 1);
      geometry[e.index] = WindowGeometry{{0, 0}, {400 + static_cast<std::int32_t>(e.index % 7) * 50, 300}, {}, {}};
      return e;
    };
    for (int column = 0; column < 20; ++column) {
      if (column % 2 == 0) {
        strip.columns.push_back(Column::single(window()));
      } else if (column == 1) {
        strip.columns.push_back(Column::tabs({window(), window(), window(), window()}));
      } else {
        std::vector<StackCell> rows;
        for (int row = 0; row < 4; ++row) rows.push_back(StackCell::window(window()));
        strip.columns.push_back(Column::stack(std::move(rows)));
      }
    }
    strip.toggle_tabbed(*strip.columns[3].head());
  }

  std::optional<WindowGeometry> operator()(ecs::Entity e) const {
    return e.index < geometry.size() ? geometry[e.index] : std::nullopt;
  }
};

void BM_RelativePositions(benchmark::State& state) {
  const Fixture fixture;
  auto lookup = [&](ecs::Entity e) { return fixture(e); };
  lumvik::StripWindowSizes sizes;
  std::vector<lumvik::WindowRect> out;
  for (auto _ : state) {
    out.clear();
    lumvik::measure_strip_windows(fixture.strip, lookup, sizes);
    lumvik::relative_positions(fixture.strip, 1000, sizes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["windows"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RelativePositions);

// The convenience form, which allocates its buffers on every call.
void BM_RelativePositionsFresh(benchmark::State& state) {
  const Fixture fixture;
  auto lookup = [&](ecs::Entity e) { return fixture(e); };
  for (auto _ : state) {
    auto out = lumvik::relative_positions(fixture.strip, 1000, lookup);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RelativePositionsFresh);

void BM_ColumnWidths(benchmark::State& state) {
  const Fixture fixture;
  auto lookup = [&](ecs::Entity e) { return fixture(e); };
  for (auto _ : state) {
    auto widths = fixture.strip.column_widths(lookup);
    benchmark::DoNotOptimize(widths.data());
  }
}
BENCHMARK(BM_ColumnWidths);

// index_of of the last window: the walk most queries and edits start with.
void BM_IndexOfLastWindow(benchmark::State& state) {
  const Fixture fixture;
  const ecs::Entity last = fixture.strip.all_windows().back();
  for (auto _ : state) {
    auto index = fixture.strip.index_of(last);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_IndexOfLastWindow);

// A stack/unstack round trip on a tabbed stack: two edits that re-key the index.
void BM_StackUnstack(benchmark::State& state) {
  Fixture fixture;
  const ecs::Entity mover = *fixture.strip.columns[4].head();
  for (auto _ : state) {
    (void)fixture.strip.stack(mover);
    (void)fixture.strip.unstack(mover);
    benchmark::DoNotOptimize(fixture.strip.columns.size());
  }
}
BENCHMARK(BM_StackUnstack);

}  // namespace
