// Live previews: while the overview is shown, the thumbnails of the most important visible
// windows show the window's content as it changes, one screen-capture stream per window and
// never more than the cap allows. The other thumbnails keep their snapshots. Also the
// overview's per-frame pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/overview/live_state.h"
#include "src/overview/view.h"

namespace lumvik {

inline constexpr const char* kLiveOutputClass = "LumvikLiveOutput";

struct LiveCandidate {
  std::uint8_t capture_class = 0;
  util::Retained<sys::CALayer*> content_layer;
  double scale = 1.0;
  WindowId window_id = 0;
  // Place among its panel's candidates after sorting them by class.
  std::size_t rank = 0;
  std::size_t panel = 0;
};

// The visible thumbnails of every panel, ranked within their panel, in the order in which
// they get streams (rank, class, panel).
std::vector<LiveCandidate> live_overview_collect(const OverviewViewState& view);

// Chooses the windows that stream (none with previews off or a cap of 0) and reconciles the
// running streams with them.
void request_live_previews(OverviewViewState& view);

// Stops the streams no target wants, moves kept streams to their target's layer, and asks
// for the window listing for the new ones.
void sync_live_streams(LiveState& live, std::vector<LiveTarget> targets);

// Releases the streams stopped 2 s ago or earlier.
void reap_stopped_streams(LiveState& live);

// The overview's pump: frees retired panels, re-requests live previews when it is time,
// reaps stopped streams, starts the streams the window listing answered, lands captures and
// reveals the panels.
void pump_overview(OverviewViewState& view);

// The frame receiver's class, defined once per process.
sys::Class register_live_output_class();

}  // namespace lumvik
