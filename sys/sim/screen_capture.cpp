// ScreenCaptureKit over the simulated desktop: listings answered on a thread of their own,
// streams that record their settings, and frames handed to their outputs on the main queue.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/clock.h"
#include "sys/screen_capture.h"
#include "sys/sim/screen_capture_control.h"
#include "sys/test_reset.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Models screen capture over the shared model. A listing turns live windows into window objects, a
// filter takes one window's id, and a stream is built from copies of a configuration and a filter.
// The stream then joins a list that frame delivery searches by window. Listings answer on their
// own thread, while start, stop and frames are queued as deliveries in the model. Each frame is a
// sample that owns a pixel buffer, which owns a surface, and the window id travels down that chain
// so a surface can be traced back. The stream list and the stream records are touched under the
// model's lock.
struct WindowObject final : Object {
  static constexpr Kind kKind = Kind::sc_window;
  WindowObject(CGWindowID i, CGRect f) : Object(kKind), id(i), frame(f) {}
  const CGWindowID id;
  const CGRect frame;
};

// A listing's result, which owns its window objects, so pointers from
// SCShareableContent_windowAtIndex last as long as this object does.
struct ContentObject final : Object {
  static constexpr Kind kKind = Kind::sc_content;
  ContentObject() : Object(kKind) {}
  std::vector<Ref> windows;
};

// Keeps the window's id rather than the window object, so the filter stays usable after the
// listing is released.
struct FilterObject final : Object {
  static constexpr Kind kKind = Kind::sc_filter;
  explicit FilterObject(CGWindowID w) : Object(kKind), window(w) {}
  const CGWindowID window;
};

// Settings gathered by the setters below. A stream copies them when it is made, so changing the
// configuration afterwards does not alter an existing stream.
struct ConfigurationObject final : Object {
  static constexpr Kind kKind = Kind::sc_configuration;
  ConfigurationObject() : Object(kKind) {}
  StreamRecord settings;
};

struct StreamObject;

// Streams not yet released, in the order they were made; guarded by the model's mutex.
std::vector<StreamObject*>& streams() {
  // Allocated once and not deleted, so a stream finalized during static destruction still finds a
  // valid list. The pointers do not own the streams; finalize takes them out.
  static auto* list = new std::vector<StreamObject*>();
  return *list;
}

struct StreamObject final : Object {
  static constexpr Kind kKind = Kind::sc_stream;
  explicit StreamObject(StreamRecord r) : Object(kKind), record(r) {}
  // Leaves the list before the memory goes, or deliver_stream_frame would follow a dangling
  // pointer. After a test reset has emptied the list, the erase finds nothing and does no harm.
  void finalize() override {
    with_model([&](Model&) { std::erase(streams(), this); });
  }
  StreamRecord record;
  // Strong references, so an output lives at least as long as the stream it was added to.
  std::vector<Ref> outputs;
  // The last refusal's description, living as long as the stream.
  Ref last_error;
};

struct SurfaceObject final : Object {
  static constexpr Kind kKind = Kind::io_surface;
  explicit SurfaceObject(CGWindowID w) : Object(kKind), window(w) {}
  const CGWindowID window;
};

struct PixelBufferObject final : Object {
  static constexpr Kind kKind = Kind::cv_pixel_buffer;
  // create returns an object with one reference, which adopt takes over without adding another.
  explicit PixelBufferObject(CGWindowID w) : Object(kKind), surface(Ref::adopt(create<SurfaceObject>(w))) {}
  Ref surface;
};

// Owns the whole chain of a frame: the image buffer and surface getters hand out borrowed pointers
// that last while the sample does.
struct SampleObject final : Object {
  static constexpr Kind kKind = Kind::cm_sample_buffer;
  explicit SampleObject(CGWindowID w) : Object(kKind), window(w), pixels(Ref::adopt(create<PixelBufferObject>(w))) {}
  const CGWindowID window;
  Ref pixels;
};

