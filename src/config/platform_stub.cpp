// TEMPORARY STUB: the keyboard-layout calls and the operating-system version are not
// available yet; until they land the layout reads as missing and the version as 15.
#include "src/config/platform_stub.h"
#include "src/config/keys.h"

namespace lumvik::config {

std::optional<KeyTranslator> current_layout_translator() { return std::nullopt; }

std::uint32_t stub_macos_major_version() { return 15; }

}  // namespace lumvik::config
