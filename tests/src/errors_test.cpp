/*
 * Pins the exact wording of the error types: each case builds a value and compares its text with a
 * literal, so changing a message means changing the literal here too. One test also captures the
 * log, because part of what it checks never reaches the error's text.
 */
#include "src/errors.h"

#include <gtest/gtest.h>

#include "log/log.h"

namespace {
namespace errors_test {

using lumvik::BridgeError;
using lumvik::Error;

TEST(Error, TextsByVariant) {
  struct Case {
    Error error;
    const char* text;
    const char* name;
  };
  // The last two factories have no variant of their own: `macos` gives Generic and `null_passed`
  // gives InvalidInput, both putting the given location before the detail. An empty detail keeps
  // the prefix and its trailing space, and a newline passes through unescaped.
  const Case cases[] = {
      {Error::invalid_window(), "Invalid window", "InvalidWindow"},
      {Error::invalid_config("no configuration file to watch"), "Invalid configuration: no configuration file to watch",
       "InvalidConfig"},
      {Error::configuration_watcher("x"), "Watching config file: x", "ConfigurationWatcher"},
      {Error::not_found("y"), "Not found: y", "NotFound"},
      {Error::permission_denied("z"), "Permission denied: z", "PermissionDenied"},
      {Error::invalid_input("a\nb"), "Invalid input: a\nb", "InvalidInput"},
      {Error::io(""), "IO error: ", "IO"},
      {Error::generic("g"), "Generic error: g", "Generic"},
      {Error::macos("lumvik::manager::windows::WindowOS::reposition", -25200),
       "Generic error: lumvik::manager::windows::WindowOS::reposition: MacOS Error Code: -25200", "Generic"},
      {Error::null_passed("lumvik::util::AXUIWrapper::from_ptr"),
       "Invalid input: lumvik::util::AXUIWrapper::from_ptr: nullptr passed.", "InvalidInput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // The fmt formatter must agree with `to_string()`.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(c.error.variant_name(), c.name);
  }
}

TEST(Error, InvalidWindowExplanationGoesToDebugLogOnly) {
  // Must exist before the error is built, to record what that call logs.
  logging::Capture capture;
  auto error = Error::invalid_window("could not find a window at (1, 2)");
  EXPECT_EQ(error.kind(), Error::Kind::InvalidWindow);
  EXPECT_EQ(error.to_string(), "Invalid window");
  auto lines = capture.records(logging::Level::debug, "lumvik::errors");
  // Stops the test before `lines[0]` is read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "could not find a window at (1, 2)");
}

TEST(BridgeError, Text) {
  BridgeError e{BridgeError::Kind::OperationFailed, "x", true};
  EXPECT_EQ(e.to_string(), "operation_failed: x (may_have_applied=true)");
  BridgeError f{BridgeError::Kind::NoGuiSession, "none", false};
  EXPECT_EQ(f.to_string(), "no_gui_session: none (may_have_applied=false)");
  EXPECT_EQ(lumvik::app_reference(123), "app (pid 123)");
}

}  // namespace errors_test
}  // namespace
