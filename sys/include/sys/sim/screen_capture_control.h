// Control API of the simulated ScreenCaptureKit: the streams that exist with their recorded
// settings, and frames handed to them. Tests and scenarios only.
//
// Faults: "SCShareableContent getShareableContent" error (the listing answers an error);
// its gate holds the listing on its thread. "SCStream addStreamOutput" error,
// "SCStream startCapture" error, "CMSampleBufferGetImageBuffer" null, "CVPixelBufferGetIOSurface"
// null; each matched on the window id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sys/screen_capture.h"

namespace sys::sim {

struct StreamRecord {
  CGWindowID window = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  CMTime minimum_frame_interval{};
  std::int64_t queue_depth = 0;
  bool shows_cursor = true;
  bool ignore_shadows = false;
  bool has_output = false;
  bool started = false;
  bool stopped = false;
};

// Every stream not yet released, in the order they were made.
std::vector<StreamRecord> live_streams();

// Hands a frame to every output of every unreleased stream of the window (a stopped stream
// too: a frame may be under way when the stop is asked for), on the main queue. Answers how
// many outputs it goes to.
std::size_t deliver_stream_frame(CGWindowID window);

// The window whose frame a surface holds (0 for anything else).
CGWindowID surface_window(IOSurfaceRef surface);

}  // namespace sys::sim
