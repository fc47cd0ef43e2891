/*
 * Starts the shared application on the main thread, gathers the event sources in one record that
 * tears them down in a fixed order, and runs the main loop one pass per call. Start-up publishes
 * the application to the waker, after which senders may post wake-up events. Each pass clears the
 * waker's pending flag, waits once, and then drains the queue without waiting.
 */
#include "src/platform/application.h"

#include "src/platform/mission_control.h"
#include "src/platform/workspace.h"
#include "src/util/macos_version.h"
#include "sys/appkit.h"
#include "sys/threads.h"

namespace lumvik {

PlatformHandles::PlatformHandles(util::Retained<sys::id> app_object, EventSender sender, WorkspaceObserver workspace,
                                 std::unique_ptr<FramePacer> frame_pacer)
    : app(std::move(app_object)),
      events(std::move(sender)),
      observer(std::move(workspace)),
      pacer(std::move(frame_pacer)) {}

// Left alone, the members would be destroyed in reverse order, so the body empties them by hand.
// `events` is not among them and outlives the sources.
PlatformHandles::~PlatformHandles() {
  // In field order: each source logs and unregisters itself as it goes.
  app = {};
  process_handler.reset();
  input_handler.reset();
  observer = WorkspaceObserver();
  mission_control.reset();
  display_handler.reset();
  window_server_handler.reset();
  pacer.reset();
}

Result<PlatformHandles> start_application(EventSender events) {
  if (!sys::is_main_thread()) return std::unexpected(Error::invalid_input("start_application: not on the main thread"));
  sys::NSApplication* app = sys::NSApplication_sharedApplication();
  sys::NSApplication_setActivationPolicy(app, sys::NSApplicationActivationPolicyAccessory);
  sys::NSApplication_finishLaunching(app);
  sys::NSApplicationLoad();
  sys::NSApplication* unset = nullptr;
  // Stores only while the pointer is still null, so a second start changes nothing. The release
  // side pairs with the acquire load in EventSender::send.
  events.waker().app.compare_exchange_strong(unset, app, std::memory_order_acq_rel);
  WorkspaceObserver observer = create_workspace_observer(events);
  auto pacer = std::make_unique<FramePacer>(make_display_link_target(), util::macos_major_version());
  // The Mission Control handler lives in its own allocation: its address is the reference
  // value of the Dock's notifications, and the record moves before they arrive.
  auto mission_control = std::make_unique<MissionControlHandler>(events);
  // `events` is moved away here, so whatever is built from it has to come earlier.
  PlatformHandles handles(util::Retained<sys::id>::retain(app), std::move(events), std::move(observer),
                          std::move(pacer));
  handles.mission_control = SourceSlot<MissionControlHandler>(std::move(mission_control));
  return handles;
}

void pump_run_loop(PlatformHandles& handles, bool want_display_link, std::uint32_t display_id, double wait_seconds) {
  // Cleared before the queue is read: a send during this pass then posts a new wake-up. Cleared at
  // the end, it could erase that send's mark.
  handles.events.waker().pending.store(false, std::memory_order_release);
  sys::objc::AutoreleasePool pool;
  const bool waited = handles.pacer->wait_for_refresh(want_display_link, display_id);
  // When the pacer has already waited, a date in the past makes the drain take only what is
  // queued.
  sys::NSDate* until = waited ? sys::NSDate_distantPast() : sys::NSDate_dateWithTimeIntervalSinceNow(wait_seconds);
  sys::NSApplication* app = handles.app.get();
  bool dispatched = false;
  while (sys::NSEvent* event = sys::NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(
             app, sys::NSEventMaskAny, until, sys::NSDefaultRunLoopMode, sys::YES)) {
    until = sys::NSDate_distantPast();  // only the first call may wait
    if (sys::NSEvent_type(event) == sys::NSEventTypeApplicationDefined &&
        sys::NSEvent_subtype(event) == kWakeUpSubtype) {
      continue;
    }
    sys::NSApplication_sendEvent(app, event);
    dispatched = true;
  }
  // Events are sent by hand here, so the window update that normally follows them is too. A pass
  // with only wake-ups skips it.
  if (dispatched) sys::NSApplication_updateWindows(app);
}

}  // namespace lumvik
