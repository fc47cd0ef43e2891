/*
 * Shows live window content in the overview through ScreenCaptureKit streams, one per window.
 * Candidates are ranked across the panels and cut to the configured cap, and sync_live_streams
 * then compares them with the running streams. Windows without a stream wait in `pending` until a
 * listing of shareable windows arrives; the listing comes back through a channel and is taken by
 * pump_overview, which starts the streams. Frames are delivered on the main queue and painted
 * straight into each thumbnail's layer. A listing generation discards outdated answers, and
 * stopped streams are kept for a while before they are released.
 */
#include "src/overview/live.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <variant>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "log/log.h"
#include "src/numeric.h"
#include "src/overview/view.h"
#include "src/util/cf.h"
#include "src/util/objc_class.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

constexpr std::string_view kLiveTarget = "lumvik::overview::live";
// How long a stopped stream and its output object are kept: two seconds.
constexpr std::uint64_t kReleaseAfterNs = 2'000'000'000;

// State stored inside each stream output object. It retains the layer it paints and shares the
// landed set with LiveState. start_stream fills it by position, so the order of the fields
// matters.
struct LiveOutputIvars {
  std::uint64_t created_at = 0;
  std::shared_ptr<std::set<WindowId>> landed_windows;
  util::Retained<sys::CALayer*> layer;
  WindowId window_id = 0;
  bool landed = false;
  bool stopped = false;
};

// A missing error and one whose text can't be read both give the fallback text.
std::string error_text(sys::CFStringRef error) {
  auto text = error == nullptr ? std::nullopt : util::string_text(error);
  return text ? *text : std::string("unknown error");
}

void live_output_dealloc(sys::id self, sys::SEL selector) {
  // Must come before the superclass call, because NSObject's dealloc frees the instance that holds
  // the state.
  util::take_instance_state<LiveOutputIvars>(self);
  try {
    sys::objc::msg_send_super<void>(self, sys::objc_getClass("NSObject"), selector);
  } catch (const sys::objc::Exception&) {
    // Nothing depends on the superclass's teardown.
  }
}

void live_output_frame(sys::id self, sys::SEL, sys::id, sys::CMSampleBufferRef sample, sys::SCStreamOutputType type) {
  auto* state = util::instance_state<LiveOutputIvars>(self);
  // A frame may still be queued when its stream is stopped; the stopped flag keeps it from
  // painting a layer that has been given up.
  if (state == nullptr || type != sys::SCStreamOutputTypeScreen || state->stopped) return;
  const sys::CVImageBufferRef pixels = sys::CMSampleBufferGetImageBuffer(sample);
  // ScreenCaptureKit also delivers samples without an image, for example when the window has not
  // changed. The last picture then stays.
  if (pixels == nullptr) return;
  const sys::IOSurfaceRef surface = sys::CVPixelBufferGetIOSurface(pixels);
  if (surface == nullptr) return;
  sys::CATransaction_begin();
  // Without this, every new frame could cross-fade from the one before.
  sys::CATransaction_setDisableActions(sys::YES);
  sys::CALayer_setContents(state->layer.get(), surface);
  sys::CALayer_setBackgroundColor(state->layer.get(), nullptr);
  sys::CATransaction_commit();
  // Every frame is painted, but only the first is recorded as landed. sync_live_streams resets the
  // flag when it switches the layer, so the next frame is recorded again.
  if (state->landed) return;
  state->landed = true;
  state->landed_windows->insert(state->window_id);
  const std::uint64_t now = sys::uptime_nanoseconds();
  logging::debug(kLiveTarget, "overview: live window {} after {}", state->window_id,
                 overview_duration_text(now > state->created_at ? now - state->created_at : 0));
}

LiveOutputIvars* output_state(const LiveStream& pair) { return util::instance_state<LiveOutputIvars>(pair.output.get()); }

