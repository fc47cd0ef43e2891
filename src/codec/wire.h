// The message readers and writers over the shared MessagePack core. This header and its
// source stay free of <expected> so that the fuzz targets build with clang; the entry points
// for the rest of the program are in src/codec/codec.h.
#pragma once

#include "src/codec/reader.h"
#include "src/codec/writer.h"
#include "src/types/messages.h"

namespace lumvik::codec {

void write_request(Writer& w, const Request& request);
[[nodiscard]] bool read_request(Reader& r, Request& request);

void write_response(Writer& w, const Response& response);
[[nodiscard]] bool read_response(Reader& r, Response& response);

void write_state_event(Writer& w, const StateEvent& event);
[[nodiscard]] bool read_state_event(Reader& r, StateEvent& event);

// Options of the daemon's request reader: not human-readable; a byte of a bin fills only a
// required integer or float field.
inline constexpr ReaderOptions kRequestReaderOptions{};
// Options of the client's answer and event readers: a byte of a bin also fills an optional
// integer or float field.
inline constexpr ReaderOptions kAnswerReaderOptions{.human_readable = false, .bytes_fill_optionals = true};

}  // namespace lumvik::codec
