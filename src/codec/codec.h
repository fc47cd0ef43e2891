// The client-daemon message codec: one MessagePack value per message.
//
//   auto bytes = codec::encode_request(request);       // client
//   auto request = codec::decode_request(bytes);       // daemon
//   auto answer = codec::encode_response(response);    // daemon
//   auto response = codec::decode_response(answer);    // client
//   auto event = codec::encode_state_event(e);         // daemon, one per subscriber message
//   auto e = codec::decode_state_event(event);         // client
//
// A failed decode carries a description for the log; the channel reports every failure only
// as kDecodeFailureText. Encoding fails only when memory cannot be had.
#pragma once

#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/codec/decode.h"
#include "src/codec/encode.h"
#include "src/codec/instances.h"
#include "src/codec/reader.h"
#include "src/codec/wire.h"
#include "src/codec/writer.h"
#include "src/types/messages.h"

namespace lumvik::codec {

inline constexpr std::string_view kDecodeFailureText = "the message did not decode as the expected type";
inline constexpr std::string_view kEncodeFailureText = "the value could not be encoded";

using Bytes = std::vector<std::uint8_t>;

struct EncodeError {
  std::string description;
  bool operator==(const EncodeError&) const = default;
};

std::expected<Bytes, EncodeError> encode_request(const Request& request);
std::expected<Request, DecodeError> decode_request(std::span<const std::uint8_t> message);

std::expected<Bytes, EncodeError> encode_response(const Response& response);
std::expected<Response, DecodeError> decode_response(std::span<const std::uint8_t> message);

std::expected<Bytes, EncodeError> encode_state_event(const StateEvent& event);
std::expected<StateEvent, DecodeError> decode_state_event(std::span<const std::uint8_t> message);

namespace detail {

// Runs `write(writer, value)` into fresh bytes; an allocation or a length beyond what
// MessagePack can hold becomes an EncodeError.
template <class T, class Write>
std::expected<Bytes, EncodeError> encode_with(const T& value, RecordForm form, Write write) {
  try {
    Bytes out;
    Writer w(out, form);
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

// Runs `read(reader, value)` over the message; the reader's failure becomes the DecodeError.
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

}  // namespace detail

// Any described value, for messages and records without an entry point of their own.
template <class T>
std::expected<Bytes, EncodeError> encode_message(const T& value, RecordForm form = RecordForm::Map) {
  return detail::encode_with(value, form, [](Writer& w, const T& v) { encode_value(w, v); });
}

template <class T>
std::expected<T, DecodeError> decode_message(std::span<const std::uint8_t> message, ReaderOptions options = {}) {
  return detail::decode_with<T>(message, options, [](Reader& r, T& v) { return decode_value(r, v); });
}

}  // namespace lumvik::codec
