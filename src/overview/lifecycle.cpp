/*
 * Builds the overview's rows and panels when it opens and takes everything down when it closes.
 * Opening checks whether it can go ahead before it changes anything, then refreshes the settings
 * and the capture permission that the panel build depends on. Teardown resets the phase, flags and
 * session first and then releases the view: windows are hidden at once but only moved to a retired
 * list, which pump_overview empties later. Generation numbers are bumped on the way.
 */
#include "src/overview/lifecycle.h"

#include <atomic>
#include <string_view>
#include <utility>
#include <variant>

#include "log/log.h"
#include "src/overview/flags.h"
#include "src/overview/live.h"
#include "sys/clock.h"
#include "sys/images.h"
#include "sys/quartz_core.h"
#include "sys/test_reset.h"

namespace lumvik {

namespace {

constexpr std::string_view kOverviewLifecycleTarget = "lumvik::overview";

// The screen-recording permission was asked for in this process.
std::atomic<bool> permission_requested{false};
// The comma expression performs the registration during static initialisation and yields true; the
// variable exists only to trigger it. The reset makes the permission request possible again for
// the next test.
[[maybe_unused]] const bool registered =
    (sys::register_test_reset("lumvik::overview_permission_requested", [] { permission_requested.store(false); }),
     true);

// Returns 0 when the clock is not past the start, where the unsigned subtraction could wrap.
std::uint64_t since(std::uint64_t start) {
  const std::uint64_t now = sys::uptime_nanoseconds();
  return now > start ? now - start : 0;
}

// Empties the list first, then hides each panel and moves its layers to retired_panels, so nothing
// is freed here. Entries without a window are retired as well.
void retire(std::vector<std::optional<PanelLayers>>& panels, OverviewViewState& view) {
  for (auto& panel : std::exchange(panels, {})) {
    if (!panel) continue;
    if (panel->panel) sys::NSWindow_orderOut(panel->panel.get(), sys::nil);
    view.retired_panels.push_back(std::move(*panel));
  }
}

// Hides and drops everything the open overview holds; the caches survive.
void release_view(OverviewViewState& view) {
  const std::uint64_t t0 = sys::uptime_nanoseconds();
  retire(view.panels, view);
  retire(view.replaced_panels, view);
  // Pushes the hiding to the screen now, so the panels disappear before the slower work below. The
  // time logged as hidden is taken right after this.
  sys::CATransaction_flush();
  const std::uint64_t hidden_after = since(t0);
  // Without this reset, a request still waiting for its time would start live previews from the
  // pump after the overview has closed.
  view.live_request_at.reset();
  view.live_requested = false;
  // The pump that frees the retired panels runs on this event.
  (void)view.events.send(Event{Event::OverviewCaptureLanded{}});
  // An empty target list stops every stream and makes the answer to a listing still under way
  // outdated.
  sync_live_streams(view.live, {});
  // The view and the shared capture state must carry the same number, so both are updated
  // together.
  ++view.build_generation;
  view.capture_state->generation.store(view.build_generation, std::memory_order_relaxed);
  view.capture_requests.clear();
  view.captures_outstanding = 0;
  view.captures_wanted = 0;
  view.built_at.reset();
  view.visible_sets.clear();
  logging::debug(kOverviewLifecycleTarget, "overview: teardown took {} (hidden after {})",
                 overview_duration_text(since(t0)), overview_duration_text(hidden_after));
  // The order of the tests matters: with previews on, the flag is left alone, so a later teardown
  // that finds them off can still ask. exchange returns the old value, so the first such teardown
  // goes on and the later ones return here.
  if (view.previews || permission_requested.exchange(true)) return;
  logging::info(kOverviewLifecycleTarget,
                "screen recording permission is off: window previews are disabled. Grant it in System Settings > "
                "Privacy & Security > Screen & System Audio Recording, then restart lumvik");
  sys::CGRequestScreenCaptureAccess();
}

}  // namespace

void collect_window_label(const OverviewWindowQuery& windows, OverviewWindowInfoMap& labels, ecs::Entity window,
                          WindowId window_id) {
  auto found = windows.get(window);
  if (!found) return;
  const Window& w = std::get<1>(*found);
  OverviewWindowInfo info;
  if (auto title = w->title()) info.title = std::move(*title);
  if (auto pid = w->pid()) info.pid = *pid;
  labels.insert_or_assign(window_id, std::move(info));
}

// Reads view.previews, which must therefore be up to date before the call. With previews on, the
// label map stays empty and no window is asked for its title.
void open_overview_panels(OverviewViewState& view, const OverviewWindowQuery& windows,
                          std::span<const OverviewDisplay> grid, const WindowInventory& inventory, double p,
                          const ecs::TaskPool& pool) {
  OverviewWindowInfoMap labels;
  if (!view.previews) {
    for (const OverviewDisplay& d : grid) {
      for (const OverviewRow& row : d.rows) {
        for (const OverviewThumbnail& t : row.thumbnails) collect_window_label(windows, labels, t.window, t.window_id);
      }
      for (const OverviewThumbnail& t : d.floating) collect_window_label(windows, labels, t.window, t.window_id);
    }
  }
  build_overview_panels(view, grid, inventory, labels, p, pool);
}

std::optional<std::vector<OverviewDisplay>> prepare_overview_rows(OverviewViewState& view, OpenWorld world) {
  if (world.mission_control) return std::nullopt;
  const WindowInventory inventory = read_window_inventory();
  std::vector<OverviewDisplay> grid = build_overview_displays(world.grid, &inventory, {});
  // The last way out. Everything above only reads, so a refused opening leaves the strips
  // scrolling and the view as it was.
  if (grid.empty()) return std::nullopt;
  for (ecs::Entity strip : world.scrolling) world.commands.entity(strip).remove<Scrolling>();
  // One snapshot serves both settings, so they come from the same configuration even if it is
  // reloaded meanwhile.
  const config::Config::Snapshot config = world.grid.config->load();
  view.live_previews_cap = config->overview_live_previews();
  view.live_margin = config->overview_live_margin();
  // The preflight only checks the permission and shows no prompt; the request itself waits for a
  // teardown.
  const bool allowed = sys::CGPreflightScreenCaptureAccess();
  if (allowed != view.previews) {
    logging::debug(kOverviewLifecycleTarget, "overview: window previews {}", allowed ? "on" : "off");
    // Cleared when the permission changes in either direction, so images cached under the other
    // state are not reused.
    view.image_cache.clear();
  }
  view.previews = allowed;
  open_overview_panels(view, world.grid.windows, grid, inventory, 0.0, world.pool);
  return grid;
}

// Can be called in any phase and with an empty session. A null view skips the release but still
// resets the phase, flags and session.
void teardown_overview(OverviewPhase& phase, OverviewSession& session, OverviewViewState* view) {
  phase = OverviewPhase::Closed;
  clear_overview_flags();
  // Emptying the session while keeping its content lets the closing spring's start time be read
  // for the log line below.
  const auto taken = std::exchange(session.open, std::nullopt);
  if (taken) {
    if (const auto* spring = std::get_if<ProgressMotion::Spring>(&taken->motion.value)) {
      logging::debug(kOverviewLifecycleTarget, "overview: closed {} after letting go",
                     overview_duration_text(since(spring->started)));
    }
  }
  if (view != nullptr) release_view(*view);
}

}  // namespace lumvik
