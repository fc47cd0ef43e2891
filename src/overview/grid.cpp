/*
 * Computes, for one display, where each thumbnail, row and label stands in two end states: closed,
 * at full size, and open, scaled into the grid. layout_overview_grid builds the whole record;
 * place_overview_rows later rewrites only the closed side when a row is chosen, starting from each
 * thumbnail's unshifted frame, so repeated calls do not add up. windows_in_live_range reads the
 * open side together with the pan and scroll kept in the record. display_for_frame works on screen
 * rectangles instead and lets the caller assign floating windows to displays before the layout
 * runs.
 */
#include "src/overview/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lumvik {

namespace {

constexpr double kFloatingBandTop = 36.0;
// display_input in grid_world.cpp recognises a parked strip by the same 10-point inset, so the two
// values have to change together.
constexpr double kParkedInset = 10.0;

OverviewRect rect_of(const IRect& r) {
  return {static_cast<double>(r.min.x), static_cast<double>(r.min.y), static_cast<double>(r.width()),
          static_cast<double>(r.height())};
}

// Takes 12% of the display height but at least 48 points: 1000 gives 120, while 300 would give 36
// and so gets 48.
double floating_row_height(double height) { return std::max(0.12 * height, 48.0); }

// Lays out the floating band: right-aligned, scaled down to fit, never enlarged.
std::vector<OverviewThumbnail> floating_band(std::span<const GridWindow> entries, double width, double band_height,
                                             const OverviewMetrics& m) {
  std::vector<double> widths;
  widths.reserve(entries.size());
  double total = 0.0;
  for (const GridWindow& e : entries) {
    // The limits keep extreme shapes usable: a 2000 x 100 window counts as 3 times as wide as
    // high, not 20. The floor of 1 on the height prevents a division by zero.
    const double aspect = std::clamp(e.frame.width / std::max(e.frame.height, 1.0), 0.4, 3.0);
    widths.push_back(aspect * band_height);
    total += widths.back();
  }
  // Needs at least one entry, since size() - 1 is unsigned and would wrap at zero;
  // layout_overview_grid calls this only for a non-empty list.
  total += static_cast<double>(entries.size() - 1) * m.gap;
  // The total includes the gaps, so one factor shrinks thumbnails and gaps alike. With width 1000
  // and margins of 24, 952 points are free; a total of 1904 gives k = 0.5 and a start at x = 24.
  const double k = std::min(std::max(width - 2.0 * m.side_margin, 1.0) / std::max(total, 1.0), 1.0);
  std::vector<OverviewThumbnail> band;
  band.reserve(entries.size());
  double x = width - m.side_margin - total * k;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const GridWindow& e = entries[j];
    // A shrunken band is centred in its full height: at k = 0.5 a 120-point band has 60-point
    // thumbnails starting at y = 30 + 36 = 66.
    const OverviewRect open{x, (band_height - band_height * k) * 0.5 + kFloatingBandTop, widths[j] * k,
                            band_height * k};
    band.push_back({e.window, e.frame, e.frame, open, e.window_id, e.focused});
    x += widths[j] * k + m.gap * k;
  }
  return band;
}

// A row thumbnail at progress 1: the window scaled into the row, less `gap` in width (and as
// much in proportion in height) when wider than twice the gap, re-centred.
OverviewRect open_thumbnail(const OverviewRect& frame, double x_offset, double open_y, double s, double gap) {
  OverviewRect r{x_offset + s * frame.x, open_y + s * frame.y, s * frame.width, s * frame.height};
  if (r.width > 2.0 * gap) {
    // The gap comes off half on each side, so two windows that touch end up one gap apart. A 100 x
    // 50 thumbnail with gap 10 gets f = 0.9 and becomes 90 x 45 around the same centre.
    const double f = (r.width - gap) / r.width;
    const double cx = r.x + r.width * 0.5;
    const double cy = r.y + r.height * 0.5;
    r.width *= f;
    r.height *= f;
    r.x = cx - r.width * 0.5;
    r.y = cy - r.height * 0.5;
  }
  return r;
}

