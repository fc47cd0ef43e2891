#include "src/manager/resolver.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "log/log.h"
#include "src/manager/windows.h"
#include "sys/threads.h"

namespace lumvik::manager {

namespace {
constexpr std::string_view kTarget = "lumvik::manager::app";
}

struct ResolverChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<ResolverRequest> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
};

// Shared by every copy of one sender; its end closes the channel.
struct ResolverSender::Handle {
  explicit Handle(std::shared_ptr<ResolverChannelState> s) : state(std::move(s)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    std::lock_guard lock(state->mutex);
    state->senders_gone = true;
    state->changed.notify_all();
  }
  std::shared_ptr<ResolverChannelState> state;
};

std::string_view kind_name(AxNotificationKind kind) {
  switch (kind) {
    case AxNotificationKind::Focused:
      return "Focused";
    case AxNotificationKind::Moved:
      return "Moved";
    case AxNotificationKind::Resized:
      return "Resized";
    case AxNotificationKind::MenuOpened:
      return "MenuOpened";
    case AxNotificationKind::MenuClosed:
      return "MenuClosed";
  }
  return "Focused";
}

Event resolved_event(AxNotificationKind kind, WindowId window) {
  switch (kind) {
    case AxNotificationKind::Focused:
      return Event{Event::WindowFocused{window}};
    case AxNotificationKind::Moved:
      return Event{Event::WindowMoved{window}};
    case AxNotificationKind::Resized:
      return Event{Event::WindowResized{window}};
    case AxNotificationKind::MenuOpened:
      return Event{Event::MenuOpened{window}};
    case AxNotificationKind::MenuClosed:
      return Event{Event::MenuClosed{window}};
  }
  return Event{Event::WindowFocused{window}};
}

bool ResolverSender::send(ResolverRequest request) const {
  auto& state = *handle_->state;
  std::lock_guard lock(state.mutex);
  if (state.receiver_gone) return false;
  state.queue.push_back(std::move(request));
  state.changed.notify_all();
  return true;
}

ResolverReceiver::~ResolverReceiver() {
  if (!state_) return;
  std::deque<ResolverRequest> dropped;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  dropped.swap(state_->queue);
}

std::optional<ResolverRequest> ResolverReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders_gone; });
  if (state_->queue.empty()) return std::nullopt;
  ResolverRequest request = std::move(state_->queue.front());
  state_->queue.pop_front();
  return request;
}

std::pair<ResolverSender, ResolverReceiver> resolver_channel() {
  auto state = std::make_shared<ResolverChannelState>();
  return {ResolverSender(std::make_shared<ResolverSender::Handle>(state)), ResolverReceiver(state)};
}

void ax_window_resolver(ResolverReceiver receiver, EventSink events) {
  while (auto request = receiver.receive()) {
    const auto id = ax_window_id(request->element);
    if (id) {
      // A closed main loop costs nothing: the resolver keeps draining its own channel.
      (void)events(resolved_event(request->kind, *id));
    } else {
      logging::debug(kTarget, "naming window for {}: {}", kind_name(request->kind), id.error());
    }
  }
}

Result<void> start_ax_window_resolver(ResolverReceiver receiver, EventSink events) {
  auto shared = std::make_shared<ResolverReceiver>(std::move(receiver));
  auto thread = sys::spawn_thread("ax-window-resolver", [shared, events = std::move(events)]() mutable {
    ax_window_resolver(std::move(*shared), std::move(events));
  });
  if (!thread) {
    logging::error(kTarget, "unable to start ax-window-resolver: {}", thread.error().message());
    return std::unexpected(Error::generic("spawning the AX window resolver should succeed"));
  }
  thread->detach();
  return {};
}

}  // namespace lumvik::manager
