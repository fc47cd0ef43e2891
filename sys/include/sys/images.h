// Pictures: window and screen images of the window server, the screen-capture permission,
// images read from files, and Core Image scaling and blurring.
//
// On the simulated desktop an image is a descriptor: its pixel size and where it came from
// (a window, a screen region, a file, and each filter applied), which tests read back through
// sys/sim/images_control.h. Image calls may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "sys/core_foundation.h"
#include "sys/core_graphics.h"
#include "sys/objc.h"

namespace sys {

using CGImageRef = const struct CGImage*;
using CIImage = struct objc_object;
using CIFilter = struct objc_object;
using CIContext = struct objc_object;
using NSImage = struct objc_object;

using CGWindowImageOption = std::uint32_t;
inline constexpr CGWindowImageOption kCGWindowImageDefault = 0;
inline constexpr CGWindowImageOption kCGWindowImageBoundsIgnoreFraming = 1 << 0;
inline constexpr CGWindowImageOption kCGWindowImageShouldBeOpaque = 1 << 1;
inline constexpr CGWindowImageOption kCGWindowImageOnlyShadows = 1 << 2;
inline constexpr CGWindowImageOption kCGWindowImageBestResolution = 1 << 3;
inline constexpr CGWindowImageOption kCGWindowImageNominalResolution = 1 << 4;

// The rectangle that stands for "the window's own bounds".
inline constexpr CGRect CGRectNull{{std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()},
                                   {0, 0}};

// A picture of windows (+1), or null: with kCGWindowListOptionIncludingWindow the window's
// own image (bounds CGRectNull), otherwise the screen region `bounds` made of the windows the
// list option names. Best resolution gives the display's backing pixels (2 per point), nominal
// one pixel per point.
CGImageRef CGWindowListCreateImage(CGRect bounds, CGWindowListOption list_option, CGWindowID window,
                                   CGWindowImageOption image_option);
std::size_t CGImageGetWidth(CGImageRef image);
std::size_t CGImageGetHeight(CGImageRef image);
void CGImageRelease(CGImageRef image);

// Whether the process may record the screen; the request asks the user (once per process on
// a real system) and answers the current state.
bool CGPreflightScreenCaptureAccess();
bool CGRequestScreenCaptureAccess();

// ---- AppKit images
// `image` comes from class_createInstance of NSImage (NSImage_alloc); null when the file
// cannot be read as an image (the instance is released then).
NSImage* NSImage_alloc();
NSImage* NSImage_initWithContentsOfFile(NSImage* image, CFStringRef path);
// The image's bitmap (+0, lives as long as the image), or null.
CGImageRef NSImage_CGImageForProposedRect_context_hints(NSImage* image, CGRect* rect, id context, id hints);

// Sets the size in points at which the image is drawn; its bitmap then has two pixels per
// point.
void NSImage_setSize(NSImage* image, CGSize size);
// The application's icon (autoreleased), or null.
NSImage* NSRunningApplication_icon(id application);

// The desktop picture of a screen as a URL (autoreleased), or null; its file path (+0).
using NSURL = struct objc_object;
NSURL* NSWorkspace_desktopImageURLForScreen(id workspace, id screen);
CFStringRef NSURL_path(NSURL* url);

// ---- Core Image (autoreleased results)
CIImage* CIImage_imageWithCGImage(CGImageRef image);
CGRect CIImage_extent(CIImage* image);
CIImage* CIImage_imageByClampingToExtent(CIImage* image);
// "CILanczosScaleTransform" (inputImage, inputScale, inputAspectRatio) and "CIGaussianBlur"
// (inputImage, inputRadius); null for other names.
CIFilter* CIFilter_filterWithName(CFStringRef name);
// Values are CIImage objects or numbers.
void CIFilter_setValue_forKey(CIFilter* filter, CFTypeRef value, CFStringRef key);
CIImage* CIFilter_outputImage(CIFilter* filter);
// The context with default options (+1).
CIContext* CIContext_contextWithOptions(CFDictionaryRef options);
// A bitmap of `rect` of the image (+1), or null.
CGImageRef CIContext_createCGImage_fromRect(CIContext* context, CIImage* image, CGRect rect);

}  // namespace sys
