// Processes of the user: those already running at start-up and every launch, termination and
// front switch afterwards, each turned into an Event carrying the process serial number.
#pragma once

#include <cstdint>
#include <memory>

#include "src/errors.h"
#include "src/manager/platform_types.h"
#include "src/platform/event_sender.h"
#include "src/platform/workspace_observer.h"
#include "sys/carbon_events.h"

namespace lumvik {

// What the Carbon handler reads: the sender and the workspace Observer that every
// ApplicationLaunched carries (retained once more per event).
struct ProcessContext {
  EventSender events;
  WorkspaceObserver observer;
};

// The installed Carbon handler of application events; dropping it removes the handler, then
// frees the context (the sender clone and the Observer).
class ProcessHandler {
 public:
  // Reports every running process as launched, in the order GetNextProcess walks them, then
  // installs the handler for launches, terminations and front switches. PermissionDenied
  // "lumvik::platform::process::ProcessHandler::start::f: Error registering process event
  // handler." when the system refuses it.
  static Result<std::unique_ptr<ProcessHandler>> start(EventSender events, WorkspaceObserver observer);

  ProcessHandler(sys::EventHandlerRef handler, std::unique_ptr<ProcessContext> context)
      : handler_(handler), context_(std::move(context)) {}
  ProcessHandler(const ProcessHandler&) = delete;
  ProcessHandler& operator=(const ProcessHandler&) = delete;
  ~ProcessHandler();

 private:
  sys::EventHandlerRef handler_;
  std::unique_ptr<ProcessContext> context_;  // its address is the handler's user data
};

// Kind 5 sends ApplicationLaunched (with the Observer), 6 ApplicationTerminated, 7
// ApplicationFrontSwitched; any other kind is an error in the log.
void handle_process_event(const ProcessContext& context, ProcessSerialNumber psn, std::uint32_t kind);

// The Carbon handler (main thread); always answers noErr.
sys::OSStatus process_event_callback(sys::EventHandlerCallRef next, sys::EventRef event, void* context);

}  // namespace lumvik
