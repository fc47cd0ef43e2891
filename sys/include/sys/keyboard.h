// Text-input sources and Unicode key translation.
#pragma once

#include <cstdint>

#include "sys/core_foundation.h"
#include "sys/processes.h"

namespace sys {

using TISInputSourceRef = const struct __TISInputSource*;
struct UCKeyboardLayout;
using UniCharCount = unsigned long;
using OptionBits = std::uint32_t;

// The current keyboard layout that types ASCII (+1), or null when there is none.
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
// +0: owned by the source. kTISPropertyUnicodeKeyLayoutData gives a CFDataRef whose bytes
// are a UCKeyboardLayout, or null.
const void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef property);
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;
extern const CFStringRef kTISPropertyInputSourceID;

// The keyboard type of the keyboard in use.
std::uint8_t LMGetKbdType();

inline constexpr std::uint16_t kUCKeyActionDown = 0;
inline constexpr std::uint16_t kUCKeyActionUp = 1;
inline constexpr OptionBits kUCKeyTranslateNoDeadKeysBit = 0;
inline constexpr OptionBits kUCKeyTranslateNoDeadKeysMask = 1u << kUCKeyTranslateNoDeadKeysBit;
inline constexpr OSStatus kUCOutputBufferTooSmall = -25340;

// The text that `key_code` types with `modifier_key_state`. A dead key starts a dead-key
// state and types nothing, unless dead keys are switched off, where it types its spacing
// character.
OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, std::uint16_t key_code, std::uint16_t key_action,
                        std::uint32_t modifier_key_state, std::uint32_t keyboard_type, OptionBits options,
                        std::uint32_t* dead_key_state, UniCharCount max_length, UniCharCount* actual_length,
                        UniChar* text);

}  // namespace sys
