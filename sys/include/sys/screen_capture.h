// ScreenCaptureKit: the shareable-content listing, one stream per captured window and the
// frames it hands to its output, as IOSurfaces inside sample buffers.
//
// The listing is answered on a queue thread of its own (any thread); start and stop answers
// and frames arrive on the main queue. Frames of the simulated desktop are delivered through
// sys/sim/screen_capture_control.h. An error passed to a handler is its description (+0,
// valid during the call), null on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sys/core_foundation.h"
#include "sys/core_graphics.h"
#include "sys/objc.h"

namespace sys {

using SCShareableContent = struct objc_object;
using SCWindow = struct objc_object;
using SCContentFilter = struct objc_object;
using SCStreamConfiguration = struct objc_object;
using SCStream = struct objc_object;
using CMSampleBufferRef = const struct opaqueCMSampleBuffer*;
using CVImageBufferRef = const struct opaqueCVImageBuffer*;
using CVPixelBufferRef = CVImageBufferRef;
using IOSurfaceRef = const struct opaqueIOSurface*;
using dispatch_queue_t = struct objc_object*;

enum class SCStreamOutputType : std::int64_t { screen = 0, audio = 1 };
inline constexpr SCStreamOutputType SCStreamOutputTypeScreen = SCStreamOutputType::screen;
inline constexpr SCStreamOutputType SCStreamOutputTypeAudio = SCStreamOutputType::audio;

struct CMTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
};
inline CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) { return CMTime{value, timescale}; }

// The main dispatch queue (+0).
dispatch_queue_t dispatch_get_main_queue();

// Lists the windows (with or without desktop windows, on screen or all); the handler gets the
// content (+0, retain it to keep it) or null with an error, on a thread of the listing's own.
void SCShareableContent_getShareableContentExcludingDesktopWindows_onScreenWindowsOnly_completionHandler(
    BOOL exclude_desktop, BOOL on_screen_only, std::function<void(SCShareableContent*, CFStringRef)> handler);
// The listed windows (+0, living as long as the content).
std::size_t SCShareableContent_windowCount(SCShareableContent* content);
SCWindow* SCShareableContent_windowAtIndex(SCShareableContent* content, std::size_t index);
CGWindowID SCWindow_windowID(SCWindow* window);
CGRect SCWindow_frame(SCWindow* window);

// A filter showing one window wherever it is (+1).
SCContentFilter* SCContentFilter_initWithDesktopIndependentWindow(SCWindow* window);

// A configuration with default settings (+1).
SCStreamConfiguration* SCStreamConfiguration_new();
void SCStreamConfiguration_setWidth(SCStreamConfiguration* configuration, std::size_t width);
void SCStreamConfiguration_setHeight(SCStreamConfiguration* configuration, std::size_t height);
void SCStreamConfiguration_setMinimumFrameInterval(SCStreamConfiguration* configuration, CMTime interval);
void SCStreamConfiguration_setQueueDepth(SCStreamConfiguration* configuration, std::int64_t depth);
void SCStreamConfiguration_setShowsCursor(SCStreamConfiguration* configuration, BOOL shows);
void SCStreamConfiguration_setIgnoreShadowsSingleWindow(SCStreamConfiguration* configuration, BOOL ignore);

// A stream (+1) over the filter with a copy of the configuration's settings.
SCStream* SCStream_initWithFilter_configuration_delegate(SCContentFilter* filter,
                                                         SCStreamConfiguration* configuration, id delegate);
// Adds an output (retained by the stream) whose `stream:didOutputSampleBuffer:ofType:` gets
// the frames on `queue`; NO with `error` set (+0) when the stream refuses it.
BOOL SCStream_addStreamOutput_type_sampleHandlerQueue_error(SCStream* stream, id output, SCStreamOutputType type,
                                                             dispatch_queue_t queue, CFStringRef* error);
// The handler (which may be empty) runs on the main queue.
void SCStream_startCaptureWithCompletionHandler(SCStream* stream, std::function<void(CFStringRef)> handler);
void SCStream_stopCaptureWithCompletionHandler(SCStream* stream, std::function<void(CFStringRef)> handler);

// A frame's pixel buffer and its surface (+0, living as long as the sample buffer), or null.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample);
IOSurfaceRef CVPixelBufferGetIOSurface(CVPixelBufferRef pixels);

}  // namespace sys
