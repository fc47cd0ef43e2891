// Pictures as descriptors: window and screen images, image files, the screen-capture
// permission and Core Image's scaling and blurring.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "appkit_objects.h"
#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/images.h"
#include "sys/sim/images_control.h"
#include "sys/test_reset.h"

namespace sys::sim {
namespace {

// Models a picture as a pixel size and a list of texts telling how it came about; no pixels exist.
// Window, screen, file and icon sources begin the history, Core Image steps copy it and append to
// it, and CIContext_createCGImage_fromRect turns the recipe back into a bitmap. Bitmaps and
// recipes are constant, so a change makes a new object. Lookups run under the model's mutex
// through with_model, and the objects are made after it is let go.
struct ImageObject final : Object {
  static constexpr Kind kKind = Kind::cg_image;
  explicit ImageObject(ImageRecord r) : Object(kKind), record(std::move(r)) {}
  const ImageRecord record;
};

// A Core Image recipe: the source picture's history and the extent in pixels.
struct CiImageObject final : Object {
  static constexpr Kind kKind = Kind::ci_image;
  CiImageObject(std::vector<std::string> h, CGRect e) : Object(kKind), history(std::move(h)), extent(e) {}
  const std::vector<std::string> history;
  const CGRect extent;
};

// Settings collect here until CIFilter_outputImage reads them; the filter itself computes nothing.
struct CiFilterObject final : Object {
  static constexpr Kind kKind = Kind::ci_filter;
  explicit CiFilterObject(std::string n) : Object(kKind), name(std::move(n)) {}
  const std::string name;
  Ref input;
  std::map<std::string, double> numbers;
};

struct CiContextObject final : Object {
  static constexpr Kind kKind = Kind::ci_context;
  CiContextObject() : Object(kKind) {}
};

// The bitmap is empty between alloc and a successful init.
struct NsImageObject final : Object {
  static constexpr Kind kKind = Kind::ns_image;
  NsImageObject() : Object(kKind) {}
  Ref bitmap;
};

// Guarded by the model's mutex.
struct Pictures {
  // Path to width and height in pixels; a path not listed here cannot be loaded.
  std::map<std::string, std::pair<std::size_t, std::size_t>> files;
  std::map<CGDirectDisplayID, std::string> desktop_pictures;
  std::set<pid_t> without_icon;
  // Denied until a test allows it, and again after each reset.
  bool capture_allowed = false;
  std::size_t capture_requests = 0;
};
// Built at first use and not deleted, so it is there for static initialisers in any order and
// until the process ends.
Pictures& pictures() {
  static auto* state = new Pictures();
  return *state;
}
// The comma expression registers the reset during static initialisation and yields true. The reset
// assigns a fresh value to the same object, so references to it stay good.
[[maybe_unused]] const bool pictures_registered =
    (sys::register_test_reset("sys::sim::pictures", [] { pictures() = Pictures{}; }), true);

// Pixels per point at best resolution: 100 points become 200 pixels.
constexpr double kBackingScale = 2.0;

std::string rect_text(CGRect r) {
  return fmt::format("({}, {}, {}, {})", r.origin.x, r.origin.y, r.size.width, r.size.height);
}
std::string text_of(CFStringRef s) {
  const auto* o = as<StringObject>(s);
  return o == nullptr ? std::string() : o->utf8;
}
// 100.3 points at scale 2 give 200.6 and round to 201. Zero, negative, infinite and NaN values
// give 0, which also keeps them from the cast to an unsigned type.
std::size_t pixels(double points, double scale) {
  const double p = std::round(points * scale);
  return p > 0 && std::isfinite(p) ? static_cast<std::size_t>(p) : 0;
}
// The caller owns the new reference and must adopt it, return it or release it.
CGImageRef make_image(ImageRecord record) {
  return reinterpret_cast<CGImageRef>(create<ImageObject>(std::move(record)));
}
id autoreleased(Object* object) { return objc_autorelease(reinterpret_cast<id>(object)); }

}  // namespace

// Returns a copy, and an empty record for anything that is not a bitmap.
ImageRecord inspect_image(CGImageRef image) {
  const auto* i = as<ImageObject>(image);
  return i == nullptr ? ImageRecord{} : i->record;
}

// Adding a path again replaces its size.
void add_image_file(const std::string& path, std::size_t width, std::size_t height) {
  with_model([&](Model&) { pictures().files[path] = {width, height}; });
}
void set_desktop_picture(CGDirectDisplayID display, const std::string& path) {
  with_model([&](Model&) { pictures().desktop_pictures[display] = path; });
}
void set_app_without_icon(pid_t pid) {
  with_model([&](Model&) { pictures().without_icon.insert(pid); });
}
void set_screen_capture_allowed(bool allowed) {
  with_model([&](Model&) { pictures().capture_allowed = allowed; });
}
std::size_t screen_capture_requests() {
  return with_model([](Model&) { return pictures().capture_requests; });
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

// The image option sets the scale and the list option picks the source. The journal receives the
// first history step as the result, or "null".
CGImageRef CGWindowListCreateImage(CGRect bounds, CGWindowListOption list_option, CGWindowID window,
                                   CGWindowImageOption image_option) {
  ensure_initialized();
  const std::string args =
      fmt::format("bounds={} list={} window={} image={}", rect_text(bounds), list_option, window, image_option);
  if (check_fault("CGWindowListCreateImage", {std::nullopt, window, ""})) {
    journal_record("CGWindowListCreateImage", args, "fault");
    return nullptr;
  }
  const double scale = (image_option & kCGWindowImageBestResolution) != 0 ? kBackingScale : 1.0;
  // Filled under the lock and used after it; an empty record stands for no picture.
  std::optional<ImageRecord> record;
  with_model([&](Model& m) {
    // A single window takes its size from its own frame and ignores the bounds, so this case must
    // come before the bounds are checked. An 800 by 600 window at best resolution gives 1600 by
    // 1200 pixels.
    if ((list_option & kCGWindowListOptionIncludingWindow) != 0) {
      const WindowRec* w = find_window(m, window);
      if (w == nullptr || !w->state.alive) return;
      const CGSize size = w->state.frame.size;
      record = ImageRecord{pixels(size.width, scale), pixels(size.height, scale), {fmt::format("window {}", window)}};
      return;
    }
    // CGRectNull has an infinite origin and is refused here, as is an empty rectangle.
    if (!std::isfinite(bounds.origin.x) || bounds.size.width <= 0 || bounds.size.height <= 0) return;
    const std::string source = (list_option & kCGWindowListOptionOnScreenBelowWindow) != 0
                                   ? fmt::format("screen below {} {}", window, rect_text(bounds))
                                   : fmt::format("screen {}", rect_text(bounds));
    record = ImageRecord{pixels(bounds.size.width, scale), pixels(bounds.size.height, scale), {source}};
  });
  journal_record("CGWindowListCreateImage", args, record ? record->history.front() : "null");
  return record ? make_image(std::move(*record)) : nullptr;
}

std::size_t CGImageGetWidth(CGImageRef image) { return inspect_image(image).width; }
std::size_t CGImageGetHeight(CGImageRef image) { return inspect_image(image).height; }
void CGImageRelease(CGImageRef image) {
  if (image != nullptr) release(object_of(image));
}

// Asking this way is neither counted nor journalled, unlike a request.
bool CGPreflightScreenCaptureAccess() {
  return with_model([](Model&) { return pictures().capture_allowed; });
}
// A request is counted but grants nothing: the answer is what set_screen_capture_allowed last set.
bool CGRequestScreenCaptureAccess() {
  journal_record("CGRequestScreenCaptureAccess", "", "");
  return with_model([](Model&) {
    ++pictures().capture_requests;
    return pictures().capture_allowed;
  });
}

NSImage* NSImage_alloc() { return reinterpret_cast<NSImage*>(create<NsImageObject>()); }
// On failure the allocated object is released here and null returned, as Cocoa initialisers do, so
// the caller must go on with the result and not with the pointer it passed in.
NSImage* NSImage_initWithContentsOfFile(NSImage* image, CFStringRef path) {
  auto* i = as<NsImageObject>(image);
  if (i == nullptr) return nullptr;
  const std::string file = text_of(path);
  std::optional<std::pair<std::size_t, std::size_t>> size;
  with_model([&](Model&) {
    auto found = pictures().files.find(file);
    if (found != pictures().files.end()) size = found->second;
  });
  if (!size) {
    release(i);
    return nullptr;
  }
  // Adopting takes over the reference from make_image without adding one.
  i->bitmap = Ref::adopt(reinterpret_cast<const Object*>(
      make_image(ImageRecord{size->first, size->second, {fmt::format("file {}", file)}})));
  return image;
}
// The bitmap stays owned by the image: callers must not release it, and NSImage_setSize replaces
// it.
CGImageRef NSImage_CGImageForProposedRect_context_hints(NSImage* image, CGRect*, id, id) {
  const auto* i = as<NsImageObject>(image);
  return i == nullptr ? nullptr : reinterpret_cast<CGImageRef>(i->bitmap.get());
}

void NSImage_setSize(NSImage* image, CGSize size) {
  auto* i = as<NsImageObject>(image);
  // Images that are not bitmap holders belong to the drawn kind, which keeps its own size.
  if (i == nullptr) return set_drawn_image_size(image, size);
  if (!i->bitmap) return;
  auto history = static_cast<const ImageObject*>(i->bitmap.get())->record.history;
  // The size is in points and always taken at scale 2: 32 by 32 gives 64 by 64 pixels. The history
  // is carried over without a step for the resize.
  i->bitmap = Ref::adopt(reinterpret_cast<const Object*>(make_image(
      ImageRecord{pixels(size.width, kBackingScale), pixels(size.height, kBackingScale), std::move(history)})));
}

NSImage* NSRunningApplication_icon(id application) {
  const auto* app = as<RunningAppObject>(application);
  if (app == nullptr) return nullptr;
  // An application object whose generation differs from the model's gets no icon, even if its pid
  // is in use again.
  const bool has_icon = with_model(
      [&](Model& m) { return app->generation == m.generation && !pictures().without_icon.contains(app->pid); });
  if (!has_icon) return nullptr;
  auto* icon = create<NsImageObject>();
  icon->bitmap = Ref::adopt(
      reinterpret_cast<const Object*>(make_image(ImageRecord{1024, 1024, {fmt::format("icon {}", app->pid)}})));
  return autoreleased(icon);
}

NSURL* NSWorkspace_desktopImageURLForScreen(id, id screen) {
  const auto* s = as<ScreenObject>(screen);
  if (s == nullptr) return nullptr;
  std::optional<std::string> path;
  with_model([&](Model& m) {
    // A screen object of another generation finds no picture, whatever its display number.
    if (s->generation != m.generation) return;
    auto found = pictures().desktop_pictures.find(s->display);
    if (found != pictures().desktop_pictures.end()) path = found->second;
  });
  if (!path) return nullptr;
  // A URL is its path here.
  return autoreleased(object_of(make_string(*path)));
}
// Hands back the same object after checking its kind, with no new reference, so the path lives as
// long as the URL.
CFStringRef NSURL_path(NSURL* url) {
  return as<StringObject>(url) == nullptr ? nullptr : reinterpret_cast<CFStringRef>(url);
}

// The recipe copies what it needs, so the bitmap may be released afterwards. Its extent starts at
// the origin with one unit per pixel.
CIImage* CIImage_imageWithCGImage(CGImageRef image) {
  const auto* i = as<ImageObject>(image);
  if (i == nullptr) return nullptr;
  const CGRect extent{{0, 0}, {static_cast<double>(i->record.width), static_cast<double>(i->record.height)}};
  return autoreleased(create<CiImageObject>(i->record.history, extent));
}
CGRect CIImage_extent(CIImage* image) {
  const auto* i = as<CiImageObject>(image);
  return i == nullptr ? CGRectZero : i->extent;
}
CIImage* CIImage_imageByClampingToExtent(CIImage* image) {
  const auto* i = as<CiImageObject>(image);
  if (i == nullptr) return nullptr;
  auto history = i->history;
  // A marker only: the extent stays finite here, and CIContext_createCGImage_fromRect drops the
  // step by comparing this exact text.
  history.emplace_back("clamped");
  return autoreleased(create<CiImageObject>(std::move(history), i->extent));
}
CIFilter* CIFilter_filterWithName(CFStringRef name) {
  const std::string n = text_of(name);
  // CIFilter_outputImage relies on this list: whatever is not the scaling filter is treated as the
  // blur.
  if (n != "CILanczosScaleTransform" && n != "CIGaussianBlur") return nullptr;
  return autoreleased(create<CiFilterObject>(n));
}
void CIFilter_setValue_forKey(CIFilter* filter, CFTypeRef value, CFStringRef key) {
  auto* f = as<CiFilterObject>(filter);
  if (f == nullptr) return;
  const std::string k = text_of(key);
  if (k == "inputImage") {
    // A value of another kind clears the input. The image is shared, not adopted, because the
    // caller keeps its own reference.
    f->input = as<CiImageObject>(value) == nullptr ? Ref{} : Ref::share(object_of(value));
    return;
  }
  double number = 0;
  // A value that is no number is ignored and leaves an earlier setting in place.
  if (as<NumberObject>(value) != nullptr &&
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &number)) {
    f->numbers[k] = number;
  }
}
// Works from the settings at the time of the call; later changes to the filter do not reach an
// image already returned.
CIImage* CIFilter_outputImage(CIFilter* filter) {
  const auto* f = as<CiFilterObject>(filter);
  if (f == nullptr || !f->input) return nullptr;
  const auto* in = static_cast<const CiImageObject*>(f->input.get());
  auto history = in->history;
  CGRect extent = in->extent;
  // Unset keys fall back to scale 1, aspect ratio 1 and blur radius 10.
  const auto number = [&](const char* key, double fallback) {
    auto found = f->numbers.find(key);
    return found == f->numbers.end() ? fallback : found->second;
  };
  if (f->name == "CILanczosScaleTransform") {
    const double scale = number("inputScale", 1.0);
    const double aspect = number("inputAspectRatio", 1.0);
    // A 200 by 100 picture at scale 0.5 becomes 100 by 50, and with aspect ratio 2 it becomes 200
    // by 50. The origin does not move.
    extent.size = {std::round(extent.size.width * scale * aspect), std::round(extent.size.height * scale)};
    history.push_back(fmt::format("lanczos {}", scale));
  } else {
    history.push_back(fmt::format("blur {}", number("inputRadius", 10.0)));
  }
  return autoreleased(create<CiImageObject>(std::move(history), extent));
}
CIContext* CIContext_contextWithOptions(CFDictionaryRef) {
  // Returned with its reference, not autoreleased like the images and filters above.
  return reinterpret_cast<CIContext*>(create<CiContextObject>());
}
// The size comes from the rectangle asked for, not from the recipe's extent, and needs no scaling
// since both are in pixels. The caller owns the result.
CGImageRef CIContext_createCGImage_fromRect(CIContext* context, CIImage* image, CGRect rect) {
  const auto* i = as<CiImageObject>(image);
  if (as<CiContextObject>(context) == nullptr || i == nullptr) return nullptr;
  std::vector<std::string> history;
  for (const std::string& step : i->history) {
    // A history of "window 7", "clamped", "lanczos 0.5" comes out as "window 7", "lanczos 0.5".
    if (step != "clamped") history.push_back(step);
  }
  return make_image(ImageRecord{pixels(rect.size.width, 1.0), pixels(rect.size.height, 1.0), std::move(history)});
}

}  // namespace sys