// The comma expression registers the reset while statics are initialized and yields true for the
// variable. Clearing drops the pointers without releasing the streams.
[[maybe_unused]] const bool streams_registered =
    (sys::register_test_reset("sys::sim::screen_capture", [] { with_model([](Model&) { streams().clear(); }); }),
     true);

// Runs f under the model's lock, or not at all when the cast gives null, which is how the setters
// ignore a null configuration.
template <class T, class F>
void with_object(const void* ref, F&& f) {
  auto* o = as<T>(ref);
  if (o != nullptr) with_model([&](Model&) { f(*o); });
}

// The error a fault on the window asks for, as its description (+1), or null.
CFStringRef fault_error(std::string_view call, CGWindowID window) {
  // The fault only decides whether the call fails. The text comes from the call's name, as in
  // "SCStream startCapture failed".
  if (!check_fault(call, {std::nullopt, window, ""})) return nullptr;
  return make_string(fmt::format("{} failed", call));
}

void answer_on_main(std::function<void(CFStringRef)> handler, CFStringRef error) {
  // Takes over the +1 before the handler is tested, so the error is released on the early return
  // too. The delivery's copy of the reference keeps it alive until the handler has run.
  Ref held = error == nullptr ? Ref{} : Ref::adopt(object_of(error));
  if (!handler) return;
  with_model([&](Model& m) {
    m.deliveries.push_back(Delivery{Ref{}, [handler = std::move(handler), held] {
                                      handler(reinterpret_cast<CFStringRef>(const_cast<Object*>(held.get())));
                                    }});
    notify_work(m);
  });
}

// Returns a +1 snapshot in the order of the model's window map, not front to back. Frames are
// copied, so a later move does not show in an existing listing.
SCShareableContent* list_windows() {
  auto* content = create<ContentObject>();
  with_model([&](Model& m) {
    for (const auto& [id, w] : m.windows) {
      if (!w.state.alive) continue;
      content->windows.push_back(Ref::adopt(create<WindowObject>(id, w.state.frame)));
    }
  });
  return ref_of<SCShareableContent*>(content);
}

}  // namespace

// Copies the records under the lock, so the caller can read them while streams change or go away.
std::vector<StreamRecord> live_streams() {
  return with_model([](Model&) {
    std::vector<StreamRecord> out;
    for (const auto* s : streams()) out.push_back(s->record);
    return out;
  });
}

CGWindowID surface_window(IOSurfaceRef surface) {
  const auto* s = as<SurfaceObject>(surface);
  return s == nullptr ? 0 : s->window;
}

