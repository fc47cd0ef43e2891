// The operation table of one operating-system process, before and after it becomes an
// application the window manager can observe. The platform implementation is ProcessOS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/manager/platform_types.h"

namespace lumvik::manager {

class ProcessApi {
 public:
  virtual ~ProcessApi() = default;

  // Reads the activation policy; true when it is regular.
  virtual bool is_observable() = 0;
  virtual std::string name() const = 0;
  virtual std::int32_t pid() const = 0;
  virtual ProcessSerialNumber psn() const = 0;
  virtual std::optional<std::string> bundle_id() const = 0;
  // Finished launching and regular (or assumed observable); otherwise subscribes to the
  // change it waits for.
  virtual bool is_ready() = 0;
  virtual void set_assume_observable(bool assume) = 0;
};

}  // namespace lumvik::manager
