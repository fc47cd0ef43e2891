/*
 * Builds errors whose text has to be formatted and turns error kinds into names and messages. The
 * factories go through the short ones in the header, so kind and payload are set by one private
 * constructor. Each switch lists its kinds without a default and is followed by a return that
 * covers a value outside the enumerators.
 */
#include "src/errors.h"

#include "log/log.h"

namespace lumvik {
namespace {
constexpr std::string_view kLog = "lumvik::errors";
}

Error Error::invalid_window(std::string_view explanation) {
  // The explanation is passed as an argument, not as the format, so braces in it are logged as
  // they stand.
  logging::debug(kLog, "{}", explanation);
  return invalid_window();
}

// The kind is Generic, so the code survives only in the text: "a::b" with -50 gives "a::b: MacOS
// Error Code: -50".
Error Error::macos(std::string_view path, std::int64_t code) {
  return generic(fmt::format("{}: MacOS Error Code: {}", path, code));
}

Error Error::null_passed(std::string_view path) { return invalid_input(fmt::format("{}: nullptr passed.", path)); }

std::string_view Error::variant_name() const {
  switch (kind_) {
    case Kind::InvalidWindow: return "InvalidWindow";
    case Kind::InvalidConfig: return "InvalidConfig";
    case Kind::ConfigurationWatcher: return "ConfigurationWatcher";
    case Kind::NotFound: return "NotFound";
    case Kind::PermissionDenied: return "PermissionDenied";
    case Kind::InvalidInput: return "InvalidInput";
    case Kind::IO: return "IO";
    case Kind::Generic: return "Generic";
  }
  return "Generic";
}

std::string Error::to_string() const {
  switch (kind_) {
    // The payload is left out because invalid_window leaves it empty.
    case Kind::InvalidWindow: return "Invalid window";
    case Kind::InvalidConfig: return "Invalid configuration: " + payload_;
    case Kind::ConfigurationWatcher: return "Watching config file: " + payload_;
    case Kind::NotFound: return "Not found: " + payload_;
    case Kind::PermissionDenied: return "Permission denied: " + payload_;
    case Kind::InvalidInput: return "Invalid input: " + payload_;
    case Kind::IO: return "IO error: " + payload_;
    case Kind::Generic: return "Generic error: " + payload_;
  }
  return payload_;
}

std::string_view BridgeError::kind_name(Kind kind) {
  switch (kind) {
    case Kind::NoGuiSession: return "no_gui_session";
    case Kind::SessionLocked: return "session_locked";
    case Kind::Unsupported: return "unsupported";
    case Kind::QueryFailed: return "query_failed";
    case Kind::OperationFailed: return "operation_failed";
  }
  return "operation_failed";
}

std::string BridgeError::to_string() const {
  return fmt::format("{}: {} (may_have_applied={})", kind_name(kind), message, may_have_applied);
}

std::string app_reference(std::int32_t pid) { return fmt::format("app (pid {})", pid); }

}  // namespace lumvik
