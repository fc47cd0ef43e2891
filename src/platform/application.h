// The main thread's side of the platform layer: the record that owns every operating-system
// source of the daemon, the application start and the one place where the main thread
// waits (one run-loop pass per frame).
#pragma once

#include <cstdint>
#include <memory>

#include "src/errors.h"
#include "src/platform/event_sender.h"
#include "src/platform/frame_pacer.h"
#include "src/platform/workspace_observer.h"
#include "src/util/retained.h"
#include "sys/objc.h"

namespace lumvik {

// The sources are defined by their own modules (the event sources); the record only owns them.
class ProcessHandler;
class InputHandler;
class MissionControlHandler;
class DisplayHandler;
class NotifyHandler;

// One owned source of a type defined elsewhere; dropping it unregisters the source.
template <class T>
class SourceSlot {
 public:
  SourceSlot() = default;
  explicit SourceSlot(std::unique_ptr<T> source)
      : source_(source.release(), Deleter{[](void* p) { delete static_cast<T*>(p); }}) {}
  T* get() const { return source_.get(); }
  T* operator->() const { return source_.get(); }
  explicit operator bool() const { return static_cast<bool>(source_); }
  void reset() { source_.reset(); }

 private:
  struct Deleter {
    void (*destroy)(void*) = nullptr;
    void operator()(T* p) const { destroy(p); }
  };
  std::unique_ptr<T, Deleter> source_;
};

// Main-thread resource owning every operating-system source. Built by start_application,
// filled by the app assembly; its fields are dropped in declaration order.
struct PlatformHandles {
  util::Retained<sys::id> app;  // the shared application
  EventSender events;           // the first handle; clones go to the sources
  SourceSlot<ProcessHandler> process_handler;
  SourceSlot<InputHandler> input_handler;
  WorkspaceObserver observer;
  SourceSlot<MissionControlHandler> mission_control;
  SourceSlot<DisplayHandler> display_handler;
  SourceSlot<NotifyHandler> window_server_handler;
  std::unique_ptr<FramePacer> pacer;

  PlatformHandles(util::Retained<sys::id> app, EventSender events, WorkspaceObserver observer,
                  std::unique_ptr<FramePacer> pacer);
  PlatformHandles(PlatformHandles&&) noexcept = default;
  PlatformHandles& operator=(PlatformHandles&&) = delete;
  ~PlatformHandles();
};

// Makes the process an accessory application, hands the application to the sender's waker
// (from now on sends post wake-up events) and builds the record with its handler slots
// empty. Main thread only: elsewhere it fails with InvalidInput.
Result<PlatformHandles> start_application(EventSender events);

// One pass of the main run loop: clears the waker's pending flag, then either waits for the
// next refresh of `display_id` (while `want_display_link`, macOS 14 and later) or waits up
// to `wait_seconds` for an event, and dispatches the queued application events; wake-up
// events are swallowed. The platform callbacks run inside. Main thread only.
void pump_run_loop(PlatformHandles& handles, bool want_display_link, std::uint32_t display_id, double wait_seconds);

}  // namespace lumvik
