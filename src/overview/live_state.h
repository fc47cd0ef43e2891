// The live-preview state kept in the overview's main-thread state: the streams that run, the
// ones stopped and waiting to be released, and the windows waiting for the window listing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "src/platform/event_sender.h"
#include "src/geometry.h"
#include "src/util/channel.h"
#include "src/util/retained.h"
#include "sys/quartz_core.h"
#include "sys/screen_capture.h"

namespace lumvik {

// One answer of the window listing: the generation it was asked for, and the content (none
// after an error).
struct LiveListing {
  std::uint64_t generation = 0;
  util::Retained<sys::SCShareableContent*> content;
};

struct LiveStream {
  util::Retained<sys::SCStream*> stream;
  // The LumvikLiveOutput that receives the stream's frames.
  util::Retained<sys::id> output;
};

struct StoppedStream {
  // Uptime nanoseconds of the stop.
  std::uint64_t stopped_at = 0;
  LiveStream pair;
};

struct LiveTarget {
  util::Retained<sys::CALayer*> content_layer;
  double scale = 1.0;
  WindowId window_id = 0;
};

// Main thread only.
struct LiveState {
  explicit LiveState(EventSender sender) : LiveState(std::move(sender), util::make_channel<LiveListing>()) {}

  // Handed to each listing request.
  EventSender events;
  util::Sender<LiveListing> listing_sender;
  util::Receiver<LiveListing> listing_receiver;
  std::vector<StoppedStream> stopped_streams;
  std::map<WindowId, LiveStream> streams;
  // Windows that should stream and wait for the window listing.
  std::map<WindowId, LiveTarget> pending;
  // Windows whose stream put a frame on its current layer: a later snapshot leaves their
  // layers alone. Shared with the stream outputs.
  std::shared_ptr<std::set<WindowId>> landed_windows = std::make_shared<std::set<WindowId>>();
  std::uint64_t listing_generation = 0;
  bool listing_in_flight = false;

 private:
  LiveState(EventSender sender, std::pair<util::Sender<LiveListing>, util::Receiver<LiveListing>> channel)
      : events(std::move(sender)),
        listing_sender(std::move(channel.first)),
        listing_receiver(std::move(channel.second)) {}
};

}  // namespace lumvik
