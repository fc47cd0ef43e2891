/*
 * Binds each message type to its write and read functions and hands them to the shared helpers,
 * which turn failures into error values. Requests are read under their own reader options, while
 * responses and state events share another set.
 */
#include "src/codec/codec.h"

namespace lumvik::codec {
namespace {

using detail::decode_with;

// Fixes the record form to Map in one place, so the three encoders in this namespace cannot drift
// apart.
template <class T, class Write>
std::expected<Bytes, EncodeError> encode_with(const T& value, Write write) {
  return detail::encode_with(value, RecordForm::Map, write);
}

}  // namespace

std::expected<Bytes, EncodeError> encode_request(const Request& request) { return encode_with(request, write_request); }

std::expected<Request, DecodeError> decode_request(std::span<const std::uint8_t> message) {
  return decode_with<Request>(message, kRequestReaderOptions, read_request);
}

std::expected<Bytes, EncodeError> encode_response(const Response& response) {
  return encode_with(response, write_response);
}

std::expected<Response, DecodeError> decode_response(std::span<const std::uint8_t> message) {
  return decode_with<Response>(message, kAnswerReaderOptions, read_response);
}

std::expected<Bytes, EncodeError> encode_state_event(const StateEvent& event) {
  return encode_with(event, write_state_event);
}

std::expected<StateEvent, DecodeError> decode_state_event(std::span<const std::uint8_t> message) {
  return decode_with<StateEvent>(message, kAnswerReaderOptions, read_state_event);
}

}  // namespace lumvik::codec
