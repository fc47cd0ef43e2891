// The simulated desktop's control channel: one JSON request, one JSON answer, mapped onto the
// control API (sys/sim/control.h). The channel serves it on the socket or descriptor that
// LUMVIK_SIM_CONTROL names, for tools and tests that drive the built executable from outside.
//
// A request is an object whose "op" names a function of the control API; its other members are
// the function's parameters and the fields of its spec structs, by their names:
//
//   {"op":"add_display","id":2,"bounds":[1920,0,1920,1080],"space_ids":[7]}  {"ok":true,"display":2,"spaces":[7]}
//   {"op":"switch_space","display":1,"space":3}   {"op":"post_input","type":"left_mouse_down","location":[10,20]}
//
// Every answer holds "ok"; a request that cannot be carried out (an unknown op, a missing or
// ill-typed argument, an id that names nothing on the desktop) answers
// {"ok":false,"error":"<what is wrong>"} and changes nothing.
#pragma once

#include <string>
#include <string_view>

namespace sys::sim {

// The answer to one request line, without its line end. Never throws.
std::string answer_control_request(std::string_view line);

}  // namespace sys::sim
