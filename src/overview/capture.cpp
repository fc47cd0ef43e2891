/*
 * Produces the overview's pictures away from the main thread. Each capture_worker takes jobs from
 * a shared queue, has capture_picture turn the source into a CGImage, sends the result through a
 * channel and then posts an event to wake the receiver. A worker ends when the queue is empty or
 * the shared generation has moved on. Blurred sources are shrunk first, which makes the blur
 * cheaper.
 */
#include "src/overview/capture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/util/cf.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

// Applies to both the image and the blur radius, so the two must change together; the blurred
// picture also stays at this reduced size.
constexpr double kBlurScale = 0.25;

// The lock covers only taking the job out, so workers capture in parallel.
std::optional<CaptureJob> next_job(CaptureQueue& queue) {
  std::lock_guard lock(queue.mutex);
  if (queue.jobs.empty()) return std::nullopt;
  CaptureJob job = std::move(queue.jobs.front());
  queue.jobs.pop_front();
  return job;
}

// The filter is not owned by the caller: it is autoreleased, so it must be used while the
// surrounding pool lives.
sys::CIFilter* make_ci_filter(const char* name, std::initializer_list<std::pair<sys::CFTypeRef, const char*>> values) {
  const auto filter_name = util::make_string(name);
  sys::CIFilter* filter = sys::CIFilter_filterWithName(filter_name.get());
  if (filter == nullptr) return nullptr;
  for (const auto& [value, key] : values) {
    const auto k = util::make_string(key);
    sys::CIFilter_setValue_forKey(filter, value, k.get());
  }
  return filter;
}

util::Retained<sys::CGImageRef> window_image(WindowId window, sys::CGWindowImageOption options) {
  // The id becomes unsigned below, where a negative one would turn into a large, unrelated window
  // id.
  if (window < 0) return {};
  return util::Retained<sys::CGImageRef>::adopt(sys::CGWindowListCreateImage(
      sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, static_cast<sys::CGWindowID>(window), options));
}

util::Retained<sys::CGImageRef> file_image(const std::string& path) {
  const auto text = util::make_string(path);
  sys::NSImage* image = sys::NSImage_initWithContentsOfFile(sys::NSImage_alloc(), text.get());
  if (image == nullptr) return {};
  // The picture holds its own reference, so it outlives the NSImage released next.
  auto picture = cgimage_of_nsimage(image);
  sys::objc_release(image);
  return picture;
}

struct Capture {
  util::Retained<sys::CGImageRef> operator()(const CaptureSource::WindowImage& s) const {
    return window_image(
        s.window, sys::kCGWindowImageBoundsIgnoreFraming |
                      (s.best_resolution ? sys::kCGWindowImageBestResolution : sys::kCGWindowImageNominalResolution));
  }
  util::Retained<sys::CGImageRef> operator()(const CaptureSource::BlurredWindowImage& s) const {
    auto image = window_image(s.window, sys::kCGWindowImageBoundsIgnoreFraming | sys::kCGWindowImageBestResolution);
    if (!image) return {};
    return scale_and_blur(image.get(), s.width, s.radius);
  }
  util::Retained<sys::CGImageRef> operator()(const CaptureSource::ScreenRegion& s) const {
    // With below set, only on-screen windows beneath that window are drawn; without it, all
    // on-screen windows are.
    if (s.below && *s.below < 0) return {};
    const sys::CGRect rect{{s.rect.x, s.rect.y}, {s.rect.width, s.rect.height}};
    const auto option = s.below ? sys::kCGWindowListOptionOnScreenBelowWindow : sys::kCGWindowListOptionOnScreenOnly;
    const auto relative = s.below ? static_cast<sys::CGWindowID>(*s.below) : sys::kCGNullWindowID;
    return util::Retained<sys::CGImageRef>::adopt(
        sys::CGWindowListCreateImage(rect, option, relative, sys::kCGWindowImageBestResolution));
  }
  util::Retained<sys::CGImageRef> operator()(const CaptureSource::ImageFile& s) const { return file_image(s.path); }
  util::Retained<sys::CGImageRef> operator()(const CaptureSource::BlurredImageFile& s) const {
    auto image = file_image(s.path);
    if (!image) return {};
    return scale_and_blur(image.get(), s.width, s.radius);
  }
};

}  // namespace

