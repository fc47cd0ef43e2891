/*
 * Each function hands its message unchanged to encode_value or decode_value, so requests,
 * responses and state events share one codec and differ only by type; a reader's result is
 * returned as it comes.
 */
#include "src/codec/wire.h"

#include "src/codec/instances.h"

namespace lumvik::codec {

void write_request(Writer& w, const Request& request) { encode_value(w, request); }
bool read_request(Reader& r, Request& request) { return decode_value(r, request); }

void write_response(Writer& w, const Response& response) { encode_value(w, response); }
bool read_response(Reader& r, Response& response) { return decode_value(r, response); }

void write_state_event(Writer& w, const StateEvent& event) { encode_value(w, event); }
bool read_state_event(Reader& r, StateEvent& event) { return decode_value(r, event); }

}  // namespace lumvik::codec
