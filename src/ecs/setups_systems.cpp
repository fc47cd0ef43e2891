/*
 * Captures the strip layout of the connected displays and puts it back when a known set returns,
 * with the DisplaySetups resource as shared state. track_strip_changes stamps the last change;
 * capture_display_setup, chained after it, stores and saves the layout once the stamp is old
 * enough. restore_display_setup reacts to DisplaySetupCheck, moves current_key to the new set and
 * hands over a SessionRestore. Capture stores nothing while current_key differs from the displays
 * present.
 */
#include <algorithm>
#include <cstdint>
#include <limits>

#include "ecs/app.h"
#include "ecs/conditions.h"
#include "log/log.h"
#include "src/ecs/events.h"
#include "src/ecs/sets.h"
#include "src/ecs/setups.h"
#include "src/ecs/state_snapshot.h"

namespace lumvik {

namespace {

// How long the strips stay unchanged before their layout is captured.
constexpr ecs::Duration kQuietTime = ecs::Duration::seconds(2);
// Longer grace times saturate the clock's duration anyway.
constexpr std::uint64_t kMaxGraceMs = std::numeric_limits<std::int64_t>::max();

bool display_setups_enabled(ecs::Res<config::Config> config) { return config->remember_display_setups(); }

}  // namespace

void track_strip_changes(ecs::Query<ecs::Entity, ecs::Changed<LayoutStrip>> changed, ecs::Res<ecs::Time> time,
                         ecs::ResMut<DisplaySetups> setups) {
  if (changed.is_empty()) return;
  // Each further change moves the stamp and so starts the quiet time anew.
  setups->last_layout_change = time->elapsed();
}

void capture_display_setup(CaptureParams params, SnapshotParams snapshot_params) {
  DisplaySetups& setups = *params.setups;
  if (!setups.last_layout_change) return;
  const ecs::Duration now = params.time->elapsed();
  // The first test keeps the difference from going negative. A change stamped at 10 s is passed
  // over at 11.5 s and captured from 12 s on.
  if (now < *setups.last_layout_change || now - *setups.last_layout_change < kQuietTime) return;
  const auto key = display_setup_key(**params.window_manager);
  if (!key) return;
  if (!setups.current_key) setups.current_key = *key;
  // The displays have changed but no restore has recorded them; storing now would file the old
  // arrangement under the new key. The stamp stays, so a later run tries again.
  if (setups.current_key != key) return;

  const MeasuredWidths widths =
      measure_setup_widths(params.strips, params.displays, params.windows, params.bounds, *params.config);
  const auto present = (*params.window_manager)->present_displays();
  LumvikState snapshot = build_state_snapshot(snapshot_params);
  describe_setup_snapshot(snapshot, present, **params.window_manager, widths);
  logging::debug(kSetupsTarget, "captured the layout of display setup {}", *key);
  // The stamp doubles as the mark of work to do; clearing it stops further captures until a strip
  // changes.
  setups.last_layout_change.reset();
  setups.setups.insert_or_assign(*key, std::move(snapshot));
  save_display_setups(setups);
}

void restore_display_setup(ecs::Trigger<DisplaySetupCheck>, ecs::Res<WindowManagerHandle> window_manager,
                           ecs::Res<config::Config> config, ecs::ResMut<DisplaySetups> setups,
                           ecs::Commands commands) {
  const auto key = display_setup_key(**window_manager);
  // A repeated check of the same set ends here, so the layout on screen is not reset.
  if (!key || setups->current_key == key) return;
  // Recorded before the checks below, so capture can go on for the new set even when nothing is
  // restored.
  setups->current_key = *key;
  const auto snapshot = config->load();
  if (!snapshot->remember_display_setups() || !snapshot->restore_enabled()) return;
  const auto remembered = setups->setups.find(*key);
  if (remembered == setups->setups.end()) {
    logging::info(kSetupsTarget, "No saved layout for display setup {}", *key);
    return;
  }
  LumvikState translated = translate_setup(remembered->second, connected_displays(**window_manager));
  std::vector<LayoutOp> widths = setup_width_batch(translated);
  logging::info(kSetupsTarget, "Restoring the saved layout of display setup {}", *key);

  SessionRestore restore;
  const std::uint64_t grace_ms = snapshot->restore_startup_grace_ms();
  // Clamped while still unsigned, as a value above the signed maximum would turn negative in the
  // cast.
  restore.timer = ecs::Timer(
      ecs::Duration::millis(static_cast<std::int64_t>(std::min<std::uint64_t>(grace_ms, kMaxGraceMs))),
      ecs::TimerMode::Once);
  // The index is built before `translated` is moved from.
  restore.index = index_saved_windows(translated.workspaces);
  restore.state = std::move(translated);
  restore.from_display_setup = true;
  // Queued ahead of the triggers so that what they start can find it; while it exists, capture is
  // held off by its run condition.
  commands.insert_resource(std::move(restore));
  commands.trigger(RestoreRequest{});
  if (!widths.empty()) {
    commands.trigger(SynthesizedEvent{Event{Event::Command{Command{Command::Layout{std::move(widths)}}}}});
  }
}

void add_display_setups(ecs::App& app) {
  // Keeps a resource inserted earlier, with its path and loaded setups; the default has neither.
  if (!app.world().has_resource<DisplaySetups>()) app.insert_resource(DisplaySetups{});
  // The inner conditions bind only the capture, so changes are still stamped during start-up or a
  // restore. The timer lets capture follow the quiet time by up to about half a second.
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::sys<track_strip_changes>,
                             ecs::Configs(ecs::sys<capture_display_setup>)
                                 .run_if(ecs::on_timer(ecs::Duration::millis(500)))
                                 .run_if(ecs::resource_absent<Initializing>())
                                 .run_if(ecs::resource_absent<SessionRestore>())
                                 .run_if(ecs::sys<display_retry_idle>))
                      .run_if(ecs::sys<display_setups_enabled>)
                      .in_set(UpdateSet::Housekeeping));
  app.add_observer(ecs::sys<restore_display_setup>);
}

}  // namespace lumvik