// The width and height of the overlap of two rectangles; not positive when they are apart.
std::pair<double, double> overlap_extents(const OverviewRect& a, const OverviewRect& b) {
  return {std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x),
          std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y)};
}

}  // namespace

OverviewDisplay layout_overview_grid(const GridDisplayInput& input, const OverviewMetrics& m) {
  OverviewDisplay d;
  d.frame = rect_of(input.bounds);
  d.width = d.frame.width;
  d.height = d.frame.height;
  const double W = d.width;
  const double H = d.height;

  double top = m.min_top;
  if (!input.floating.empty()) {
    const double band_height = floating_row_height(H);
    d.floating = floating_band(input.floating, W, band_height, m);
    // Rows must start below the band: a height of 1000 gives a band of 120 and a top of 36 + 120 +
    // 20 = 176.
    top = std::max(kFloatingBandTop + band_height + m.row_gap, m.min_top);
  }

  const double avail = H - top - m.bottom_margin;
  // At least one row is assumed, which also keeps the division below valid.
  const double n = std::max(m.rows_per_screen, 1.0);
  // A display without height keeps a finite scale.
  const double s = std::max((avail - n * m.label_height - (n - 1.0) * m.row_gap) / n, 1.0) / std::max(H, 1.0);
  // From here lengths derive from s. With H = 1000, no floating windows and the default metrics,
  // avail is 912, each row gets (912 - 52 - 20) / 2 = 420 points, so s is 0.42 and the pitch 466.
  const double x_offset = (W - s * W) * 0.5;
  const double pitch = m.row_gap + m.label_height + s * H;
  const auto showing = static_cast<double>(input.showing);
  // Subtracting this puts the middle of the showing row's card at the middle of the available
  // height. In the example above with row 0 showing it is 26 + 210 - 456 = -220, so the card
  // starts at 294 and its middle is 504, which equals 48 + 456.
  const double centring = showing * pitch + m.label_height + s * H * 0.5 - avail * 0.5;

  d.rows.reserve(input.rows.size());
  for (std::size_t i = 0; i < input.rows.size(); ++i) {
    const GridRowInput& in = input.rows[i];
    const double index = static_cast<double>(i);
    const double label_y = top + index * pitch - centring;
    const double open_y = label_y + m.label_height;
    // Closed rows lie whole display heights apart, so the showing row fills the display and its
    // neighbours sit just outside it.
    const double shift = (index - showing) * H;
    OverviewRow row;
    row.label_frame = {x_offset, label_y, s * W, m.label_height};
    row.closed_frame = {0.0, shift, W, H};
    row.open_frame = {x_offset, open_y, s * W, s * H};
    row.band_frame = {m.side_margin, open_y, W - 2.0 * m.side_margin, s * H};
    row.virtual_index = in.virtual_index;
    row.showing = i == input.showing;
    row.thumbnails.reserve(in.windows.size());
    for (const GridWindow& w : in.windows) {
      OverviewThumbnail t{
          w.window,    w.frame,  w.frame.moved(0.0, shift), open_thumbnail(w.frame, x_offset, open_y, s, m.gap),
          w.window_id, w.focused};
      // The measured position wins over the computed one, so the closed state matches what is on
      // screen. Other rows keep their shifted frames.
      if (row.showing && w.on_screen) t.closed_frame = *w.on_screen;
      row.thumbnails.push_back(t);
    }
    d.rows.push_back(std::move(row));
    d.strips.push_back(in.strip);
    d.origins.push_back(in.origin);
  }

  d.scale = s;
  d.scroll = 0.0;
  d.top = top;
  d.bottom_margin = m.bottom_margin;
  // The usable area arrives in screen points and is made display-relative here, as
  // place_overview_rows compares it with thumbnail frames.
  d.usable_left = static_cast<double>(input.usable.min.x) - d.frame.x;
  d.usable_right = static_cast<double>(input.usable.max.x) - d.frame.x;
  d.hidden_windows = input.hidden;
  d.parked_origin = {sub_i32(input.bounds.max.x, static_cast<std::int32_t>(kParkedInset)),
                     sub_i32(input.bounds.max.y, static_cast<std::int32_t>(kParkedInset))};
  d.display_id = input.display_id;
  return d;
}

