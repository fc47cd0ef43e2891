#include "src/codec/codec.h"

namespace lumvik::codec {
namespace {

template <class T, class Write>
std::expected<Bytes, EncodeError> encode_with(const T& value, Write write) {
  try {
    Bytes out;
    Writer w(out);
    write(w, value);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(EncodeError{"out of memory"});
  } catch (const std::length_error& e) {
    return std::unexpected(EncodeError{e.what()});
  } catch (const std::invalid_argument& e) {
    return std::unexpected(EncodeError{e.what()});
  }
}

template <class T, class Read>
std::expected<T, DecodeError> decode_with(std::span<const std::uint8_t> message, ReaderOptions options, Read read) {
  try {
    Reader r(message, options);
    T value{};
    if (!read(r, value)) return std::unexpected(r.error());
    return value;
  } catch (const std::bad_alloc&) {
    return std::unexpected(DecodeError{DecodeError::Kind::OutOfMemory, "out of memory"});
  }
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
