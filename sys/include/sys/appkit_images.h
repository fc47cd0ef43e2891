// AppKit's images and the views that compose them off screen: stack views, image views and
// text labels laid out side by side, drawn into a bitmap and handed on as an NSImage.
//
// NSStackView, NSImageView and NSTextField are classes of the Objective-C runtime (subclasses
// of NSView); the NSView functions of appkit_views.h apply to them. Main thread only.
//
// The simulated system knows a few SF Symbols names, each with its natural size in points:
// "fish.fill" 20 x 10, "exclamationmark.triangle" 16 x 14, "square.grid.2x2" 14 x 14 and
// "circle" 12 x 12; any other name gives nil.
#pragma once

#include "sys/appkit_menus.h"
#include "sys/appkit_views.h"
#include "sys/images.h"

namespace sys {

using NSStackView = struct objc_object;
using NSImageView = struct objc_object;
using NSTextField = struct objc_object;
using NSBitmapImageRep = struct objc_object;
using NSGradient = struct objc_object;

using NSUserInterfaceLayoutOrientation = NSInteger;
inline constexpr NSUserInterfaceLayoutOrientation NSUserInterfaceLayoutOrientationHorizontal = 0;
using NSLayoutAttribute = NSInteger;
inline constexpr NSLayoutAttribute NSLayoutAttributeCenterY = 10;
using NSImageScaling = NSUInteger;
inline constexpr NSImageScaling NSImageScaleProportionallyUpOrDown = 3;

// ---- stack views
NSStackView* NSStackView_new();  // +1
void NSStackView_setSpacing(NSStackView* stack, CGFloat spacing);
void NSStackView_setOrientation(NSStackView* stack, NSUserInterfaceLayoutOrientation orientation);
void NSStackView_setAlignment(NSStackView* stack, NSLayoutAttribute alignment);
// Retains the view.
void NSStackView_addArrangedSubview(NSStackView* stack, NSView* view);
// The `count` of `arrangedSubviews`.
NSUInteger NSStackView_arrangedSubviewCount(NSStackView* stack);

// The size the view's content needs: a stack view's arranged views side by side with the
// spacing between them (the widths and spacings summed, the largest height); an image view's
// frame size; a label's text in its font.
NSSize NSView_fittingSize(NSView* view);
void NSView_layoutSubtreeIfNeeded(NSView* view);
// Draws the view and what it holds into the bitmap.
void NSView_cacheDisplayInRect_toBitmapImageRep(NSView* view, NSRect rect, NSBitmapImageRep* bitmap);

// ---- image views and labels
NSImageView* NSImageView_new();  // +1
// Retains the image.
void NSImageView_setImage(NSImageView* view, NSImage* image);
void NSImageView_setImageScaling(NSImageView* view, NSImageScaling scaling);
void NSImageView_setContentTintColor(NSImageView* view, NSColor* colour);

// A label of the system font at 13 points (autoreleased).
NSTextField* NSTextField_labelWithString(CFStringRef text);
void NSTextField_setFont(NSTextField* field, NSFont* font);
// Sizes the frame to the text in its font.
void NSControl_sizeToFit(NSTextField* field);

// ---- images
// The symbol's image at its natural size (autoreleased); nil for a name the system does not know.
NSImage* NSImage_imageWithSystemSymbolName_accessibilityDescription(CFStringRef name, CFStringRef description);
// An empty image of that size (+1).
NSImage* NSImage_initWithSize(NSSize size);
NSSize NSImage_size(NSImage* image);
// NSImage_setSize: sys/images.h.
void NSImage_setTemplate(NSImage* image, BOOL is_template);
BOOL NSImage_isTemplate(NSImage* image);
// Retains the representation.
void NSImage_addRepresentation(NSImage* image, NSBitmapImageRep* representation);
// Draws the image into the current graphics context; `from` zero: the whole image.
void NSImage_drawInRect_fromRect_operation_fraction(NSImage* image, NSRect rect, NSRect from,
                                                    NSCompositingOperation operation, CGFloat fraction);

// ---- bitmaps, their graphics contexts and gradients
inline constexpr const char* NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";
// +1; nil when the pixel counts are not positive or the layout is not one AppKit makes.
NSBitmapImageRep* NSBitmapImageRep_initWithBitmapDataPlanes(unsigned char** planes, NSInteger pixels_wide,
                                                            NSInteger pixels_high, NSInteger bits_per_sample,
                                                            NSInteger samples_per_pixel, BOOL has_alpha,
                                                            BOOL is_planar, const char* colour_space_name,
                                                            NSInteger bytes_per_row, NSInteger bits_per_pixel);
void NSBitmapImageRep_setSize(NSBitmapImageRep* bitmap, NSSize size);
NSInteger NSBitmapImageRep_pixelsWide(NSBitmapImageRep* bitmap);
NSInteger NSBitmapImageRep_pixelsHigh(NSBitmapImageRep* bitmap);

// A context drawing into the bitmap (autoreleased); nil without a bitmap.
NSGraphicsContext* NSGraphicsContext_graphicsContextWithBitmapImageRep(NSBitmapImageRep* bitmap);
void NSGraphicsContext_saveGraphicsState();
void NSGraphicsContext_restoreGraphicsState();
void NSGraphicsContext_setCurrentContext(NSGraphicsContext* context);

// +1; nil with fewer than two colours. `colours` holds NSColor objects.
NSGradient* NSGradient_initWithColors(CFArrayRef colours);
void NSGradient_drawInRect_angle(NSGradient* gradient, NSRect rect, CGFloat angle);

// ---- the screen and the status button's window
CGFloat NSScreen_backingScaleFactor(NSScreen* screen);

}  // namespace sys
