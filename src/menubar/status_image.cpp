/*
 * Composes the picture on the status button and replaces it only when its inputs changed.
 * refresh_status_image builds a StatusImageKey and compares it with the shown one; if stale, it
 * lays out the descriptor and indicator rows in an outer stack, draws that off screen into a
 * template image and, when colours are configured, uses the image as a mask over a gradient. The
 * key is stored last, after the button took the image, so a failed update is tried again on the
 * next call. A configuration change is not part of the key: the caller must reset it.
 */
#include "src/menubar/status_image.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "log/log.h"
#include "src/config/indicators.h"
#include "src/menubar/status_menu.h"
#include "src/numeric.h"
#include "src/util/cf.h"

namespace lumvik {
namespace {

constexpr std::string_view kImageTarget = "lumvik::menubar";
// The gap in points inside each part and also between the descriptor and the indicator, since
// every row comes from make_row.
constexpr double kSpacing = 5.0;
constexpr double kSymbolHeight = 14.0;

util::Retained<sys::NSStackView*> make_row(bool centred) {
  auto stack = util::Retained<sys::NSStackView*>::adopt(sys::NSStackView_new());
  sys::NSStackView_setSpacing(stack.get(), kSpacing);
  sys::NSStackView_setOrientation(stack.get(), sys::NSUserInterfaceLayoutOrientationHorizontal);
  if (centred) sys::NSStackView_setAlignment(stack.get(), sys::NSLayoutAttributeCenterY);
  return stack;
}

// A colour with a NaN red does not count, so a list of only such colours gives false, as an empty
// list does.
bool has_colour(const std::vector<config::Color>& colours) {
  return std::ranges::any_of(colours, [](const config::Color& c) { return !std::isnan(c.red); });
}

// The symbol and the text, as the descriptor style says; none when nothing could be shown.
util::Retained<sys::NSStackView*> descriptor_part(const config::InnerConfig& config) {
  const config::DescriptorStyle style = config.menubar_descriptor_style();
  if (style == config::DescriptorStyle::Hidden) return {};
  auto stack = make_row(true);
  if (style == config::DescriptorStyle::Symbol || style == config::DescriptorStyle::Both) {
    const std::string name = config.menubar_descriptor_symbol();
    sys::NSImage* image =
        sys::NSImage_imageWithSystemSymbolName_accessibilityDescription(util::make_string(name).get(), nullptr);
    // A missing symbol is only logged: with the style Both the text still follows, with Symbol
    // alone the row stays empty and the function returns none.
    if (image != sys::nil) {
      sys::NSImage_setTemplate(image, sys::YES);
      // Scaled to a height of 14 with the proportions kept: a 20 × 10 symbol becomes 28 × 14. A
      // height of zero would divide by zero, so a 14 × 14 square is used instead.
      const sys::NSSize natural = sys::NSImage_size(image);
      const sys::NSSize size = natural.height > 0
                                   ? sys::NSSize{natural.width / natural.height * kSymbolHeight, kSymbolHeight}
                                   : sys::NSSize{kSymbolHeight, kSymbolHeight};
      sys::NSImage_setSize(image, size);
      auto view = util::Retained<sys::NSImageView*>::adopt(sys::NSImageView_new());
      sys::NSImageView_setImage(view.get(), image);
      sys::NSImageView_setImageScaling(view.get(), sys::NSImageScaleProportionallyUpOrDown);
      sys::NSView_setFrameSize(view.get(), size);
      // Opaque glyphs for the colour fill.
      if (has_colour(config.menubar_colors())) sys::NSImageView_setContentTintColor(view.get(), sys::NSColor_whiteColor());
      sys::NSStackView_addArrangedSubview(stack.get(), view.get());
    } else {
      logging::at(logging::Level::warn, kImageTarget)
          .field("symbol", name)
          .message("unable to load menu bar descriptor symbol");
    }
  }
  if (style == config::DescriptorStyle::Text || style == config::DescriptorStyle::Both) {
    sys::NSTextField* label =
        sys::NSTextField_labelWithString(util::make_string(config.menubar_descriptor_text()).get());
    // A size of 0 asks AppKit for its standard menu bar font size.
    sys::NSTextField_setFont(label, sys::NSFont_menuBarFontOfSize(0.0));
    sys::NSStackView_addArrangedSubview(stack.get(), label);
  }
  // Returning none rather than an empty row keeps the outer stack from adding spacing beside a
  // part that shows nothing.
  if (sys::NSStackView_arrangedSubviewCount(stack.get()) == 0) return {};
  return stack;
}

// Takes rows and current row from the key, so the labels drawn are the ones the key later stands
// for.
util::Retained<sys::NSStackView*> indicator_part(const config::InnerConfig& config, const StatusImageKey& key) {
  auto stack = make_row(true);
  for (const config::IndicatorLabel& label : config::indicator_labels(config, key.rows, key.current_row)) {
    sys::NSStackView_addArrangedSubview(stack.get(), make_indicator_label(config, label.text, label.bold));
  }
  return stack;
}

// The colour fill: the configured colours, kept only where the template image is opaque.
util::Retained<sys::NSImage*> fill_with_colours(sys::NSStatusItem* item, sys::NSImage* shape, double width,
                                                 double height, const std::vector<config::Color>& colours,
                                                 double angle) {
  // Holds borrowed pointers; the CFArray made below retains the colours through its callbacks. The
  // list must not be empty, because the fallback takes its first entry; refresh_status_image
  // checks this before calling.
  std::vector<const void*> made;
  for (const config::Color& c : colours) {
    // Alpha is fixed at 1, so transparency in the result comes only from the shape.
    made.push_back(sys::NSColor_colorWithSRGBRed_green_blue_alpha(c.red, c.green, c.blue, 1.0));
  }
  const sys::NSRect rect{{0, 0}, {width, height}};
  auto bitmap = make_bitmap_rep(rect, status_backing_scale(item));
  if (!bitmap) return {};
  sys::NSGraphicsContext* context = sys::NSGraphicsContext_graphicsContextWithBitmapImageRep(bitmap.get());
  // Leaves before the graphics state is saved, so that each save below is matched by its restore.
  if (context == sys::nil) return {};
  sys::NSGraphicsContext_saveGraphicsState();
  sys::NSGraphicsContext_setCurrentContext(context);
  auto array = util::Retained<sys::CFArrayRef>::adopt(sys::CFArrayCreate(
      sys::kCFAllocatorDefault, made.data(), static_cast<sys::CFIndex>(made.size()), &sys::kCFTypeArrayCallBacks));
  auto gradient = util::Retained<sys::NSGradient*>::adopt(sys::NSGradient_initWithColors(array.get()));
  // Without a gradient the whole rectangle gets the first colour, and the masking below works the
  // same way.
  if (gradient) {
    sys::NSGradient_drawInRect_angle(gradient.get(), rect, angle);
  } else {
    sys::NSColor_setFill(static_cast<sys::NSColor*>(const_cast<void*>(made.front())));
    sys::NSBezierPath_fillRect(rect);
  }
  // DestinationIn multiplies the colours already drawn by the alpha of the shape: alpha 1 keeps
  // the colour, 0.5 halves its opacity and 0 clears the pixel. It must therefore come after the
  // fill. The zero source rectangle means the whole image.
  sys::NSImage_drawInRect_fromRect_operation_fraction(shape, rect, sys::CGRectZero,
                                                      sys::NSCompositingOperationDestinationIn, 1.0);
  sys::NSGraphicsContext_restoreGraphicsState();
  // Not marked as a template, since AppKit would then ignore the colours and use the alpha alone.
  auto filled = util::Retained<sys::NSImage*>::adopt(sys::NSImage_initWithSize({width, height}));
  sys::NSImage_addRepresentation(filled.get(), bitmap.get());
  return filled;
}

}  // namespace

// The current row is compared last and only with the indicator on: with equal rows, moving from
// row 0 to row 1 is stale when it is enabled and not when it is disabled.
bool status_image_stale(const std::optional<StatusImageKey>& shown, const StatusImageKey& wanted) {
  if (!shown) return true;
  if (shown->rows != wanted.rows || shown->indicator_enabled != wanted.indicator_enabled) return true;
  return wanted.indicator_enabled && shown->current_row != wanted.current_row;
}

double status_backing_scale(sys::NSStatusItem* item) {
  double scale = 1.0;
  sys::NSStatusBarButton* button = sys::NSStatusItem_button(item);
  // An item without a button or not yet in a window falls through to the main screen.
  sys::NSWindow* window = button == sys::nil ? sys::nil : sys::NSView_window(button);
  if (window != sys::nil) {
    scale = sys::NSWindow_backingScaleFactor(window);
  } else if (sys::NSScreen* screen = sys::NSScreen_mainScreen(); screen != nullptr) {
    scale = sys::NSScreen_backingScaleFactor(screen);
  }
  // The comparison is false for NaN as well as for zero and negative values, so callers can
  // multiply by the result.
  return scale > 0 ? scale : 1.0;
}

util::Retained<sys::NSBitmapImageRep*> make_bitmap_rep(sys::NSRect rect, double scale) {
  // Pixels are points times scale: 40 × 22 points at scale 2 give 80 × 44 pixels.
  const std::int32_t wide = round_i32(rect.size.width * scale);
  const std::int32_t high = round_i32(rect.size.height * scale);
  auto bitmap = util::Retained<sys::NSBitmapImageRep*>::adopt(sys::NSBitmapImageRep_initWithBitmapDataPlanes(
      nullptr, wide, high, 8, 4, sys::YES, sys::NO, sys::NSDeviceRGBColorSpace, 0, 0));
  // Sets the size back to points, so that drawing uses the same coordinates at any scale and the
  // extra pixels only add sharpness.
  if (bitmap) sys::NSBitmapImageRep_setSize(bitmap.get(), rect.size);
  return bitmap;
}

sys::NSTextField* make_indicator_label(const config::InnerConfig& config, const std::string& text, bool bold) {
  const double size = config.menubar_font_size();
  sys::NSTextField* label = sys::NSTextField_labelWithString(util::make_string(text).get());
  sys::NSTextField_setFont(label, bold ? sys::NSFont_boldSystemFontOfSize(size) : sys::NSFont_systemFontOfSize(size));
  return label;
}

util::Retained<sys::NSImage*> render_status_image(sys::NSStatusItem* item, sys::NSView* view, double width,
                                                  double height) {
  // Written as negated comparisons so that a NaN size is refused too.
  if (!(width > 0) || !(height > 0)) return {};
  const double scale = status_backing_scale(item);
  const sys::NSRect rect{{0, 0}, {width, height}};
  // The frame comes first, because layout arranges the subviews inside it, and layout must be done
  // before the view is drawn into the bitmap.
  sys::NSView_setFrame(view, rect);
  sys::NSView_layoutSubtreeIfNeeded(view);
  auto bitmap = make_bitmap_rep(rect, scale);
  if (!bitmap) return {};
  sys::NSView_cacheDisplayInRect_toBitmapImageRep(view, rect, bitmap.get());
  auto image = util::Retained<sys::NSImage*>::adopt(sys::NSImage_initWithSize({width, height}));
  sys::NSImage_addRepresentation(image.get(), bitmap.get());
  sys::NSImage_setTemplate(image.get(), sys::YES);
  return image;
}

void refresh_status_image(sys::NSStatusItem* item, std::optional<StatusImageKey>& shown, std::uint32_t current_row,
                          const std::vector<std::uint32_t>& rows, const config::InnerConfig& config) {
  // 1. and 2.
  const bool enabled = config.workspace_menu_status();
  // Rows are left out while the indicator is off, so a change in them does not cause a new image.
  StatusImageKey key{enabled ? rows : std::vector<std::uint32_t>{}, enabled, current_row};
  if (!status_image_stale(shown, key)) return;

  // 3. to 5. The parts, side by side.
  auto descriptor = descriptor_part(config);
  util::Retained<sys::NSStackView*> indicator;
  if (enabled) indicator = indicator_part(config, key);
  auto outer = make_row(false);
  const bool flipped = config.menubar_orientation() == config::MenubarOrientation::Flipped;
  for (const auto* part : flipped ? std::array{&indicator, &descriptor} : std::array{&descriptor, &indicator}) {
    // A part that is hidden, disabled or empty is skipped here, in either order.
    if (*part) sys::NSStackView_addArrangedSubview(outer.get(), part->get());
  }

  // 6. and 7.
  const sys::NSSize fitting = sys::NSView_fittingSize(outer.get());
  const double thickness = sys::NSStatusBar_thickness(sys::NSStatusBar_systemStatusBar());
  // The bar limits the height: a fitting height of 30 with a thickness of 24 gives 24. A NaN
  // thickness sets no limit.
  const double height = std::isnan(thickness) ? fitting.height : std::min(fitting.height, thickness);
  auto image = render_status_image(item, outer.get(), fitting.width, height);

  // 8.
  const std::vector<config::Color> colours = config.menubar_colors();
  // The template image serves as the mask; if the fill cannot be made, it goes on the button
  // itself.
  if (image && !colours.empty()) {
    if (auto filled = fill_with_colours(item, image.get(), fitting.width, height, colours, config.menubar_angle())) {
      image = std::move(filled);
    }
  }

  // 9.
  if (update_status_button(item, image.get())) shown = std::move(key);
}

}  // namespace lumvik
