// The simulator's side of the program's own windows: what the picture draws.
#pragma once

#include <memory>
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
  // What the screen shows of the view: what drawRect: drew last, and its backing layer tree as
  // the last display pass found it.
  std::shared_ptr<const DrawnView> drawn;
  std::shared_ptr<const LayerRecord> shown_layers;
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

// One of the program's windows as the screen shows it.
struct DrawnWindow {
  OwnWindow window;
  std::shared_ptr<const DrawnView> view;     // none without a content view
  std::shared_ptr<const LayerRecord> layers;  // the content view's backing layer tree, if any
};

// What the screens show of the program: its shown windows back to front and its status items
// (without their menus), as the last display pass published them.
struct ShownScreen {
  std::vector<DrawnWindow> windows;
  std::vector<StatusItemState> status_items;
};

// The program's topmost shown window under a global point (top-left origin, y downwards) that
// takes mouse events: one that neither ignores them nor is fully transparent. Its number, its
// level and the point in its own coordinates (from its bottom left). `primary_height` is the
// primary display's height, which turns global coordinates into AppKit's.
struct OwnWindowHit {
  CGWindowID number = 0;
  long level = 0;
  CGPoint location{0, 0};
};
std::optional<OwnWindowHit> own_window_at(CGPoint global, double primary_height);
// A left press where `hit` lies: mouseDown: reaches the window's content view when the view
// answers YES to acceptsFirstMouse: (the program is never the active application). True when
// mouseDown: was sent. Main thread, without the model's lock.
bool press_own_window(const OwnWindowHit& hit);

// AppKit's display pass, run by the main thread's pumps before they wait (as the run loop's
// observer runs it on the platform): the shown windows' views that need display are drawn,
// the backing layer trees that may have changed are looked at again, and when anything the
// screen shows changed, a new ShownScreen is published and the picture marked stale. Does
// nothing else when nothing changed. Main thread.
void display_pass();
// The last published ShownScreen (any thread).
std::shared_ptr<const ShownScreen> shown_screen();

// The pieces of the display pass, each taking what changed since the previous one:
// the program's windows back to front when any of them changed or was drawn again
// (appkit_views.cpp), the status items when one changed (appkit_menus.cpp), whether a layer
// changed (quartz_core.cpp).
std::optional<std::vector<DrawnWindow>> redisplay_own_windows(bool layers_changed);
std::optional<std::vector<StatusItemState>> take_status_item_changes();
bool take_layer_changes();

}  // namespace sys::sim
