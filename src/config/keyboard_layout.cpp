// The translator of the current ASCII-capable keyboard layout, over the text-input calls.
#include <array>
#include <memory>

#include "src/config/keys.h"
#include "sys/core_foundation.h"
#include "sys/keyboard.h"

namespace lumvik::config {

std::optional<KeyTranslator> current_layout_translator() {
  const sys::TISInputSourceRef source = sys::TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
  if (source == nullptr) return std::nullopt;
  // The layout data belongs to the source: keep the source for as long as the translator lives.
  std::shared_ptr<const void> owner(source, [](const void* s) { sys::CFRelease(s); });
  const auto* data =
      static_cast<sys::CFDataRef>(sys::TISGetInputSourceProperty(source, sys::kTISPropertyUnicodeKeyLayoutData));
  if (data == nullptr || sys::CFGetTypeID(data) != sys::CFDataGetTypeID() || sys::CFDataGetLength(data) <= 0) {
    return std::nullopt;
  }
  const auto* layout = reinterpret_cast<const sys::UCKeyboardLayout*>(sys::CFDataGetBytePtr(data));
  const std::uint32_t keyboard_type = sys::LMGetKbdType();
  return [owner = std::move(owner), layout, keyboard_type](KeyCode code) -> std::optional<std::u16string> {
    std::array<sys::UniChar, 256> buffer{};
    std::uint32_t dead_key_state = 0;
    sys::UniCharCount length = 0;
    const sys::OSStatus status =
        sys::UCKeyTranslate(layout, code, sys::kUCKeyActionDown, 0, keyboard_type, sys::kUCKeyTranslateNoDeadKeysMask,
                            &dead_key_state, buffer.size(), &length, buffer.data());
    if (status != sys::noErr) return std::nullopt;
    return std::u16string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  };
}

}  // namespace lumvik::config
