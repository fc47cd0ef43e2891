// Session restore: the trigger that starts it once the start-up census is done, and the
// resource present while it runs.
#pragma once

namespace lumvik {

// Entity-less trigger: restore the saved session (sent once, at the end of start-up).
struct RestoreRequest {};

// Present while a saved session is being restored at start-up; its fields come with the
// restore itself.
struct SessionRestore {};

}  // namespace lumvik
