// Control API of the simulated AppKit: the program's own windows, what their views draw,
// clicks on them, and the status bar. For tests and scenarios only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/core_graphics.h"

namespace sys::sim {

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

// One symbol or label of a composed image (see ImageState).
struct ImagePart {
  enum class Type : std::uint8_t { symbol, text };
  Type type = Type::symbol;
  std::string text;  // the symbol's name, or the label's text
  CGRect frame{};
  double font_size = 0;  // text
  bool bold = false;     // text
  bool tinted = false;   // symbol: its view has a content tint colour
  bool operator==(const ImagePart&) const = default;
};

// One drawing operation of a view's drawRect:, in the view's own coordinates (y downwards
// when the view is flipped).
struct DrawOp {
  enum class Type : std::uint8_t { fill, stroke, compositing, text, gradient, image };
  Type type = Type::fill;
  CGRect rect{};
  double radius = 0;      // fill and stroke of a rounded rectangle (both radii)
  double line_width = 0;  // stroke
  Rgba colour{};          // fill, stroke, text
  unsigned long operation = 0;  // compositing: the operation now set; fill and stroke: the one in force
  // text: the string, the part of it that fits the rectangle (truncated with "…" when the
  // paragraph truncates its tail), the font and the paragraph's alignment.
  std::string text;
  std::string shown;
  double font_size = 0;
  bool bold = false;
  long alignment = 0;
  // gradient: its colours and angle (degrees); image: the fraction drawn (the operation above)
  // and what the drawn image shows.
  std::vector<Rgba> colours;
  double angle = 0;
  double fraction = 0;
  std::vector<ImagePart> parts;
  bool operator==(const DrawOp&) const = default;
};

struct DrawnView {
  std::string view_class;
  CGRect bounds{};
  bool flipped = false;
  std::vector<DrawOp> ops;
};

// One of the program's own windows. `frame` is in AppKit coordinates (origin at the bottom
// left of the primary display, y upwards).
struct OwnWindow {
  CGWindowID number = 0;
  CGRect frame{};
  bool visible = false;  // ordered front
  bool key = false;      // the key window
  long level = 0;
  double alpha = 1;
  bool opaque = true;
  bool has_shadow = true;
  bool ignores_mouse = false;
  unsigned long collection_behavior = 0;
  unsigned long style = 0;
  unsigned long backing = 0;
  std::string view_class;  // of the content view; empty without one
  bool needs_display = false;
};

// The program's live windows, front to back (by level, then by the last ordering front). On a
// thread other than the main one (the control channel's), as the main thread's last display
// pass found them: the main thread changes its windows without a lock.
std::vector<OwnWindow> own_windows();
// Runs drawRect: of the window's content view with its bounds against a recording context
// and clears its needs-display flag. Main thread. Nothing for an unknown window or one
// without a content view.
std::optional<DrawnView> draw_own_window(CGWindowID number);
// A click at a global point (top-left origin, y downwards): mouseDown: reaches the content
// view of the topmost shown window under the point that takes mouse events, when the view
// answers YES to acceptsFirstMouse: (the program is never the active application). True when
// mouseDown: was sent. Main thread.
bool click_own_window(CGPoint global);
// Presses a key while the own window numbered `number` is key: sends keyDown: with the key
// code to its content view. False when there is no such window or view. Main thread.
bool press_key_in_own_window(long number, std::uint16_t key_code);

}  // namespace sys::sim

namespace sys::sim {

struct MenuItemState {
  std::string title;
  std::string action;  // the selector's name; empty without one
  bool separator = false;
  bool enabled = true;
  long state = 0;
  long tag = 0;
  std::string tooltip;
  std::string key_equivalent;
  bool has_target = false;
  bool operator==(const MenuItemState&) const = default;
};

// What an image shows, as the simulated system composed it when a view was drawn into its
// bitmap: the symbols and labels from left to right (frames in the image's points, y upwards;
// for a bitmap that an image was drawn into, those of that image), and the drawing that went
// into its bitmap (a colour fill).
struct ImageState {
  CGSize size{};
  bool is_template = false;
  long pixels_wide = 0;  // of its first bitmap; 0 without one
  long pixels_high = 0;
  std::vector<ImagePart> parts;
  std::vector<DrawOp> drawing;
};

struct StatusItemState {
  bool visible = true;
  double length = 0;
  bool has_button = true;
  bool has_image = false;
  std::optional<ImageState> image;  // the button's image
  long image_position = 0;
  std::string tooltip;
  bool autoenables = true;
  std::vector<MenuItemState> menu;  // the item's menu, top to bottom
};

// The status items of the program, in the order they were made.
std::vector<StatusItemState> status_items();
// The user picks the item of that title in the menu of status item `index`: its action is
// sent to its target with the item as the sender when the item is enabled and has both.
// True when the action was sent. Main thread.
bool click_menu_item(std::size_t index, std::string_view title);
// The user clicks status item `index` in the menu bar and its menu opens: the items as they
// show, top to bottom. An error names why not: no such item, one not shown (hidden or
// collapsed to no length), one without a menu. The menu stays open until an item is picked,
// the user closes it, or its status item goes.
std::expected<std::vector<MenuItemState>, std::string> open_status_menu(std::size_t index);
// The status item whose menu is open, if any.
std::optional<std::size_t> open_status_menu_index();
// The user closes the open menu without picking an item (Escape, a click elsewhere).
void close_status_menu();
// The user picks the item of that title in the open menu, which closes; its action reaches
// its target as click_menu_item sends it, at once on the main thread, else queued for the main
// run loop. An error when no menu is open, it has no such item, or the item is disabled (the
// menu then stays open). Any thread.
std::expected<void, std::string> pick_open_menu_item(std::string_view title);
// Status items made from now on have no button (as when the system cannot show them).
void set_status_items_without_button(bool without);

}  // namespace sys::sim