std::optional<std::size_t> display_for_frame(const OverviewRect& frame, std::span<const OverviewRect> displays) {
  std::optional<std::size_t> best;
  double best_area = 0.0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto [w, h] = overlap_extents(frame, displays[i]);
    // Rectangles that merely share an edge have a zero extent and do not count as overlapping.
    if (w <= 0.0 || h <= 0.0) continue;
    const double area = w * h;
    if (!best || area >= best_area) {
      best = i;
      best_area = area;
    }
  }
  return best;
}

void place_overview_rows(OverviewDisplay& display, std::uint32_t virtual_index, std::optional<ecs::Entity> window) {
  const auto found = std::ranges::find(display.rows, virtual_index, &OverviewRow::virtual_index);
  if (found == display.rows.end()) return;
  const auto i = static_cast<std::size_t>(found - display.rows.begin());
  // The pan is kept in scaled grid points, so dividing by the scale turns it into full-size
  // points: a pan of 42 at scale 0.42 is 100. The floor keeps the division finite.
  const double a = std::max(display.scale, std::numeric_limits<double>::epsilon());
  const double W = display.width;
  const double H = display.height;
  for (std::size_t j = 0; j < display.rows.size(); ++j) {
    OverviewRow& row = display.rows[j];
    // Has to be read before the flag is overwritten, because the skip further down depends on the
    // old value.
    const bool was_showing = row.showing;
    const double shift = (static_cast<double>(j) - static_cast<double>(i)) * H;
    row.showing = j == i;
    row.closed_frame = {0.0, shift, W, H};
    const double p = row.pan / a;
    double e = 0.0;
    if (j == i && window) {
      const auto thumb = std::ranges::find(row.thumbnails, *window, &OverviewThumbnail::window);
      if (thumb != row.thumbnails.end()) {
        const double lo = display.usable_left;
        const double hi = display.usable_right - thumb->frame.width;
        const double x = thumb->frame.x + p;
        // e is the extra shift that brings the window back into range: with a usable range of 0 to
        // 1000, a 300-wide window at x = 900 may start at 700 at most, so e is -200. A window
        // wider than the range makes hi smaller than lo; ordering them keeps the bounds valid for
        // clamp.
        e = std::clamp(x, std::min(lo, hi), std::max(lo, hi)) - x;
      }
    }
    // A row that was already showing and moves by less than half a point keeps its closed frames,
    // including those taken from on-screen positions.
    if (j == i && was_showing && std::abs(p + e) < 0.5) continue;
    for (OverviewThumbnail& t : row.thumbnails) t.closed_frame = t.frame.moved(p + e, shift);
  }
}

std::set<WindowId> windows_in_live_range(const OverviewDisplay& display, double margin) {
  // The margin is a fraction of the height and is used horizontally too: 0.5 on a 1000-point
  // display adds 500 points on each side.
  const double m = margin * display.height;
  const OverviewRect visible{-m, display.scroll - m, display.width + 2.0 * m, display.height + 2.0 * m};
  std::set<WindowId> windows;
  for (const OverviewRow& row : display.rows) {
    for (const OverviewThumbnail& t : row.thumbnails) {
      const auto [w, h] = overlap_extents(t.open_frame.moved(row.pan, 0.0), visible);
      if (w > 0.0 && h > 0.0) windows.insert(t.window_id);
    }
  }
  for (const OverviewThumbnail& t : display.floating) windows.insert(t.window_id);
  return windows;
}

}  // namespace lumvik
