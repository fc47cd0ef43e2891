#include "src/codec/wire.h"

#include "src/codec/decode.h"
#include "src/codec/encode.h"

namespace lumvik::codec {

void write_request(Writer& w, const Request& request) { encode_value(w, request); }
bool read_request(Reader& r, Request& request) { return decode_value(r, request); }

}  // namespace lumvik::codec
