// The state of the native desktops that the frame keeps: the last good census of displays and
// Spaces, what is known of the bridged Space changes, and the bridge itself.
#pragma once

#include <cstdint>
#include <memory>

#include "src/manager/spaces/bridge.h"
#include "src/manager/spaces/census.h"

namespace lumvik {

// Resource: every display in census order with its Spaces in the display's order. Empty until
// the first good read; replaced only by a census that differs from it.
struct DesktopCensus {
  manager::spaces::Census displays;
};

// Whether bridged Space changes work: not probed yet, probe undecided (real changes decide),
// probe or a confirmed change said yes, or switched off for the run.
enum class BridgeStatus : std::uint8_t { Unprobed = 0, Inconclusive = 1, Available = 2, Disabled = 3 };

// Resource.
struct DesktopBridgeState {
  // A bridged change was confirmed by the census during this run.
  bool confirmed = false;
  // The once-per-run "unavailable" flash was shown.
  bool notice_shown = false;
  BridgeStatus status = BridgeStatus::Unprobed;
};

// Component: the program pinned the window to Desktops: to every Desktop of `display`, now and
// later, or to the fixed set it was put on.
struct PinnedDesktopWindow {
  enum class Scope : std::uint8_t { EveryDesktop, Fixed };
  Scope scope = Scope::Fixed;
  DisplayId display = 0;
  bool operator==(const PinnedDesktopWindow&) const = default;
};

// Main-thread resource holding the bridge; absent when it could not be created.
struct DesktopBridgeBox {
  std::unique_ptr<manager::spaces::DesktopBridge> bridge;

  manager::spaces::DesktopBridge& operator*() const { return *bridge; }
  manager::spaces::DesktopBridge* operator->() const { return bridge.get(); }
};

}  // namespace lumvik
