// The parts of a scenario read from TOML tables, checked as a scenario file is: for the
// scenario files and for the control channel's requests that describe a display, an
// application or a window.
#pragma once

#include <stdexcept>
#include <string>

#include <toml++/toml.h>

#include "sys/sim/control.h"

namespace sys::sim {

// A part that cannot be read; the text names where and the key at fault.
class SpecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

DisplaySpec display_spec_of(const toml::table& table, const std::string& where);
AppSpec app_spec_of(const toml::table& table, const std::string& where);
WindowSpec window_spec_of(const toml::table& table, const std::string& where);

}  // namespace sys::sim
