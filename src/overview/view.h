// The overview's main-thread state: what ties it to the event channel, its generations and
// counters, the visible window sets and the time marks of its pending steps. Created empty at
// start-up and kept for the daemon's whole run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/overview/capture.h"
#include "src/overview/layer_records.h"
#include "src/overview/live_state.h"
#include "src/platform/event_sender.h"

namespace lumvik {

// One capture of one build: the layers that show its picture and the image-cache key.
struct CaptureRequest {
  std::vector<util::Retained<sys::CALayer*>> layers;
  std::string key;
  // Present for window snapshots.
  std::optional<WindowId> window;
  // Landing the picture also takes the layers' background colour away.
  bool clear_background = false;
  // The reveal waits for it.
  bool wanted = false;
  // Its picture landed; it never lands again.
  bool taken = false;
};

// Main-thread resource.
struct OverviewViewState {
  explicit OverviewViewState(EventSender sender)
      : OverviewViewState(std::move(sender), util::make_channel<CaptureResult>()) {}

  // Cloned into every view, capture worker and transition completion.
  EventSender events;
  // The capture workers' results: the sender is cloned into each worker.
  util::Sender<CaptureResult> capture_sender;
  util::Receiver<CaptureResult> capture_receiver;
  LiveState live;
  // One slot per grid display of the current build, in grid order; a display whose panel
  // could not be built keeps an empty slot, so slot i always belongs to grid display i.
  std::vector<std::optional<PanelLayers>> panels;
  // The previous build's panels, in their slots, on screen until the new ones are revealed.
  std::vector<std::optional<PanelLayers>> replaced_panels;
  // Panels the teardown ordered out, freed by the next pump.
  std::vector<PanelLayers> retired_panels;
  // This build's captures; the counters of those not landed yet, and of those the reveal
  // waits for.
  std::vector<CaptureRequest> capture_requests;
  std::uint64_t captures_outstanding = 0;
  std::uint64_t captures_wanted = 0;
  // Application icons by process id (empty when the process has no icon), kept across builds.
  std::map<std::int32_t, util::Retained<sys::CGImageRef>> app_icons;
  // Pictures by key, kept across builds.
  std::map<std::string, util::Retained<sys::CGImageRef>> image_cache;
  // One set of window ids per panel slot: the windows near enough to the visible part of the
  // panel for a live preview (empty for a slot without a panel).
  std::vector<std::set<WindowId>> visible_sets;
  // Uptime nanoseconds at which this build's capture jobs were dispatched.
  std::uint64_t captures_dispatched_at = 0;
  // Set while panels are built and not yet revealed (uptime nanoseconds of the build).
  std::optional<std::uint64_t> built_at;
  // When live previews are to be requested again (uptime nanoseconds).
  std::optional<std::uint64_t> live_request_at;
  std::shared_ptr<SharedCaptureState> capture_state = std::make_shared<SharedCaptureState>();
  // Incremented by every transition animation.
  std::uint64_t transition_generation = 0;
  // Incremented by every panel build.
  std::uint64_t build_generation = 0;
  // Stored at each opening.
  std::uint64_t live_previews_cap = 0;
  double live_margin = 0.0;
  bool live_requested = false;
  // The screen-recording permission was granted.
  bool previews = false;

  // Whether a timed step of the overview is pending (the event pump then waits briefly).
  bool step_pending() const {
    return built_at.has_value() || live_request_at.has_value() || !live.stopped_streams.empty();
  }

 private:
  OverviewViewState(EventSender sender, std::pair<util::Sender<CaptureResult>, util::Receiver<CaptureResult>> channel)
      : events(std::move(sender)),
        capture_sender(std::move(channel.first)),
        capture_receiver(std::move(channel.second)),
        live(events) {}
};

// "3.208ms": the duration in the largest of s, ms, µs and ns in which it is at least 1,
// with its fractional digits.
std::string overview_duration_text(std::uint64_t nanoseconds);

// Registers a capture of this build and answers its index. A picture cached under the key is
// on the layers at once; the reveal then waits for it only when a fresh picture is needed.
std::size_t register_capture(OverviewViewState& view, std::vector<util::Retained<sys::CALayer*>> layers,
                             bool clear_background, bool wanted, bool fresh, std::optional<WindowId> window,
                             std::string key);

// Frees the panels the teardown retired (first step of the overview's pump).
void free_retired_panels(OverviewViewState& view);

// Puts every capture result that arrived on its layers and into the image cache (results of
// another build are dropped), then reveals the panels once nothing wanted is missing or
// 250 ms have passed since the build (last step of the overview's pump).
void land_captures_and_reveal(OverviewViewState& view);

}  // namespace lumvik
