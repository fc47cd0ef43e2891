/*
 * Holds the published pass-through list and matches key presses against it. Writers replace the
 * whole list, while a match works on the one list it loaded.
 */
#include "src/config/passthrough.h"

#include "sys/test_reset.h"

namespace lumvik::config {

// Starts with an empty list, not a null pointer, because passes() dereferences what it loads
// without a check.
PassthroughKeys::PassthroughKeys() : list_(std::make_shared<const std::vector<PassthroughKey>>()) {}

PassthroughKeys::List PassthroughKeys::load() const { return list_.load(); }

void PassthroughKeys::store(std::vector<PassthroughKey> keys) {
  list_.store(std::make_shared<const std::vector<PassthroughKey>>(std::move(keys)));
}

bool PassthroughKeys::passes(KeyCode code, Modifiers pressed) const {
  const List list = load();
  for (const auto& key : *list) {
    if (key.code == code && modifiers_match(key.modifiers, pressed)) return true;
  }
  return false;
}

PassthroughKeys& passthrough_keys() {
  static PassthroughKeys keys;
  // The static initializer registers the reset once, on the first call.
  static const bool registered = (sys::register_test_reset("lumvik::config::passthrough_keys", [] { keys.clear(); }), true);
  (void)registered;
  return keys;
}

void update_passthrough_keys(std::span<const WindowParams> rules, PassthroughKeys& target) {
  target.store(joined_passthrough(rules));
}

void clear_passthrough_keys(PassthroughKeys& target) { target.clear(); }

}  // namespace lumvik::config