// Queues one delivery per output, not per stream, and returns that number: two streams on the
// window with one and two outputs give 3. Nothing is sent before this returns; the messages go out
// when the deliveries run.
std::size_t deliver_stream_frame(CGWindowID window) {
  std::size_t count = 0;
  with_model([&](Model& m) {
    for (auto* s : streams()) {
      if (s->record.window != window) continue;
      for (const Ref& output : s->outputs) {
        // A strong reference, because the caller may release the stream before the delivery runs.
        Ref stream = Ref::share(s);
        m.deliveries.push_back(Delivery{Ref{}, [stream, output, window] {
                                          // Made at delivery time and released once the message
                                          // returns, so an output that needs the frame longer must
                                          // retain it.
                                          Ref sample = Ref::adopt(create<SampleObject>(window));
                                          objc::msg_send<void>(
                                              ref_of<id>(output.get()),
                                              sel_registerName("stream:didOutputSampleBuffer:ofType:"),
                                              ref_of<id>(stream.get()), ref_of<CMSampleBufferRef>(sample.get()),
                                              SCStreamOutputTypeScreen);
                                        }});
        ++count;
      }
    }
    if (count > 0) notify_work(m);
  });
  return count;
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

dispatch_queue_t dispatch_get_main_queue() {
  static const auto queue = [] {
    // The queue is just an identity: an empty object, made once and kept for good, so repeated
    // calls return the same pointer.
    auto* q = create<ContentObject>();
    make_immortal(q);
    return ref_of<dispatch_queue_t>(q);
  }();
  return queue;
}

void SCShareableContent_getShareableContentExcludingDesktopWindows_onScreenWindowsOnly_completionHandler(
    BOOL, BOOL, std::function<void(SCShareableContent*, CFStringRef)> handler) {
  ensure_initialized();
  journal_record("SCShareableContent getShareableContent", "", "queued");
  // The work object exists before the thread starts and is released after the handler returns, so
  // it spans the wait for the thread as well as the answer. The two flags are unnamed and do not
  // narrow the listing.
  auto answer = [handler = std::move(handler), work = std::make_shared<BackgroundWork>()] {
    constexpr std::string_view kCall = "SCShareableContent getShareableContent";
    if (CFStringRef error = fault_error(kCall, 0)) {
      // Holds the error through the handler and releases it afterwards; the handler gets a
      // borrowed pointer, as it does for the content below.
      Ref held = Ref::adopt(object_of(error));
      handler(nullptr, error);
    } else {
      Ref content = Ref::adopt(object_of(list_windows()));
      handler(ref_of<SCShareableContent*>(content.get()), nullptr);
    }
    work->release();
  };
  auto thread = spawn_thread("sck.listing", std::move(answer));
  if (thread) thread->detach();
}

std::size_t SCShareableContent_windowCount(SCShareableContent* content) {
  auto* c = as<ContentObject>(content);
  return c == nullptr ? 0 : c->windows.size();
}
SCWindow* SCShareableContent_windowAtIndex(SCShareableContent* content, std::size_t index) {
  // The result is borrowed from the content. With two windows, index 2 gives null.
  auto* c = as<ContentObject>(content);
  if (c == nullptr || index >= c->windows.size()) return nullptr;
  return ref_of<SCWindow*>(c->windows[index].get());
}
CGWindowID SCWindow_windowID(SCWindow* window) {
  auto* w = as<WindowObject>(window);
  return w == nullptr ? 0 : w->id;
}
CGRect SCWindow_frame(SCWindow* window) {
  auto* w = as<WindowObject>(window);
  return w == nullptr ? CGRect{} : w->frame;
}

SCContentFilter* SCContentFilter_initWithDesktopIndependentWindow(SCWindow* window) {
  // A null window has id 0, so the filter is still made, with window 0.
  return ref_of<SCContentFilter*>(create<FilterObject>(SCWindow_windowID(window)));
}

SCStreamConfiguration* SCStreamConfiguration_new() {
  return ref_of<SCStreamConfiguration*>(create<ConfigurationObject>());
}
void SCStreamConfiguration_setWidth(SCStreamConfiguration* c, std::size_t width) {
  with_object<ConfigurationObject>(c, [&](ConfigurationObject& o) { o.settings.width = width; });
}
void SCStreamConfiguration_setHeight(SCStreamConfiguration* c, std::size_t height) {
  with_object<ConfigurationObject>(c, [&](ConfigurationObject& o) { o.settings.height = height; });
}
void SCStreamConfiguration_setMinimumFrameInterval(SCStreamConfiguration* c, CMTime interval) {
  with_object<ConfigurationObject>(c, [&](ConfigurationObject& o) { o.settings.minimum_frame_interval = interval; });
}
void SCStreamConfiguration_setQueueDepth(SCStreamConfiguration* c, std::int64_t depth) {
  with_object<ConfigurationObject>(c, [&](ConfigurationObject& o) { o.settings.queue_depth = depth; });
}
void SCStreamConfiguration_setShowsCursor(SCStreamConfiguration* c, BOOL shows) {
  with_object<ConfigurationObject>(c, [&](ConfigurationObject& o) { o.settings.shows_cursor = shows; });
}
void SCStreamConfiguration_setIgnoreShadowsSingleWindow(SCStreamConfiguration* c, BOOL ignore) {
  with_object<ConfigurationObject>(c, [&](ConfigurationObject& o) { o.settings.ignore_shadows = ignore; });
}

SCStream* SCStream_initWithFilter_configuration_delegate(SCContentFilter* filter,
                                                         SCStreamConfiguration* configuration, id) {
  StreamRecord record;
  // The settings must be copied before the filter's window is set, because this assignment
  // replaces the whole record, window included. Without a configuration the record keeps its
  // defaults.
  if (auto* c = as<ConfigurationObject>(configuration)) record = with_model([&](Model&) { return c->settings; });
  if (auto* f = as<FilterObject>(filter)) record.window = f->window;
  auto* stream = create<StreamObject>(record);
  with_model([&](Model&) { streams().push_back(stream); });
  return ref_of<SCStream*>(stream);
}

BOOL SCStream_addStreamOutput_type_sampleHandlerQueue_error(SCStream* stream, id output, SCStreamOutputType,
                                                             dispatch_queue_t, CFStringRef* error) {
  auto* s = as<StreamObject>(stream);
  if (s == nullptr) return NO;
  const CGWindowID window = with_model([&](Model&) { return s->record.window; });
  if (CFStringRef failure = fault_error("SCStream addStreamOutput", window)) {
    journal_record("SCStream addStreamOutput", fmt::format("window={}", window), "error");
    // The stream keeps the error's reference, so the pointer given to the caller is borrowed. It
    // lasts until the next refusal replaces it or the stream goes.
    Ref kept = Ref::adopt(object_of(failure));
    with_model([&](Model&) { s->last_error = kept; });
    if (error != nullptr) *error = failure;
    return NO;
  }
  // Retains the output for the stream. The type and queue arguments are unused; frames go through
  // the model's deliveries.
  Ref held = Ref::share(object_of(output));
  with_model([&](Model&) {
    s->outputs.push_back(std::move(held));
    s->record.has_output = true;
  });
  return YES;
}

void SCStream_startCaptureWithCompletionHandler(SCStream* stream, std::function<void(CFStringRef)> handler) {
  auto* s = as<StreamObject>(stream);
  if (s == nullptr) return;
  const CGWindowID window = with_model([&](Model&) { return s->record.window; });
  CFStringRef error = fault_error("SCStream startCapture", window);
  // Must come before answer_on_main, which takes over the error's reference. A refused start
  // leaves started false.
  with_model([&](Model&) { s->record.started = error == nullptr; });
  answer_on_main(std::move(handler), error);
}

void SCStream_stopCaptureWithCompletionHandler(SCStream* stream, std::function<void(CFStringRef)> handler) {
  CGWindowID window = 0;
  // If the stream is null the window stays 0, yet the call is still journaled and the handler
  // still answered.
  with_object<StreamObject>(stream, [&](StreamObject& s) {
    s.record.stopped = true;
    window = s.record.window;
  });
  journal_record("SCStream stopCapture", fmt::format("window={}", window), "");
  answer_on_main(std::move(handler), nullptr);
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample) {
  auto* s = as<SampleObject>(sample);
  if (s == nullptr || check_fault("CMSampleBufferGetImageBuffer", {std::nullopt, s->window, ""})) return nullptr;
  return ref_of<CVImageBufferRef>(s->pixels.get());
}

IOSurfaceRef CVPixelBufferGetIOSurface(CVPixelBufferRef pixels) {
  auto* p = as<PixelBufferObject>(pixels);
  // A pixel buffer does not record its window, so the fault lookup passes none, unlike the one for
  // the sample.
  if (p == nullptr || check_fault("CVPixelBufferGetIOSurface", {std::nullopt, std::nullopt, ""})) return nullptr;
  return ref_of<IOSurfaceRef>(p->surface.get());
}

}  // namespace sys