// The result is at least 1, so a stream never gets an empty size: 100.25 points at scale 2 round
// to 201 pixels, and 0 points give 1.
std::size_t stream_pixels(double points, double scale) {
  return std::max<std::size_t>(saturating_cast<std::size_t>(std::round(points * scale)), 1);
}

// Runs on the listing's own thread: touches only the captured senders.
void shareable_content_handler(const util::Sender<LiveListing>& listings, const EventSender& events,
                               std::uint64_t generation, sys::SCShareableContent* content, sys::CFStringRef error) {
  if (error != nullptr) logging::warn(kLiveTarget, "overview: listing windows for live previews: {}", error_text(error));
  // Sent after an error too, because take_listing clears listing_in_flight only when an answer
  // arrives. The content is retained since it has to outlive this callback.
  LiveListing answer{generation, util::Retained<sys::SCShareableContent*>::retain(content)};
  if (listings.send(std::move(answer))) return;
  (void)events.send(Event{Event::OverviewCaptureLanded{}});
}

void start_stream(LiveState& live, sys::SCWindow* window, LiveTarget target) {
  const sys::CGRect frame = sys::SCWindow_frame(window);
  // This kind of filter captures the window by itself, even where other windows cover it.
  auto filter = util::Retained<sys::SCContentFilter*>::adopt(sys::SCContentFilter_initWithDesktopIndependentWindow(window));
  auto configuration = util::Retained<sys::SCStreamConfiguration*>::adopt(sys::SCStreamConfiguration_new());
  sys::SCStreamConfiguration_setWidth(configuration.get(), stream_pixels(frame.size.width, target.scale));
  sys::SCStreamConfiguration_setHeight(configuration.get(), stream_pixels(frame.size.height, target.scale));
  // A minimum interval of 1/30 s limits the stream to 30 frames per second.
  sys::SCStreamConfiguration_setMinimumFrameInterval(configuration.get(), sys::CMTimeMake(1, 30));
  sys::SCStreamConfiguration_setQueueDepth(configuration.get(), 4);
  sys::SCStreamConfiguration_setShowsCursor(configuration.get(), sys::NO);
  sys::SCStreamConfiguration_setIgnoreShadowsSingleWindow(configuration.get(), sys::YES);
  LiveStream pair;
  pair.stream = util::Retained<sys::SCStream*>::adopt(
      sys::SCStream_initWithFilter_configuration_delegate(filter.get(), configuration.get(), sys::nil));
  pair.output = util::Retained<sys::id>::adopt(sys::class_createInstance(register_live_output_class(), 0));
  // The state has to be in place before the output is added to the stream, because
  // live_output_frame ignores frames without it.
  util::set_instance_state(pair.output.get(), std::make_unique<LiveOutputIvars>(LiveOutputIvars{
                                                  sys::uptime_nanoseconds(), live.landed_windows,
                                                  std::move(target.content_layer), target.window_id, false, false}));
  sys::CFStringRef error = nullptr;
  // Delivery on the main queue is what lets the frame callback touch layers and the shared landed
  // set without a lock. On failure the pair is dropped here and never enters live.streams.
  if (!sys::SCStream_addStreamOutput_type_sampleHandlerQueue_error(pair.stream.get(), pair.output.get(),
                                                                   sys::SCStreamOutputTypeScreen,
                                                                   sys::dispatch_get_main_queue(), &error)) {
    logging::warn(kLiveTarget, "overview: live window {}: {}", target.window_id, error_text(error));
    return;
  }
  const WindowId id = target.window_id;
  // Captures only the id, because the handler runs later, when the target is gone and the pair has
  // moved.
  sys::SCStream_startCaptureWithCompletionHandler(pair.stream.get(), [id](sys::CFStringRef failure) {
    if (failure != nullptr)
      logging::warn(kLiveTarget, "overview: live window {} didn't start: {}", id, error_text(failure));
  });
  live.streams.insert_or_assign(id, std::move(pair));
}

