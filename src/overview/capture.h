// The capture workers: background workers that take the capture jobs of one panel build in
// urgency order, make one picture per job and hand it to the main thread over the capture
// channel, waking it with OverviewCaptureLanded. A worker stops once a newer build moved the
// shared generation on, its queue is empty, or the receiver is gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "src/overview/records.h"
#include "src/platform/event_sender.h"
#include "src/util/channel.h"
#include "src/util/retained.h"
#include "sys/images.h"

namespace lumvik {

struct CaptureSource {
  struct ImageFile {
    std::string path;
  };
  struct BlurredImageFile {
    double width = 0.0;
    double radius = 0.0;
    std::string path;
  };
  struct WindowImage {
    WindowId window = 0;
    bool best_resolution = false;
  };
  // The part of the screen made of the windows below `below` (every on-screen window
  // without one), in global points.
  struct ScreenRegion {
    std::optional<WindowId> below;
    OverviewRect rect;
  };
  struct BlurredWindowImage {
    double width = 0.0;
    double radius = 0.0;
    WindowId window = 0;
  };
  std::variant<ImageFile, BlurredImageFile, WindowImage, ScreenRegion, BlurredWindowImage> value;
};

struct CaptureJob {
  // The index of its request in the build's list of requests.
  std::size_t index = 0;
  // Lower runs first.
  std::uint8_t order = 0;
  CaptureSource source;
};

// The jobs of one build, filled in urgency order before the workers start.
struct CaptureQueue {
  std::mutex mutex;
  std::deque<CaptureJob> jobs;
};

// The build generation shared with the capture workers of a build: the panel builder copies
// its generation in before the workers start; a worker whose own generation differs stops.
struct SharedCaptureState {
  std::atomic<std::uint64_t> generation{0};
};

struct CaptureResult {
  std::uint64_t generation = 0;
  std::size_t index = 0;
  // None when the capture failed.
  util::Retained<sys::CGImageRef> image;
};

// The body of one worker.
void capture_worker(const std::shared_ptr<CaptureQueue>& queue, const std::shared_ptr<SharedCaptureState>& shared,
                    std::uint64_t generation, const util::Sender<CaptureResult>& results, const EventSender& events);

// The picture of one job, or none.
util::Retained<sys::CGImageRef> capture_picture(const CaptureSource& source);

// The blur radius in pixels of the quarter-size image that shows `radius` points once an image
// `pixel_width` pixels wide is shown `target_width` points wide.
double blur_radius_pixels(double target_width, double radius, double pixel_width);

// The image scaled to a quarter and blurred so the blur measures `radius` points at
// `target_width` points; none when any step yields nothing.
util::Retained<sys::CGImageRef> scale_and_blur(sys::CGImageRef image, double target_width, double radius);

// The process-wide Core Image context (made on first use), or null.
sys::CIContext* shared_ci_context();

// The bitmap of an AppKit image (retained), or none.
util::Retained<sys::CGImageRef> cgimage_of_nsimage(sys::NSImage* image);

}  // namespace lumvik
