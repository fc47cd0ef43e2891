// The mark of a tiled window that the user is resizing with the mouse.
#pragma once

namespace lumvik {

// On a window alone in its column while the user resizes it with the left button held (put
// on and taken off by user_height_drag): the layout leaves the window where the user puts it,
// and lays its strip out again once the button is released.
struct UserResizing {
  bool operator==(const UserResizing&) const = default;
};

}  // namespace lumvik
