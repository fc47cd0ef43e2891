// The Carbon Event Manager: the application's event target and handlers of its events
// (process launches, terminations and front switches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sys/processes.h"

namespace sys {

using EventTargetRef = const struct OpaqueEventTargetRef*;
using EventHandlerRef = const struct OpaqueEventHandlerRef*;
using EventHandlerCallRef = const struct OpaqueEventHandlerCallRef*;
using EventRef = const struct OpaqueEventRef*;
using EventParamName = std::uint32_t;
using EventParamType = std::uint32_t;
using ByteCount = unsigned long;

// A four-character code ('appl') as the framework spells it.
constexpr std::uint32_t four_char_code(std::string_view code) {
  std::uint32_t value = 0;
  for (char c : code.substr(0, 4)) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

struct EventTypeSpec {
  std::uint32_t eventClass;
  std::uint32_t eventKind;
};

inline constexpr std::uint32_t kEventClassApplication = four_char_code("appl");
inline constexpr std::uint32_t kEventAppLaunched = 5;
inline constexpr std::uint32_t kEventAppTerminated = 6;
inline constexpr std::uint32_t kEventAppFrontSwitched = 7;
inline constexpr EventParamName kEventParamProcessID = four_char_code("psn ");
inline constexpr EventParamType typeProcessSerialNumber = four_char_code("psn ");
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
inline constexpr OSStatus eventNotHandledErr = -9874;

// The handler runs on the main thread while it pumps; the event is valid during the call.
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef next, EventRef event, void* user_data);
using EventHandlerUPP = EventHandlerProcPtr;

// +0: the target lives as long as the process.
EventTargetRef GetApplicationEventTarget();
// Installs `handler` for the `count` event types of `list`; `*out_ref` names the installation
// until RemoveEventHandler.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, std::uint32_t count,
                             const EventTypeSpec* list, void* user_data, EventHandlerRef* out_ref);
OSStatus RemoveEventHandler(EventHandlerRef handler);

std::uint32_t GetEventClass(EventRef event);
std::uint32_t GetEventKind(EventRef event);
// Copies the parameter `name` of type `desired_type` into `data` (at most `buffer_size` bytes).
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desired_type,
                           EventParamType* actual_type, ByteCount buffer_size, ByteCount* actual_size, void* data);

}  // namespace sys