void take_listing(LiveState& live, LiveListing message) {
  // An outdated answer must not touch the in-flight flag or the pending targets, which may belong
  // to a newer listing.
  if (message.generation != live.listing_generation) return;
  live.listing_in_flight = false;
  // Takes the targets pending now, not those at the time of the request, so ones added in between
  // are served too. Without content they are dropped.
  auto taken = std::exchange(live.pending, {});
  if (!message.content) return;
  sys::SCShareableContent* content = message.content.get();
  const std::size_t count = sys::SCShareableContent_windowCount(content);
  for (std::size_t i = 0; i < count; ++i) {
    sys::SCWindow* window = sys::SCShareableContent_windowAtIndex(content, i);
    const sys::CGWindowID number = sys::SCWindow_windowID(window);
    // Checked before the narrowing cast, so a number too large for WindowId can't turn into
    // another window's id.
    if (number > static_cast<sys::CGWindowID>(std::numeric_limits<WindowId>::max())) continue;
    auto found = taken.find(static_cast<WindowId>(number));
    if (found == taken.end()) continue;
    LiveTarget target = std::move(found->second);
    // Each target is used at most once, and what is left in `taken` after the loop are the windows
    // the listing did not contain.
    taken.erase(found);
    if (!target.content_layer) continue;
    start_stream(live, window, std::move(target));
  }
  for (const auto& [id, target] : taken) logging::debug(kLiveTarget, "overview: window {} can't stream live", id);
}

}  // namespace

// The static makes the class on the first call and returns the same one afterwards; the
// Objective-C runtime allows a class name just once. The type strings must match the C++
// signatures of the two callbacks.
sys::Class register_live_output_class() {
  static const sys::Class cls = util::define_class(
      kLiveOutputClass, {"ivars", "drop_flag"},
      {{"dealloc", reinterpret_cast<sys::IMP>(&live_output_dealloc), "v16@0:8"},
       {"stream:didOutputSampleBuffer:ofType:", reinterpret_cast<sys::IMP>(&live_output_frame), "v40@0:8@16^{}24q32"}});
  return cls;
}

// Ranks thumbnails so that a cap is shared between panels. Within a panel they are ordered by
// capture class and numbered, then all are sorted by that number first. With three visible windows
// on panel 0 and one on panel 1, both in the same class, the order is 0, 1, 0, 0, so a cap of 2
// gives each panel one stream.
std::vector<LiveCandidate> live_overview_collect(const OverviewViewState& view) {
  std::vector<LiveCandidate> all;
  const std::size_t pairs = std::min(view.panels.size(), view.visible_sets.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (!view.panels[i]) continue;
    const PanelLayers& panel = *view.panels[i];
    std::vector<LiveCandidate> mine;
    for (const auto& t : panel.thumbnails) {
      if (!view.visible_sets[i].contains(t.window_id)) continue;
      // Classes 0 and 1 stream at the panel's scale, higher ones at one pixel per point.
      mine.push_back({t.capture_class, t.content_layer, t.capture_class < 2 ? panel.scale : 1.0, t.window_id, 0, i});
    }
    std::ranges::stable_sort(mine, {}, &LiveCandidate::capture_class);
    for (std::size_t k = 0; k < mine.size(); ++k) {
      mine[k].rank = k;
      all.push_back(std::move(mine[k]));
    }
  }
  std::ranges::stable_sort(all, [](const LiveCandidate& a, const LiveCandidate& b) {
    return std::tie(a.rank, a.capture_class, a.panel) < std::tie(b.rank, b.capture_class, b.panel);
  });
  return all;
}

void request_live_previews(OverviewViewState& view) {
  // Marked as done even when previews are off or the cap is 0. Clearing the time keeps the pump
  // from repeating the request on each run.
  view.live_requested = true;
  view.live_request_at.reset();
  std::vector<LiveTarget> targets;
  if (view.previews && view.live_previews_cap > 0) {
    auto candidates = live_overview_collect(view);
    if (candidates.size() > view.live_previews_cap) candidates.resize(view.live_previews_cap);
    for (auto& c : candidates) targets.push_back({std::move(c.content_layer), c.scale, c.window_id});
  }
  sync_live_streams(view.live, std::move(targets));
}

