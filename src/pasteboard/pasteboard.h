// The general pasteboard, for text the user pastes elsewhere.
#pragma once

#include <string_view>

namespace lumvik::pasteboard {

// Clears the general pasteboard and sets `text` as its plain-text content. False, with WARN
// "unable to write to the general pasteboard" under "lumvik::pasteboard", when the pasteboard
// refuses it (it has been cleared all the same).
bool set_general_text(std::string_view text);

}  // namespace lumvik::pasteboard
