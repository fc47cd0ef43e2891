// The program's error type.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace lumvik {

class Error {
 public:
  // The order is the tag (0 to 7).
  enum class Kind : std::uint8_t {
    InvalidWindow,
    InvalidConfig,
    ConfigurationWatcher,
    NotFound,
    PermissionDenied,
    InvalidInput,
    IO,
    Generic,
  };

  static Error invalid_window() { return Error(Kind::InvalidWindow, {}); }
  // Writes `explanation` to the log at DEBUG under "lumvik::errors", drops it and
  // returns InvalidWindow: callers only see the variant.
  static Error invalid_window(std::string_view explanation);
  static Error invalid_config(std::string text) { return Error(Kind::InvalidConfig, std::move(text)); }
  static Error configuration_watcher(std::string text) { return Error(Kind::ConfigurationWatcher, std::move(text)); }
  static Error not_found(std::string text) { return Error(Kind::NotFound, std::move(text)); }
  static Error permission_denied(std::string text) { return Error(Kind::PermissionDenied, std::move(text)); }
  static Error invalid_input(std::string text) { return Error(Kind::InvalidInput, std::move(text)); }
  static Error io(std::string text) { return Error(Kind::IO, std::move(text)); }
  static Error io(const std::error_code& error) { return io(error.message()); }
  static Error generic(std::string text) { return Error(Kind::Generic, std::move(text)); }
  // "{path}: MacOS Error Code: {code}" for an operating-system call that failed.
  static Error macos(std::string_view path, std::int64_t code);
  // InvalidInput "{path}: nullptr passed." for an operating-system call that returned nothing.
  static Error null_passed(std::string_view path);

  Kind kind() const { return kind_; }
  // The payload text; empty for InvalidWindow.
  const std::string& payload() const { return payload_; }
  // "InvalidWindow", "InvalidConfig", ...
  std::string_view variant_name() const;
  // The user-facing text, e.g. "Invalid configuration: no configuration file to watch".
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

template <class T>
using Result = std::expected<T, Error>;

// Failure of a query or a change made through the native-desktop bridge.
struct BridgeError {
  enum class Kind : std::uint8_t { NoGuiSession, SessionLocked, Unsupported, QueryFailed, OperationFailed };

  Kind kind{};
  std::string message;
  bool may_have_applied = false;

  // "no_gui_session", "session_locked", "unsupported", "query_failed", "operation_failed".
  static std::string_view kind_name(Kind kind);
  // "{kind}: {message} (may_have_applied={true|false})"
  std::string to_string() const;

  bool operator==(const BridgeError&) const = default;
};

// How log lines name an application: "app (pid {})".
std::string app_reference(std::int32_t pid);

}  // namespace lumvik

template <>
struct fmt::formatter<lumvik::Error> : fmt::formatter<std::string_view> {
  auto format(const lumvik::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<lumvik::BridgeError> : fmt::formatter<std::string_view> {
  auto format(const lumvik::BridgeError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
