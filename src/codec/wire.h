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

// Options of the request reader: not human-readable, bytes of a bin never fill an optional.
inline constexpr ReaderOptions kRequestReaderOptions{};

}  // namespace lumvik::codec
