// The simulator's side of the program's own windows: what the picture draws.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "objc_objects.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/quartz_control.h"

namespace sys::sim {

// The framework state of an NSView (and of its subclasses, which extend it).
struct ViewFramework : FrameworkState {
  ~ViewFramework() override {
    if (layer != nullptr) objc_release(layer);
  }
  CGRect frame{};
  bool needs_display = false;
  bool wants_layer = false;
  id layer = nullptr;              // the backing layer, retained
  const Object* window = nullptr;  // not retained: the window retains its content view
};
ViewFramework* view_framework(const void* view);

// Drawing outside drawRect: (into a bitmap): a recording context and the operations it took.
const Object* make_recording_context();  // +1
std::vector<DrawOp> recorded_ops(const Object* context);
// The context that drawing goes to (none: drawing is dropped), and the one it replaces.
const Object* swap_drawing_context(const Object* context);
// Records into the current context, with the compositing operation in force.
void record_drawing(DrawOp op);

// The plain values as the simulator reads them; none for anything else.
std::optional<Rgba> colour_value(const void* colour);
struct FontValue {
  double size = 0;
  bool bold = false;
};
std::optional<FontValue> font_value(const void* font);
// The size of a line of text in the simulated fonts' metric.
CGSize text_size(std::string_view text, FontValue font);

// What an NSImage shows (appkit_images.cpp); none for anything else.
std::optional<ImageState> image_state(const void* image);
// setSize: of an image of symbols or drawn views (the images of files and icons keep a bitmap
// of their own, images.cpp).
void set_drawn_image_size(const void* image, CGSize size);

struct DrawnWindow {
  OwnWindow window;
  std::optional<DrawnView> view;  // none when not drawn (off the main thread) or without a view
  // The content view's backing layer tree, when it has one (main thread).
  std::optional<LayerRecord> layers;
};
// The shown windows back to front; their views are drawn when `draw` holds (main thread).
std::vector<DrawnWindow> drawn_own_windows(bool draw);

}  // namespace sys::sim
