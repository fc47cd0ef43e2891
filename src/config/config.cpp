/*
 * Hands out the current configuration as immutable snapshots from an atomic slot.
 */
#include "src/config/config.h"

#include "src/config/platform_stub.h"

namespace lumvik::config {

Config::Config(InnerConfig inner)
    : slot_(std::make_shared<AtomicSnapshot<InnerConfig>>(std::make_shared<const InnerConfig>(std::move(inner)))) {}

Result<Config> Config::default_config(const KeymapSource& keymap) {
  auto inner = InnerConfig::parse_config_with_virtual_keys(kDefaultConfigText, keymap);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return Config(std::move(*inner));
}

Config::Snapshot Config::load() const { return slot_->load(); }

// Const because only the slot's content changes, not the pointer to the slot. Snapshots loaded
// earlier keep the old configuration alive and unchanged until they are released.
void Config::replace(InnerConfig inner) const { slot_->store(std::make_shared<const InnerConfig>(std::move(inner))); }

BorderRadius Config::border_radius_fixed() const { return load()->border_radius_fixed(stub_macos_major_version()); }

}  // namespace lumvik::config
