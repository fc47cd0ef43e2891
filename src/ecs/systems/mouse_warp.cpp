/*
 * Moves the pointer from a side edge of one display to the display above or below it. For each
 * move or drag the system works out the rounded point, whether the previous event was recent and
 * how fast the pointer travels, then asks the decision function, which tries rules A, B and C in
 * that order. Rules A and B apply only to the lowest-below layout, where each upper display gets a
 * horizontal shift that places it in one band over the lowest display. The state kept between
 * events holds the last point and its time, and is replaced by the landing point after a warp.
 */
#include "src/ecs/systems/mouse_warp.h"

#include <algorithm>
#include <cstdlib>

#include "src/ecs/layout_systems.h"
#include "src/ecs/systems/mouse.h"
#include "src/numeric.h"
#include "sys/clock.h"

namespace lumvik {

namespace {
// Smaller than the insets below, so a landing 6 points in lies outside the zone and does not warp
// straight back.
constexpr std::int32_t kEdgeZone = 2;
constexpr std::int32_t kSideInset = 6;
// Maximum edges are exclusive, so 7 back from one is as deep as 6 in from a minimum edge: on
// 0..1000 the landings are 6 and 993, each 6 points from the outermost point.
constexpr std::int32_t kFarInset = 7;
constexpr std::uint64_t kRecentNs = 80'000'000;
constexpr double kCarrySeconds = 0.03;
constexpr std::int32_t kMaxExtra = 80;
constexpr std::int32_t kMaxJump = 400;

bool half_open_contains(const IRect& r, IVec2 p) {
  return r.min.x <= p.x && p.x < r.max.x && r.min.y <= p.y && p.y < r.max.y;
}

// `offset` turns a real x of this display into its x in the band; subtracting it turns a band x
// back into a real one.
struct UpperEntry {
  IRect bounds;
  std::int32_t offset = 0;
  bool span_contains(std::int32_t x) const {
    return add_i32(bounds.min.x, offset) <= x && x < add_i32(bounds.max.x, offset);
  }
};

struct LowestBelow {
  IRect lowest;
  std::vector<UpperEntry> upper;
  const UpperEntry* upper_at(IVec2 p) const {
    for (const UpperEntry& entry : upper) {
      if (half_open_contains(entry.bounds, p)) return &entry;
    }
    return nullptr;
  }
};

// Needs a non-empty list; the callers ask for three displays or more. Among displays with equally
// low tops the last listed becomes the lowest.
LowestBelow build_lowest_below(const std::vector<WarpDisplay>& displays, std::int16_t direction) {
  LowestBelow layout;
  const WarpDisplay* lowest = &displays.front();
  for (const WarpDisplay& d : displays) {
    if (d.bounds.min.y >= lowest->bounds.min.y) lowest = &d;
  }
  layout.lowest = lowest->bounds;
  for (const WarpDisplay& d : displays) {
    if (d.bounds != layout.lowest) layout.upper.push_back({d.bounds, 0});
  }
  // Lower displays come first, and right before left at equal height. The first one anchors the
  // band. Sorting also puts equal origins side by side, which the duplicate removal below relies
  // on.
  std::stable_sort(layout.upper.begin(), layout.upper.end(), [](const UpperEntry& a, const UpperEntry& b) {
    if (a.bounds.min.y != b.bounds.min.y) return a.bounds.min.y > b.bounds.min.y;
    return a.bounds.min.x > b.bounds.min.x;
  });
  layout.upper.erase(std::unique(layout.upper.begin(), layout.upper.end(),
                                 [](const UpperEntry& a, const UpperEntry& b) { return a.bounds.min == b.bounds.min; }),
                     layout.upper.end());
  if (layout.upper.empty()) return layout;
  const IRect first = layout.upper.front().bounds;
  std::int32_t widths = 0;
  // Lays the displays end to end. With uppers of widths 1000 and 800, both starting at x 0, a
  // positive direction gives offsets 0 and 1000, so the second spans 1000..1800; otherwise the
  // offsets are 0 and -800, and it spans -800..0.
  for (UpperEntry& entry : layout.upper) {
    if (direction > 0) {
      entry.offset = sub_i32(add_i32(first.min.x, widths), entry.bounds.min.x);
      widths = add_i32(widths, entry.bounds.width());
    } else {
      widths = add_i32(widths, entry.bounds.width());
      entry.offset = sub_i32(sub_i32(first.max.x, widths), entry.bounds.min.x);
    }
  }
  return layout;
}

// Rule A: crossing from one upper display into another.
std::optional<std::optional<IVec2>> crossing_between_upper(const LowestBelow& layout, IVec2 p, IVec2 p0) {
  const UpperEntry* from = layout.upper_at(p0);
  const UpperEntry* to = layout.upper_at(p);
  if (from == nullptr || to == nullptr || from->bounds == to->bounds) return std::nullopt;
  // A sideways step of 400 points or more is left alone as a jump rather than a crossing.
  if (std::abs(std::int64_t{p.x} - std::int64_t{p0.x}) >= kMaxJump) return std::nullopt;
  // The display entered lies below the one left. Its place under the pointer is overruled by the
  // band: from x 300 with offset 1000 the band x is 1300, and if the lowest display spans that x
  // the pointer lands there.
  if (to->bounds.min.y >= from->bounds.max.y) {
    const std::int32_t tx = add_i32(p0.x, from->offset);
    if (layout.lowest.min.x <= tx && tx < layout.lowest.max.x) {
      // The inner maximum keeps the upper limit from falling below the lower one on a very narrow
      // display, which std::clamp does not allow.
      const std::int32_t x = std::clamp(tx, add_i32(layout.lowest.min.x, kSideInset),
                                        std::max(add_i32(layout.lowest.min.x, kSideInset),
                                                 sub_i32(layout.lowest.max.x, kFarInset)));
      return std::optional(IVec2{x, add_i32(layout.lowest.min.y, kSideInset)});
    }
    // Nothing of the lowest display lies under this part of the band, so the pointer is held on
    // the last row of the display it came from.
    return std::optional(IVec2{p0.x, sub_i32(from->bounds.max.y, 1)});
  }
  // Going up is blocked in the same way, at the top row of the display left.
  if (to->bounds.max.y <= from->bounds.min.y) return std::optional(IVec2{p0.x, from->bounds.min.y});
  return std::nullopt;
}

// Rule B: pushed against the top of the lowest display where no display lies directly above.
std::optional<IVec2> leaving_lowest_upward(const LowestBelow& layout, IVec2 p) {
  if (!half_open_contains(layout.lowest, p)) return std::nullopt;
  // A display directly above is reached by ordinary movement, so no warp is needed.
  if (layout.upper_at({p.x, sub_i32(layout.lowest.min.y, 1)}) != nullptr) return std::nullopt;
  if (std::int64_t{p.y} - layout.lowest.min.y > kEdgeZone) return std::nullopt;
  // The reverse of the downward crossing: band x 1300 under an entry with offset 1000 leads to its
  // real x 300, near its bottom edge.
  for (const UpperEntry& entry : layout.upper) {
    if (entry.span_contains(p.x)) return IVec2{sub_i32(p.x, entry.offset), sub_i32(entry.bounds.max.y, kFarInset)};
  }
  return std::nullopt;
}

// The display above (up) or below the usable top of `from`, nearest first; the first listed
// wins a tie. Displays with the lowest display's rectangle are left out when `lowest` is set.
const WarpDisplay* vertical_neighbour(const std::vector<WarpDisplay>& displays, const WarpDisplay& from, bool up,
                                      const std::optional<IRect>& lowest) {
  const WarpDisplay* best = nullptr;
  for (const WarpDisplay& d : displays) {
    if (&d == &from || (lowest && d.bounds == *lowest)) continue;
    // A display with the same usable top counts as neither above nor below.
    if (up ? d.top >= from.top : d.top <= from.top) continue;
    const auto distance = [&](const WarpDisplay& x) { return std::abs(std::int64_t{x.top} - std::int64_t{from.top}); };
    if (best == nullptr || distance(d) < distance(*best)) best = &d;
  }
  return best;
}

// Rule C: a side edge of a display leads to the display above or below.
std::optional<IVec2> side_edge(const std::vector<WarpDisplay>& displays, IVec2 p, std::optional<std::int32_t> extra,
                               std::int16_t direction, std::int32_t offset, const std::optional<IRect>& lowest) {
  const WarpDisplay* from = nullptr;
  for (const WarpDisplay& d : displays) {
    // Both ends are inclusive, so a pointer resting exactly on a maximum edge still belongs to the
    // display. On a shared edge the first listed display wins. Rows above the usable top do not
    // warp.
    if (d.bounds.min.x <= p.x && p.x <= d.bounds.max.x && d.top <= p.y && p.y <= d.bounds.max.y) {
      from = &d;
      break;
    }
  }
  if (from == nullptr || (lowest && from->bounds == *lowest)) return std::nullopt;
  const std::int64_t dl = std::int64_t{p.x} - from->bounds.min.x;
  const std::int64_t dr = std::int64_t{from->bounds.max.x} - p.x;
  bool left = false;
  if (dl <= kEdgeZone) {
    left = true;
  } else if (dr > kEdgeZone) {
    return std::nullopt;
  }
  // With a positive direction the right edge leads up and the left edge down; otherwise it is the
  // other way round.
  const bool up = direction > 0 ? !left : left;
  const WarpDisplay* to = vertical_neighbour(displays, *from, up, lowest);
  if (to == nullptr) return std::nullopt;
  // Keeps the distance from the usable top. The offset is added going down and subtracted going
  // up, so a return trip restores the height: with tops 25 and 1105 and offset 10, y 125 becomes
  // 1215, and 1215 becomes 125 again.
  std::int32_t y = add_i32(sub_i32(p.y, from->top), to->top);
  y = to->top > from->top ? add_i32(y, offset) : sub_i32(y, offset);
  if (y < to->top || y >= to->bounds.max.y) return std::nullopt;
  const std::int32_t travel = std::clamp(extra.value_or(0), -kMaxExtra, kMaxExtra);
  // Leaving by the left edge enters at the right side of the target, and the reverse. On a target
  // spanning 0..1440, a left exit with extra travel -300 is limited to -80 and lands at 1440 - 6 -
  // 80 = 1354.
  std::int32_t x = add_i32(left ? sub_i32(to->bounds.max.x, kSideInset) : add_i32(to->bounds.min.x, kSideInset), travel);
  x = std::clamp(x, add_i32(to->bounds.min.x, 1), std::max(add_i32(to->bounds.min.x, 1), sub_i32(to->bounds.max.x, 1)));
  return IVec2{x, y};
}
}  // namespace

// `elapsed_ns` must not be 0. For example, 100 points in 10 ms is 10000 points per second, which
// gives 300; the limit of 80 is applied later by `side_edge`.
std::int32_t extra_travel(std::int32_t x, std::int32_t x0, std::uint64_t elapsed_ns) {
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  const double speed = (static_cast<double>(x) - static_cast<double>(x0)) / seconds;
  return round_i32(speed * kCarrySeconds);
}

std::optional<IVec2> horizontal_warp_target(const std::vector<WarpDisplay>& displays, IVec2 point,
                                            std::optional<IVec2> previous, bool recent,
                                            std::optional<std::int32_t> extra, std::int16_t direction,
                                            std::int32_t offset, bool lowest_below) {
  std::optional<LowestBelow> layout;
  // With fewer than three displays the lowest-below setting has no effect and rule C alone
  // decides.
  if (lowest_below && displays.size() >= 3) layout = build_lowest_below(displays, direction);
  if (layout) {
    if (recent && previous) {
      if (auto crossed = crossing_between_upper(*layout, point, *previous); crossed && *crossed) return *crossed;
    }
    if (auto up = leaving_lowest_upward(*layout, point)) return up;
  }
  return side_edge(displays, point, extra, direction, offset,
                   layout ? std::optional(layout->lowest) : std::nullopt);
}

// `from` must be a valid index. The height calculation repeats that of `side_edge` and has to stay
// in step with it, or the answer here would differ from what the warp does.
bool edge_leads_on(const std::vector<WarpDisplay>& displays, std::size_t from, IVec2 point,
                   std::optional<std::int16_t> direction, std::int32_t offset, bool lowest_below) {
  const WarpDisplay& d = displays[from];
  for (const WarpDisplay& other : displays) {
    if (other.id == d.id) continue;
    const IRect& r = other.bounds;
    if (r.min.x <= point.x && point.x <= r.max.x && r.min.y <= point.y && point.y <= r.max.y) return true;
  }
  if (!direction) return false;
  std::optional<IRect> lowest;
  if (lowest_below && displays.size() >= 3) {
    lowest = build_lowest_below(displays, *direction).lowest;
    // Rule C leaves the lowest display out, so its side edges lead nowhere.
    if (d.bounds == *lowest) return false;
  }
  if (point.y < d.top || point.y > d.bounds.max.y) return false;
  const bool left = point.x < d.bounds.min.x;
  const bool up = *direction > 0 ? !left : left;
  const WarpDisplay* to = vertical_neighbour(displays, d, up, lowest);
  if (to == nullptr) return false;
  std::int32_t y = add_i32(sub_i32(point.y, d.top), to->top);
  y = to->top > d.top ? add_i32(y, offset) : sub_i32(y, offset);
  return to->top <= y && y < to->bounds.max.y;
}

std::vector<WarpDisplay> warp_displays(const ecs::Query<const manager::Display&>& displays) {
  std::vector<WarpDisplay> list;
  for (const manager::Display& display : displays) {
    list.push_back({display.id, display.bounds, display_frame(display).min.y});
  }
  return list;
}

void warp_mouse_horizontally(ecs::MessageReader<InputEvent> events, ecs::Query<const manager::Display&> displays,
                             ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                             ecs::Local<std::optional<WarpState>> state) {
  const std::optional<std::int16_t> direction = config->horizontal_mouse_warp();
  if (!direction || displays.count() < 2) {
    // Drops the pending events so that moves made while the warp is off are not acted on later.
    events.clear();
    return;
  }
  const std::vector<WarpDisplay> list = warp_displays(displays);
  const std::int32_t offset = config->horizontal_mouse_warp_offset();
  const bool lowest_below = config->horizontal_mouse_warp_lowest_below();
  for (const InputEvent& input : events.read()) {
    std::optional<sys::CGPoint> location;
    if (const auto* moved = std::get_if<Event::MouseMoved>(&input.event.value)) location = moved->point;
    if (const auto* dragged = std::get_if<Event::MouseDragged>(&input.event.value)) location = dragged->point;
    if (!location) continue;
    const std::uint64_t now = sys::uptime_nanoseconds();
    const IVec2 p = round_point(*location);
    const std::optional<WarpState> before = *state;
    // A clock reading before the stored one counts as recent; testing it first keeps the unsigned
    // subtraction from wrapping.
    const bool recent = before && (now < before->time_ns || now - before->time_ns <= kRecentNs);
    std::optional<std::int32_t> extra;
    // Equal times are excluded because the speed divides by the elapsed time.
    if (recent && now > before->time_ns) extra = extra_travel(p.x, before->point.x, now - before->time_ns);
    *state = WarpState{p, now};
    const std::optional<IVec2> previous = before ? std::optional(before->point) : std::nullopt;
    const auto target = horizontal_warp_target(list, p, previous, recent, extra, *direction, offset, lowest_below);
    // After a warp the state takes the landing point, so the next event's speed and crossing are
    // measured from there and not from the edge.
    if (!target) continue;
    (*manager)->warp_mouse(*target);
    *state = WarpState{*target, now};
  }
}

}  // namespace lumvik
