#include "src/config/config.h"

#include "src/config/platform_stub.h"

namespace lumvik::config {

Config::Config(InnerConfig inner) : slot_(std::make_shared<Slot>()) {
  slot_->current.store(std::make_shared<const InnerConfig>(std::move(inner)));
}

Result<Config> Config::default_config(const KeymapSource& keymap) {
  auto inner = InnerConfig::parse_config_with_virtual_keys(kDefaultConfigText, keymap);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return Config(std::move(*inner));
}

Config::Snapshot Config::load() const { return slot_->current.load(std::memory_order_acquire); }

void Config::replace(InnerConfig inner) const {
  auto next = std::make_shared<const InnerConfig>(std::move(inner));
  // The previous snapshot is released outside the slot's critical section.
  auto previous = slot_->current.exchange(std::move(next), std::memory_order_acq_rel);
}

BorderRadius Config::border_radius_fixed() const { return load()->border_radius_fixed(stub_macos_major_version()); }

}  // namespace lumvik::config