// Brings the streams in line with `targets`. With streams for 5 and 9 and targets 5 and 7, stream
// 9 is stopped, 5 is kept and 7 goes to pending. An empty list stops everything.
void sync_live_streams(LiveState& live, std::vector<LiveTarget> targets) {
  std::set<WindowId> wanted;
  for (const auto& t : targets) wanted.insert(t.window_id);
  reap_stopped_streams(live);
  const std::uint64_t now = sys::uptime_nanoseconds();
  for (auto it = live.streams.begin(); it != live.streams.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    LiveStream pair = std::move(it->second);
    it = live.streams.erase(it);
    // Set before the stop request, which finishes asynchronously, so frames arriving in between
    // are ignored.
    if (auto* state = output_state(pair)) state->stopped = true;
    sys::SCStream_stopCaptureWithCompletionHandler(pair.stream.get(), nullptr);
    live.stopped_streams.push_back({now, std::move(pair)});
  }
  std::erase_if(*live.landed_windows, [&](WindowId id) { return !live.streams.contains(id); });
  live.pending.clear();
  for (auto& target : targets) {
    auto found = live.streams.find(target.window_id);
    if (found == live.streams.end()) {
      live.pending.insert_or_assign(target.window_id, std::move(target));
      continue;
    }
    auto* state = output_state(found->second);
    // A rebuilt panel has new layers for the same window. The running stream is pointed at the new
    // layer instead of being restarted, and counts as not landed until it has painted there.
    if (state == nullptr || state->layer.get() == target.content_layer.get()) continue;
    state->layer = std::move(target.content_layer);
    state->landed = false;
    live.landed_windows->erase(target.window_id);
  }
  if (live.pending.empty()) {
    live.listing_in_flight = false;
    // Nothing waits for a listing any more, so the new number makes an answer still on its way
    // outdated.
    ++live.listing_generation;
    return;
  }
  // The listing under way will serve the new pending targets as well, because take_listing reads
  // them when it arrives.
  if (live.listing_in_flight) return;
  const std::uint64_t generation = ++live.listing_generation;
  live.listing_in_flight = true;
  sys::SCShareableContent_getShareableContentExcludingDesktopWindows_onScreenWindowsOnly_completionHandler(
      sys::YES, sys::NO,
      [listings = live.listing_sender, events = live.events, generation](sys::SCShareableContent* content,
                                                                          sys::CFStringRef error) {
        shareable_content_handler(listings, events, generation, content, error);
      });
}

// Dropping an entry releases the stream and its output. The first comparison protects the unsigned
// subtraction from wrapping.
void reap_stopped_streams(LiveState& live) {
  const std::uint64_t now = sys::uptime_nanoseconds();
  std::erase_if(live.stopped_streams, [&](const StoppedStream& s) {
    return now >= s.stopped_at && now - s.stopped_at >= kReleaseAfterNs;
  });
}

// Runs the deferred work. A due live request goes before the listings are drained, so an answer
// already waiting is checked against the newest targets.
void pump_overview(OverviewViewState& view) {
  free_retired_panels(view);
  if (view.live_request_at && sys::uptime_nanoseconds() >= *view.live_request_at) request_live_previews(view);
  reap_stopped_streams(view.live);
  while (true) {
    auto got = view.live.listing_receiver.try_receive();
    auto* message = std::get_if<LiveListing>(&got);
    // Anything other than a listing means the channel has nothing more to give, and the draining
    // ends.
    if (message == nullptr) break;
    take_listing(view.live, std::move(*message));
  }
  land_captures_and_reveal(view);
}

}  // namespace lumvik
