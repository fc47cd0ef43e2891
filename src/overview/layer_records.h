// The overview's layer records: each layer with its two end states, and the layers of one
// display's panel. Main thread only; each record owns (retains) the layers it names.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/overview/records.h"
#include "src/util/retained.h"
#include "sys/appkit_views.h"
#include "sys/quartz_core.h"

namespace lumvik {

// One overview layer. It is never resized: its bounds stay base_width x base_height and it is
// placed by its position and a scale.
struct AnimatedLayer {
  util::Retained<sys::CALayer*> layer;
  OverviewRect closed_frame;
  OverviewRect open_frame;
  double closed_opacity = 0.0;
  double open_opacity = 0.0;
  double base_width = 1.0;
  double base_height = 1.0;
  // Values at progress 1; 0 when the layer has none.
  double border_width = 0.0;
  double corner_radius = 0.0;
  // Makes the keys of re-target springs unique.
  std::uint64_t morph_count = 0;
};

struct RowLayers {
  AnimatedLayer card;
  AnimatedLayer strip;
  AnimatedLayer label;
  // Its layer is absent when the display has no menu-bar window.
  AnimatedLayer menu_bar;
};

struct ThumbnailLayer {
  AnimatedLayer cell;
  // Receives the window's image or live frames.
  util::Retained<sys::CALayer*> content_layer;
  WindowId window_id = 0;
  // Rank for captures and live streams, lower first.
  std::uint8_t capture_class = 0;
  bool floating = false;
  bool shown_at_open = false;
};

struct PanelLayers {
  std::vector<RowLayers> rows;
  // The rows' thumbnails row by row, then the floating ones.
  std::vector<ThumbnailLayer> thumbnails;
  util::Retained<sys::NSWindow*> panel;
  util::Retained<sys::CALayer*> root;
  AnimatedLayer backdrop;
  AnimatedLayer veil;
  AnimatedLayer rows_container;
  double scale = 1.0;
  std::int32_t window_number = 0;
};

// Every animated layer of a panel (const or not), in animation order: backdrop, veil, rows
// container, per row its card, menu bar (when present), strip and label, then every cell.
template <class Panel, class F>
void for_each_animated_layer(Panel& panel, F&& f) {
  f(panel.backdrop);
  f(panel.veil);
  f(panel.rows_container);
  for (auto& row : panel.rows) {
    f(row.card);
    if (row.menu_bar.layer) f(row.menu_bar);
    f(row.strip);
    f(row.label);
  }
  for (auto& t : panel.thumbnails) f(t.cell);
}

}  // namespace lumvik
