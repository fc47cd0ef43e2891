// The daemon's end of the client channel: the service registration, the request reader
// thread that turns each client message into an Event for the main loop, and the reply path.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "src/codec/decoder_thread.h"
#include "src/platform/event_sender.h"
#include "src/util/log_throttle.h"
#include "sys/ipc.h"

namespace lumvik {

// Checks the name in and, as no pre-made port is handed out, registers it.
std::expected<sys::ipc::Service, sys::ipc::Error> register_service_port(std::string_view name);

// Handles one received message (decode, post, hand the reply right over). The reader's loop
// calls it for every message; a payload that does not decode is written to
// `reading_failures`.
void handle_request(sys::ipc::Message message, const sys::ipc::PortSender& ports, const EventSender& events,
                    util::LogThrottle& reading_failures);

// The reader thread over a registered service. Dropping it closes the service (no further
// request is read) and joins the thread.
class RequestReader {
 public:
  static std::expected<RequestReader, std::string> start(sys::ipc::Service service, EventSender events);
  RequestReader(RequestReader&&) noexcept = default;
  RequestReader& operator=(RequestReader&&) noexcept = default;
  ~RequestReader();

 private:
  RequestReader(std::shared_ptr<sys::ipc::Service> service, codec::DecoderThread thread)
      : service_(std::move(service)), thread_(std::move(thread)) {}
  std::shared_ptr<sys::ipc::Service> service_;
  codec::DecoderThread thread_;
};

}  // namespace lumvik