void capture_worker(const std::shared_ptr<CaptureQueue>& queue, const std::shared_ptr<SharedCaptureState>& shared,
                    std::uint64_t generation, const util::Sender<CaptureResult>& results, const EventSender& events) {
  // Relaxed order is enough because the counter only signals a stop and publishes no other data.
  // It is checked between jobs, so a capture already under way still delivers, marked with its old
  // generation.
  while (shared->generation.load(std::memory_order_relaxed) == generation) {
    auto job = next_job(*queue);
    if (!job) return;
    // Declared outside the pool's scope: the owned picture survives while each job's temporaries
    // are freed before the next job.
    util::Retained<sys::CGImageRef> picture;
    {
      sys::objc::AutoreleasePool pool;
      picture = capture_picture(job->source);
    }
    // The result is on its way to the main thread until the wake-up is sent.
    sys::BackgroundWork in_transit;
    if (results.send(CaptureResult{generation, job->index, std::move(picture)})) return;
    (void)events.send(Event{Event::OverviewCaptureLanded{}});
  }
}

util::Retained<sys::CGImageRef> capture_picture(const CaptureSource& source) {
  return std::visit(Capture{}, source.value);
}

// Converts a radius given at the target width into pixels of the shrunken image. For target 400,
// radius 20 and a 1600-pixel image: 20 * (1600 / 400) * 0.25 = 20. A target below 1 counts as 1,
// which avoids dividing by zero.
double blur_radius_pixels(double target_width, double radius, double pixel_width) {
  return radius * (pixel_width / std::max(target_width, 1.0)) * kBlurScale;
}

util::Retained<sys::CGImageRef> scale_and_blur(sys::CGImageRef image, double target_width, double radius) {
  sys::objc::AutoreleasePool pool;
  const auto width = static_cast<double>(sys::CGImageGetWidth(image));
  sys::CIImage* input = sys::CIImage_imageWithCGImage(image);
  if (input == nullptr) return {};
  sys::CIFilter* scale =
      make_ci_filter("CILanczosScaleTransform", {{input, "inputImage"},
                                                 {sys::NSNumber_numberWithDouble(kBlurScale), "inputScale"},
                                                 {sys::NSNumber_numberWithDouble(1.0), "inputAspectRatio"}});
  sys::CIImage* scaled = scale == nullptr ? nullptr : sys::CIFilter_outputImage(scale);
  if (scaled == nullptr) return {};
  // Taken before clamping, which makes the image infinite by repeating its edge pixels. Clamping
  // keeps the blur from fading at the borders, and this extent crops the final render.
  const sys::CGRect extent = sys::CIImage_extent(scaled);
  sys::CIImage* clamped = sys::CIImage_imageByClampingToExtent(scaled);
  if (clamped == nullptr) return {};
  sys::CIFilter* blur = make_ci_filter(
      "CIGaussianBlur",
      {{clamped, "inputImage"},
       {sys::NSNumber_numberWithDouble(blur_radius_pixels(target_width, radius, width)), "inputRadius"}});
  sys::CIImage* blurred = blur == nullptr ? nullptr : sys::CIFilter_outputImage(blur);
  sys::CIContext* context = shared_ci_context();
  if (blurred == nullptr || context == nullptr) return {};
  return util::Retained<sys::CGImageRef>::adopt(sys::CIContext_createCGImage_fromRect(context, blurred, extent));
}

sys::CIContext* shared_ci_context() {
  // Made once and kept for the life of the process; shared by every worker.
  static sys::CIContext* const context = sys::CIContext_contextWithOptions(nullptr);
  return context;
}

util::Retained<sys::CGImageRef> cgimage_of_nsimage(sys::NSImage* image) {
  if (image == nullptr) return {};
  // AppKit keeps ownership of the image it returns, so it is retained here, not adopted.
  return util::Retained<sys::CGImageRef>::retain(
      sys::NSImage_CGImageForProposedRect_context_hints(image, nullptr, sys::nil, sys::nil));
}

}  // namespace lumvik
