// The pass-through combinations of the focused window, published to the keyboard event
// tap: a key press that matches one of them goes to the application, not to the bindings.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "src/config/atomic_snapshot.h"
#include "src/config/rules.h"

namespace lumvik::config {

// An atomically swapped list: a reader sees either the old list or the new one whole,
// and keeps the list it loaded alive while it holds it.
class PassthroughKeys {
 public:
  using List = std::shared_ptr<const std::vector<PassthroughKey>>;

  PassthroughKeys();
  List load() const;
  void store(std::vector<PassthroughKey> keys);
  void clear() { store({}); }

  // Whether a key press with this code and these modifiers passes through.
  bool passes(KeyCode code, Modifiers pressed) const;

 private:
  AtomicSnapshot<std::vector<PassthroughKey>> list_;
};

// The one list of the process: written on the main thread, read by the event tap.
PassthroughKeys& passthrough_keys();

// Publishes the joined pass-through combinations of a window's matching rules (in rule
// order, duplicates kept) to `target`.
void update_passthrough_keys(std::span<const WindowParams> rules, PassthroughKeys& target = passthrough_keys());

// Clears the list when the window it belongs to is gone, or focus moved to a window the
// daemon does not manage, so combinations never outlive their window.
void clear_passthrough_keys(PassthroughKeys& target = passthrough_keys());

}  // namespace lumvik::config
