/*
 * Reports the processes already running, then installs a Carbon handler that reports launches,
 * terminations and front switches. Both routes end in handle_process_event, so a process found at
 * start-up yields the same ApplicationLaunched as one launched later. The handler's user data is
 * the raw address of a heap ProcessContext, owned by the ProcessHandler, which must therefore
 * outlive the installed handler.
 */
#include "src/platform/process.h"

#include <array>

#include <fmt/format.h>

#include "log/log.h"

namespace lumvik {

namespace {

constexpr std::string_view kPlatformProcessTarget = "lumvik::platform::process";
constexpr std::string_view kStartPath = "lumvik::platform::process::ProcessHandler::start::f";

// A kind added here also needs a case in handle_process_event, which otherwise logs it as unknown
// and sends nothing.
constexpr std::array<sys::EventTypeSpec, 3> kApplicationEvents = {{
    {sys::kEventClassApplication, sys::kEventAppLaunched},
    {sys::kEventClassApplication, sys::kEventAppTerminated},
    {sys::kEventClassApplication, sys::kEventAppFrontSwitched},
}};

}  // namespace

Result<std::unique_ptr<ProcessHandler>> ProcessHandler::start(EventSender events, WorkspaceObserver observer) {
  logging::info(kPlatformProcessTarget, "Registering process_handler");
  auto context = std::make_unique<ProcessContext>(ProcessContext{std::move(events), std::move(observer)});
  // kNoProcess is the starting value of the walk. GetNextProcess then overwrites psn with the next
  // process on each call, and its first result other than noErr ends the loop.
  sys::ProcessSerialNumber psn{0, sys::kNoProcess};
  while (sys::GetNextProcess(&psn) == sys::noErr) {
    handle_process_event(*context, ProcessSerialNumber::from_sys(psn), sys::kEventAppLaunched);
  }
  sys::EventHandlerRef handler = nullptr;
  // Carbon keeps context.get() as it is. Moving the unique_ptr into the ProcessHandler below
  // changes the owner, not the address, so the user data remains valid.
  const sys::OSStatus status =
      sys::InstallEventHandler(sys::GetApplicationEventTarget(), &process_event_callback,
                               static_cast<std::uint32_t>(kApplicationEvents.size()), kApplicationEvents.data(),
                               context.get(), &handler);
  // On this path the context is freed on return, so a handler that was nevertheless handed out
  // must be removed first.
  if (status != sys::noErr || handler == nullptr) {
    if (handler != nullptr) sys::RemoveEventHandler(handler);
    return std::unexpected(
        Error::permission_denied(fmt::format("{}: Error registering process event handler.", kStartPath)));
  }
  logging::debug(kPlatformProcessTarget, "Registered process_handler (result = {}): {}", status,
                 fmt::ptr(static_cast<const void*>(handler)));
  return std::make_unique<ProcessHandler>(handler, std::move(context));
}

ProcessHandler::~ProcessHandler() {
  logging::info(kPlatformProcessTarget, "Unregistering process_handler: {}",
                fmt::ptr(static_cast<const void*>(handler_)));
  // Removed before the context is freed, so that no callback can run with a dangling user data
  // pointer.
  sys::RemoveEventHandler(handler_);
  context_.reset();
}

// Builds the Event for `kind` and sends it. A failed send is logged and the Event is lost; nothing
// is retried and the caller is not told.
void handle_process_event(const ProcessContext& context, ProcessSerialNumber psn, std::uint32_t kind) {
  std::optional<Event> event;
  switch (kind) {
    case sys::kEventAppLaunched:
      event = Event{Event::ApplicationLaunched{psn, context.observer}};
      break;
    case sys::kEventAppTerminated:
      event = Event{Event::ApplicationTerminated{psn}};
      break;
    case sys::kEventAppFrontSwitched:
      event = Event{Event::ApplicationFrontSwitched{psn}};
      break;
    default:
      logging::error(kPlatformProcessTarget, "Unknown process event: {}", kind);
      return;
  }
  if (auto sent = context.events.send(std::move(*event)); !sent) {
    logging::error(kPlatformProcessTarget, "error sending event: {}", sent.error());
  }
}

sys::OSStatus process_event_callback(sys::EventHandlerCallRef, sys::EventRef event, void* context) {
  if (context == nullptr) {
    logging::error(kPlatformProcessTarget, "Zero passed to Process Handler.");
    return sys::noErr;
  }
  sys::ProcessSerialNumber psn{0, 0};
  // Without a serial number there is no process to name, so the event is passed over silently.
  if (sys::GetEventParameter(event, sys::kEventParamProcessID, sys::typeProcessSerialNumber, nullptr, sizeof psn,
                             nullptr, &psn) != sys::noErr) {
    return sys::noErr;
  }
  handle_process_event(*static_cast<const ProcessContext*>(context), ProcessSerialNumber::from_sys(psn),
                       sys::GetEventKind(event));
  return sys::noErr;
}

}  // namespace lumvik
