/*
 * Keeps at most one window on screen for flash messages and fades it by changing the window's
 * alpha, so the view is not drawn again for each step of the fade. show_flash_messages picks one
 * message, compares its text with the FlashRecord, and either builds a new view or only moves and
 * fades the window it has. The view owns its text through state attached to the instance, which
 * its dealloc takes back. Measuring and drawing share one attributed-string builder, so the
 * panel's width suits the text drawn in it.
 */
#include "src/overlay/flash.h"

#include <algorithm>
#include <memory>

#include "src/util/cf.h"
#include "src/util/objc_class.h"

namespace lumvik {
namespace {

constexpr const char* kFlashViewClass = "LumvikFlashMessageView";
constexpr double kMaxWidth = 780;
constexpr double kMinWidth = 140;
// Both sides together: flash_view_draw insets long text by 24 on the left and takes 48 off the
// width, so the two numbers must change together.
constexpr double kTextPadding = 48;
constexpr double kBarHeight = 64;
constexpr double kSquare = 150;
constexpr double kMargin = 20;
constexpr double kTextSize = 30;

// Fixed when the view is made. A changed text gets a new view instead of new state in the old one.
struct FlashViewState {
  util::Retained<sys::CFStringRef> text;
  bool short_text = false;
};

// Counts the UTF-8 bytes that are not continuation bytes (10xxxxxx). "é1" is the bytes C3 A9 31
// and gives 2. A combining mark counts as a scalar of its own.
std::size_t scalar_count(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
// An empty text counts 0 and so is short too.
bool is_short(const std::string& text) { return scalar_count(text) < 3; }

// The state comes out first, because NSView's dealloc frees the instance that carries it.
void flash_view_dealloc(sys::id self, sys::SEL selector) {
  util::take_instance_state<FlashViewState>(self);
  sys::objc::msg_send_super<void>(self, sys::objc_getClass("NSView"), selector);
}

// The style centres the text in its rectangle and ends a line that does not fit with an ellipsis,
// which is what happens to texts wider than the widest panel allows.
util::Retained<sys::NSAttributedString*> attributed(sys::CFStringRef text, sys::NSFont* font) {
  // The default style is shared and immutable, hence the copy; mutableCopy returns it at +1, so it
  // is adopted and not retained again.
  util::Retained<sys::NSMutableParagraphStyle*> paragraph =
      util::Retained<sys::NSMutableParagraphStyle*>::adopt(
          sys::NSParagraphStyle_mutableCopy(sys::NSParagraphStyle_defaultParagraphStyle()));
  sys::NSMutableParagraphStyle_setAlignment(paragraph.get(), sys::NSTextAlignmentCenter);
  sys::NSMutableParagraphStyle_setLineBreakMode(paragraph.get(), sys::NSLineBreakByTruncatingTail);
  return util::Retained<sys::NSAttributedString*>::adopt(sys::NSAttributedString_initWithString_attributes(
      text, {.font = font,
             .foreground = sys::NSColor_colorWithSRGBRed_green_blue_alpha(1, 1, 1, 0.95),
             .paragraph = paragraph.get()}));
}

void flash_view_draw(sys::id self, sys::SEL, sys::NSRect) {
  const auto* state = util::instance_state<FlashViewState>(self);
  if (state == nullptr) return;
  const sys::NSRect b = sys::NSView_bounds(self);
  const double w = b.size.width, h = b.size.height;
  // Half the height makes the ends of a long panel round: 32 at a height of 64. The square panel
  // has plain rounded corners.
  const double radius = state->short_text ? 24.0 : h * 0.5;
  sys::NSBezierPath* panel = sys::NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius(b, radius, radius);
  sys::NSColor_setFill(sys::NSColor_colorWithSRGBRed_green_blue_alpha(0.12, 0.12, 0.12, 0.88));
  sys::NSBezierPath_fill(panel);
  sys::NSColor_setStroke(sys::NSColor_colorWithSRGBRed_green_blue_alpha(1, 1, 1, 0.15));
  sys::NSBezierPath_setLineWidth(panel, 1);
  sys::NSBezierPath_stroke(panel);

  // A short text scales with the panel, 0.62 × 150 = 93 points. A long one must use kTextSize, the
  // size flash_panel_size measured with.
  sys::NSFont* font = state->short_text ? sys::NSFont_boldSystemFontOfSize(0.62 * h) : sys::NSFont_systemFontOfSize(kTextSize);
  auto text = attributed(state->text.get(), font);
  const sys::NSSize size = sys::NSAttributedString_size(text.get());
  sys::NSRect rect{};
  if (state->short_text) {
    // The rectangle is exactly as wide as the text, so it is centred by position: a text 60 wide
    // in a panel of 150 starts at 45.
    rect.size.width = size.width;
    rect.origin.x = b.origin.x + (w - size.width) * 0.5;
  } else {
    rect.origin.x = b.origin.x + 24;
    // At the full 780 this leaves 732 for the text. The lower bound keeps the width positive in a
    // view narrower than the padding.
    rect.size.width = std::max(w - kTextPadding, 1.0);
  }
  rect.origin.y = b.origin.y + (h - size.height) * 0.5;
  rect.size.height = size.height;
  sys::NSAttributedString_drawInRect(text.get(), rect);
}

sys::Class flash_view_class() {
  // A class name can be registered only once with the Objective-C runtime, so the static runs the
  // definition on the first call alone. The encodings give the 64-bit argument layout: self at 0,
  // the selector at 8, the rectangle at 16.
  static const sys::Class cls = util::define_subclass(
      "NSView", kFlashViewClass, {"ivars", "drop_flag"},
      {{"dealloc", reinterpret_cast<sys::IMP>(&flash_view_dealloc), "v16@0:8"},
       {"drawRect:", reinterpret_cast<sys::IMP>(&flash_view_draw), "v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16"}});
  return cls;
}

// A new view (+1) holding the text.
util::Retained<sys::NSView*> make_flash_view(const std::string& text, sys::NSSize size) {
  sys::id view = sys::class_createInstance(flash_view_class(), 0);
  auto state = std::make_unique<FlashViewState>();
  state->text = util::make_string(text);
  state->short_text = is_short(text);
  // Attached before initWithFrame, so that a draw or a dealloc from then on finds the state.
  util::set_instance_state(view, std::move(state));
  return util::Retained<sys::NSView*>::adopt(sys::NSView_initWithFrame(view, {{0, 0}, size}));
}

// Turns the anchor, whose y grows downwards, into an AppKit frame, whose y grows upwards from the
// primary screen's bottom. Anchor (1440, 25), size 150 × 150 and primary height 900 give x = 1270
// and y = 900 - 195 = 705; the top edge is then at 855, 20 below the anchor.
sys::NSRect panel_frame(double anchor_x, double anchor_y, double width, double height, double primary_height) {
  return {{anchor_x - width - kMargin, primary_height - (anchor_y + height + kMargin)}, {width, height}};
}

// The remaining time of a timer, for comparing messages.
ecs::Duration remaining(const Timeout& timeout) { return timeout.timer.remaining(); }

}  // namespace

void close_flash_window(FlashWindow& flash) {
  if (!flash.record) return;
  // Moved out first, so the record is already empty while AppKit orders the window out; the window
  // is released when the local goes.
  FlashRecord record = std::move(*flash.record);
  flash.record.reset();
  sys::NSWindow_orderOut(record.window.get(), sys::nil);
}

sys::NSSize flash_panel_size(const std::string& text) {
  if (is_short(text)) return {kSquare, kSquare};
  auto measured = attributed(util::make_string(text).get(), sys::NSFont_systemFontOfSize(kTextSize));
  const double w = sys::NSAttributedString_size(measured.get()).width;
  // A measured width of 60 gives 108 and is raised to 140; 100 gives 148; 900 is cut to 780.
  return {std::min(kMaxWidth, std::max(kMinWidth, w + kTextPadding)), kBarHeight};
}

void show_flash_messages(ecs::Query<ecs::Entity, const FlashMessage&, const Timeout&> messages,
                         ecs::Single<const manager::Display&, ecs::With<ActiveDisplayMarker>> active,
                         std::optional<ecs::MainResMut<FlashWindow>> flash, ecs::Commands commands) {
  if (!flash || messages.is_empty()) return;
  FlashWindow& state = **flash;

  // 1. The anchor: the top-right corner of the display below its menu bar or notch.
  const manager::Display& display = *active;
  const double anchor_x = static_cast<double>(display.bounds.max.x);
  const double anchor_y = static_cast<double>(
      add_i32(display.bounds.min.y, std::max(display.menubar_height, display.notch_height)));

  // 2. and 3. The message with the most time left; the others go.
  std::optional<std::tuple<ecs::Entity, const FlashMessage*, const Timeout*>> kept;
  std::vector<ecs::Entity> gone;
  // Each entity ends up in gone except the one held in kept. Only a strictly longer time replaces
  // it, so a tie keeps the first one met: with 0.4, 1.2 and 1.2 seconds left the second stays.
  for (auto [entity, message, timeout] : messages) {
    if (timeout.timer.finished()) {
      gone.push_back(entity);
    } else if (!kept) {
      kept.emplace(entity, &message, &timeout);
    } else if (remaining(timeout) > remaining(*std::get<2>(*kept))) {
      gone.push_back(std::get<0>(*kept));
      kept.emplace(entity, &message, &timeout);
    } else {
      gone.push_back(entity);
    }
  }
  for (ecs::Entity entity : gone) commands.entity(entity).despawn();

  // 4. None left: the window goes.
  if (!kept) {
    close_flash_window(state);
    return;
  }
  const std::string& text = std::get<1>(*kept)->text;
  const ecs::Timer& timer = std::get<2>(*kept)->timer;

  // 5. The fade.
  const float duration = timer.duration().as_secs_f32();
  // Linear: 0.5 s into a 2 s timer gives 0.75. A zero duration would divide by zero, so it counts
  // as fully faded.
  const float opacity = duration == 0.0f ? 0.0f : 1.0f - timer.elapsed().as_secs_f32() / duration;

  // 6. A new text: a new view, and a window when there is none.
  if (!state.record || state.record->text != text) {
    const double primary_height = overlay::primary_screen_height();
    const sys::NSSize size = flash_panel_size(text);
    const sys::NSRect frame = panel_frame(anchor_x, anchor_y, size.width, size.height, primary_height);
    auto view = make_flash_view(text, size);
    if (!state.record) {
      overlay::WindowRef window = overlay::make_overlay_window(frame);
      sys::NSWindow_setLevel(window.get(), 4);
      // The window retains its content view, so the local reference may go at the end of the
      // block.
      sys::NSWindow_setContentView(window.get(), view.get());
      // Set before the window is ordered front, so it first appears at the right opacity.
      sys::NSWindow_setAlphaValue(window.get(), opacity);
      sys::NSWindow_orderFront(window.get(), sys::nil);
      state.record = FlashRecord{text, std::move(window)};
    } else {
      sys::NSWindow_setContentView(state.record->window.get(), view.get());
      sys::NSWindow_setFrame_display(state.record->window.get(), frame, sys::YES);
      sys::NSWindow_setAlphaValue(state.record->window.get(), opacity);
      sys::NSWindow_orderFront(state.record->window.get(), sys::nil);
      state.record->text = text;
    }
    // Kept for the frames that follow, which move the window without measuring the text again.
    state.record->anchor_x = anchor_x;
    state.record->anchor_y = anchor_y;
    state.record->width = size.width;
    state.record->height = size.height;
    return;
  }

  // 7. The same text: follow the display, fade.
  FlashRecord& record = *state.record;
  // The frame is set only when the anchor moved, for instance when another display became active;
  // the size still holds because the text is the same.
  if (anchor_x != record.anchor_x || anchor_y != record.anchor_y) {
    sys::NSWindow_setFrame_display(
        record.window.get(),
        panel_frame(anchor_x, anchor_y, record.width, record.height, overlay::primary_screen_height()), sys::NO);
    record.anchor_x = anchor_x;
    record.anchor_y = anchor_y;
  }
  sys::NSWindow_setAlphaValue(record.window.get(), opacity);
}

}  // namespace lumvik
