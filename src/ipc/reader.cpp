/*
 * Receives client messages, decodes them and posts them as events, and carries answers back to the
 * clients. The reading thread does not wait for answers: a request that needs one takes its reply
 * right along inside the event, and the continuation encodes and sends the answer later. A carried
 * port either moves into a subscriber or is released when the message has been handled. Closing
 * the shared service is what ends the thread.
 */
#include "src/ipc/reader.h"

#include <fmt/format.h>

#include "log/log.h"
#include "src/codec/codec.h"
#include "src/ecs/client_handles.h"
#include "src/ecs/events.h"
#include "src/util/log_throttle.h"

namespace lumvik {
namespace {

constexpr std::string_view kReaderLog = "lumvik::reader";

// A failed send is only logged; the event is lost and the client is not told.
void send_event(const EventSender& events, Event event) {
  if (auto sent = events.send(std::move(event)); !sent) logging::error(kReaderLog, "sending event: {}", sent.error());
}

// The continuation of one answer: encodes it and sends it on the request's reply right.
ReplySender reply_channel(sys::ipc::ReplyRight reply, std::string_view label) {
  // The lambda's captures are const, but through the shared pointer it can still empty the
  // optional. `label` is kept as a view until the answer has been sent, so it must outlive this
  // call; the callers here pass string literals.
  auto right = std::make_shared<std::optional<sys::ipc::ReplyRight>>(std::move(reply));
  return make_reply_channel([right, label](std::optional<Response> answer) {
    if (!answer) {
      logging::error(kReaderLog, "waiting for {} response: receiving from an empty and closed channel", label);
      // Dropping the right closes the connection, so the client is not left waiting for an answer
      // that will not come.
      right->reset();
      return;
    }
    auto bytes = codec::encode_response(*answer);
    if (!bytes) {
      right->reset();
      logging::warn(kReaderLog, "answering {}: {}", label, codec::kEncodeFailureText);
      return;
    }
    // The right is moved out and its slot emptied before sending, as send is called on an rvalue
    // and uses the right up.
    auto taken = std::move(**right);
    right->reset();
    std::move(taken).send(std::move(*bytes), [label](std::expected<void, sys::ipc::Error> outcome) {
      if (!outcome) logging::warn(kReaderLog, "answering {}: {}", label, outcome.error().text());
    });
  });
}

// Posts a request that expects an answer; `make` builds its event around the reply sender.
template <class Make>
void post_answered(sys::ipc::Message& message, std::string_view label, const EventSender& events, Make make) {
  if (!message.reply) {
    logging::warn(kReaderLog, "{} arrived without a reply channel", label);
    return;
  }
  auto sender = reply_channel(std::move(*message.reply), label);
  // A moved-from optional still counts as filled; the reset makes the message hold no reply right
  // any more.
  message.reply.reset();
  if (auto sent = events.send(make(std::move(sender))); !sent) {
    logging::error(kReaderLog, "sending {}: {}", label, sent.error());
  }
}

}  // namespace

std::expected<sys::ipc::Service, sys::ipc::Error> register_service_port(std::string_view name) {
  auto checked_in = sys::ipc::check_in(name);
  // Only an unknown name leads to registration. Success and every other failure of the check-in
  // are returned as they are.
  if (checked_in || checked_in.error().kind != sys::ipc::Failure::unknown_name) return checked_in;
  return sys::ipc::register_service(name);
}

void handle_request(sys::ipc::Message message, const sys::ipc::PortSender& ports, const EventSender& events,
                    util::LogThrottle& reading_failures) {
  auto request = codec::decode_request(message.payload);
  // Nothing below may read the payload: it is emptied as soon as decoding is over, whether that
  // worked or not.
  message.payload = {};
  // Whatever is not taken below is released when the message goes: the reply right closes
  // its connection, the carried port is released here.
  struct PortGuard {
    const sys::ipc::PortSender& ports;
    std::optional<sys::ipc::EventPortName> port;
    ~PortGuard() {
      if (port) ports.release_event_port(*port);
    }
  } port_guard{ports, message.port};
  if (!request) {
    reading_failures.write(fmt::format("reading request: {}", codec::kDecodeFailureText), sys::UptimeClock::now());
    return;
  }
  std::visit(
      [&]<class R>(R& r) {
        if constexpr (std::is_same_v<R, Request::Command>) {
          send_event(events, Event{Event::Command{std::move(r.command)}});
        } else if constexpr (std::is_same_v<R, Request::WindowSetApply>) {
          send_event(events, Event{Event::Command{Command{Command::Layout{std::move(r.ops)}}}});
        } else if constexpr (std::is_same_v<R, Request::Subscribe>) {
          if (!port_guard.port) {
            logging::warn(kReaderLog, "subscribe request carried no event channel");
            return;
          }
          // Taking the port out of the guard hands over the duty to release it. Otherwise the
          // guard would release it at the end of this call while the subscriber still used it. The
          // release function holds a copy of `ports` because the subscriber outlives the
          // reference.
          const auto port = *std::exchange(port_guard.port, std::nullopt);
          SubscriberPort subscriber(SendRight{port},
                                    [ports](SendRight right) { ports.release_event_port(right.name); });
          send_event(events, Event{Event::StateSubscribe{std::move(subscriber)}});
        } else if constexpr (std::is_same_v<R, Request::Query>) {
          post_answered(message, "state query", events, [&](ReplySender s) {
            return Event{Event::StateQuery{r.target, std::move(s)}};
          });
        } else if constexpr (std::is_same_v<R, Request::WindowSet>) {
          post_answered(message, "window set query", events,
                        [&](ReplySender s) { return Event{Event::WindowSetQuery{std::move(s)}}; });
        } else if constexpr (std::is_same_v<R, Request::Apply>) {
          post_answered(message, "layout batch", events,
                        [&](ReplySender s) { return Event{Event::Apply{std::move(r.ops), std::move(s)}}; });
        } else {
          // A request kind added without a branch above stops the build here instead of being
          // dropped at run time.
          static_assert(std::is_same_v<R, Request::ScriptState>);
          post_answered(message, "script state request", events, [&](ReplySender s) {
            return Event{Event::ScriptState{std::move(r.request), std::move(s)}};
          });
        }
      },
      request->value);
}

std::expected<RequestReader, std::string> RequestReader::start(sys::ipc::Service service, EventSender events) {
  // The thread and the reader share the service, so the destructor can close it while the thread
  // is still receiving from it.
  auto shared = std::make_shared<sys::ipc::Service>(std::move(service));
  try {
    codec::DecoderThread thread([shared, events = std::move(events)] {
      const auto ports = shared->ports();
      // A client that sends garbage in a loop makes one such line a second, and a count.
      util::LogThrottle reading_failures(logging::Level::warn, kReaderLog, "reading request:");
      while (true) {
        auto message = shared->receive(reading_failures.due());
        // Runs after each receive, with or without a message, so a due count is written even when
        // no client sends anything.
        reading_failures.flush(sys::UptimeClock::now());
        if (!message) {
          // Looked at before the error is logged: once the service is closed, a failed receive is
          // the signal to end, not a reading failure.
          if (shared->closed()) return;
          if (message.error().kind == sys::ipc::Failure::not_ready) continue;  // the count was due
          reading_failures.write(fmt::format("reading request: {}", message.error().text()), sys::UptimeClock::now());
          continue;
        }
        handle_request(std::move(*message), ports, events, reading_failures);
      }
    });
    return RequestReader(std::move(shared), std::move(thread));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

RequestReader::~RequestReader() {
  // The close has to come before the join, since the loop only returns once the service is closed.
  // Both checks let a moved-from reader, which holds no service, be destroyed.
  if (service_) service_->close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace lumvik
