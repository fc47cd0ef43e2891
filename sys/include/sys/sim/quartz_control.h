// Control API of the simulated Core Animation: a layer tree with its model values and the
// animations on each layer, and the transactions still waiting for their completion.
// Tests and scenarios only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/quartz_core.h"

namespace sys::sim {

struct AnimationRecord {
  std::string key;
  std::string key_path;
  bool spring = false;
  // A number, or the x of a point (y in the *_y fields).
  std::optional<double> from;
  std::optional<double> to;
  std::optional<double> from_y;
  std::optional<double> to_y;
  double mass = 1.0;
  double stiffness = 100.0;
  double damping = 10.0;
  double initial_velocity = 0.0;
  double duration = 0.0;
  // Media time at which it starts (its add time when it was given none).
  double begin_time = 0.0;
  bool additive = false;
  bool fill_forwards = false;
  bool removed_on_completion = true;
};

struct LayerRecord {
  bool text = false;
  CGRect bounds{};
  CGPoint position{};
  double scale_x = 1.0;
  double scale_y = 1.0;
  double opacity = 1.0;
  double border_width = 0.0;
  double corner_radius = 0.0;
  std::optional<std::vector<double>> background;  // r, g, b, a
  std::optional<std::vector<double>> border_colour;
  std::optional<std::vector<double>> foreground;  // a text layer's text colour
  // The kind of object set as contents ("data", ...); nothing without contents.
  std::optional<std::string> contents;
  // What the contents show: an image's source ("window 12", "file /path", ...) or
  // "live window 12" for a stream's frame; empty when unknown.
  std::string contents_source;
  std::string gravity;
  double contents_scale = 1.0;
  bool masks_to_bounds = false;
  bool geometry_flipped = false;
  std::string string;  // a text layer's text
  std::string alignment;
  double font_size = 0.0;
  // Animations on the layer, in the order they were added.
  std::vector<AnimationRecord> animations;
  std::vector<LayerRecord> sublayers;

  const AnimationRecord* animation(const std::string& key) const;
};

// The layer and its sublayers as they are now (animations that ended are gone).
LayerRecord inspect_layer(CALayer* layer);

struct TransactionCounts {
  std::size_t open = 0;     // begun and not committed
  std::size_t waiting = 0;  // committed, completion block not yet run
  std::size_t commits = 0;
  std::size_t flushes = 0;
};
TransactionCounts transactions();

}  // namespace sys::sim
