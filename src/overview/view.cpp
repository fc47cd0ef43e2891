/*
 * Keeps the books on a panel build's captures and decides when its panels appear. Registering a
 * capture appends a request and counts it as outstanding, and as wanted if the reveal must wait
 * for it. Landing a result undoes those counts, puts the picture on the request's layers and
 * caches it by key. Each pump then tries the reveal, which swaps the new panels for the replaced
 * ones.
 */
#include "src/overview/view.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "log/log.h"
#include "sys/clock.h"
#include "sys/quartz_core.h"

namespace lumvik {

namespace {

constexpr std::string_view kViewTarget = "lumvik::overview::view";
// The reveal waits at most this long for wanted captures.
constexpr std::uint64_t kRevealWaitNs = 250'000'000;
// Seconds, the unit Core Animation takes for durations.
constexpr double kLandingFade = 0.2;

// A start at or after now gives 0, as the unsigned subtraction would otherwise wrap to a huge
// duration.
std::uint64_t since(std::uint64_t start) {
  const std::uint64_t now = sys::uptime_nanoseconds();
  return now > start ? now - start : 0;
}

void show_image(const CaptureRequest& request, sys::CGImageRef image) {
  for (const auto& layer : request.layers) {
    sys::CALayer_setContents(layer.get(), image);
    if (request.clear_background) sys::CALayer_setBackgroundColor(layer.get(), nullptr);
  }
}

// One result: dropped when it belongs to another build or to a request that already landed.
bool land(OverviewViewState& view, CaptureResult result) {
  // The index has meaning only within its own build, so the generation is compared before the
  // request is looked up.
  if (result.generation != view.build_generation || result.index >= view.capture_requests.size()) return false;
  CaptureRequest& request = view.capture_requests[result.index];
  // A second result for the same request must not lower the counters again.
  if (request.taken) return false;
  request.taken = true;
  if (view.captures_outstanding > 0) --view.captures_outstanding;
  if (request.wanted && view.captures_wanted > 0) --view.captures_wanted;
  logging::debug(kViewTarget, "overview: {} landed after {}", request.key,
                 overview_duration_text(since(view.captures_dispatched_at)));
  if (result.image) {
    // A window in landed_windows keeps what its layers show now; the snapshot still goes into the
    // cache for later builds.
    const bool live = request.window && view.live.landed_windows->contains(*request.window);
    if (!live) show_image(request, result.image.get());
    view.image_cache.insert_or_assign(request.key, std::move(result.image));
  } else {
    // A capture without a picture has already been counted down above, so the reveal does not wait
    // for it.
    logging::warn(kViewTarget, "overview: no snapshot for {}", request.key);
  }
  request.layers.clear();
  return true;
}

void reveal(OverviewViewState& view) {
  if (!view.built_at) return;
  const std::uint64_t waited = since(*view.built_at);
  // With wanted captures missing, a wait of exactly 250 ms still holds the panels back.
  if (view.captures_wanted > 0 && waited <= kRevealWaitNs) return;
  // Clearing the mark makes the reveal happen once per build.
  view.built_at.reset();
  logging::debug(kViewTarget, "overview: shown after {} ({} captures still pending)", overview_duration_text(waited),
                 view.captures_wanted);
  for (const auto& panel : view.panels) {
    if (!panel || !panel->panel) continue;
    sys::NSWindow_setAlphaValue(panel->panel.get(), 1.0);
    sys::NSWindow_makeKeyWindow(panel->panel.get());
  }
  // The old panels leave after the new ones are opaque, so the screen is not bare in between.
  for (auto& old : view.replaced_panels) {
    if (old && old->panel) sys::NSWindow_orderOut(old->panel.get(), sys::nil);
  }
  view.replaced_panels.clear();
}

}  // namespace

std::string overview_duration_text(std::uint64_t ns) {
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const Unit& u : kUnits) {
    if (ns < u.size && u.size != 1) continue;
    const std::uint64_t whole = ns / u.size;
    // Zero padding keeps the place value: 1050000 ns leaves 50000, written as "050000" and trimmed
    // to "05", giving "1.05ms" and not "1.5ms".
    std::string fraction = u.digits == 0 ? std::string() : fmt::format("{:0{}}", ns % u.size, u.digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? fmt::format("{}{}", whole, u.name) : fmt::format("{}.{}{}", whole, fraction, u.name);
  }
  return "0ns";
}

std::size_t register_capture(OverviewViewState& view, std::vector<util::Retained<sys::CALayer*>> layers,
                             bool clear_background, bool wanted, bool fresh, std::optional<WindowId> window,
                             std::string key) {
  CaptureRequest request{std::move(layers), std::move(key), window, clear_background, false, false};
  bool counts = true;
  if (auto cached = view.image_cache.find(request.key); cached != view.image_cache.end()) {
    show_image(request, cached->second.get());
    // A cached picture with `fresh` false drops the request from the wanted count, though it stays
    // outstanding.
    counts = fresh;
  }
  request.wanted = counts && wanted;
  ++view.captures_outstanding;
  if (request.wanted) ++view.captures_wanted;
  view.capture_requests.push_back(std::move(request));
  return view.capture_requests.size() - 1;
}

void free_retired_panels(OverviewViewState& view) {
  if (view.retired_panels.empty()) return;
  const std::uint64_t start = sys::uptime_nanoseconds();
  view.retired_panels.clear();
  logging::debug(kViewTarget, "overview: freeing panels took {}", overview_duration_text(since(start)));
}

void land_captures_and_reveal(OverviewViewState& view) {
  sys::CATransaction_begin();
  // Before the reveal pictures appear at once; afterwards they fade in over kLandingFade.
  sys::CATransaction_setDisableActions(view.built_at ? sys::YES : sys::NO);
  sys::CATransaction_setAnimationDuration(kLandingFade);
  bool handled = false;
  while (true) {
    auto next = view.capture_receiver.try_receive();
    auto* result = std::get_if<CaptureResult>(&next);
    if (result == nullptr) break;
    (void)land(view, std::move(*result));
    handled = true;
  }
  sys::CATransaction_commit();
  if (handled) sys::CATransaction_flush();
  // Runs even when no result came, since the time limit can pass without one.
  reveal(view);
}

}  // namespace lumvik
