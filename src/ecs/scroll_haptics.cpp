// The end of each page of a paging swipe: the awaited window's focus, and a haptic tick.
#include "ecs/app.h"
#include "ecs/conditions.h"
#include "ecs/world.h"
#include "log/log.h"
#include "src/ecs/scroll.h"
#include "src/ecs/sets.h"
#include "sys/appkit.h"
#include "sys/objc.h"

namespace lumvik {

namespace {

// Closes the loop of a paging swipe: when the window awaited in PageGestureState gains focus, the
// request becomes idle, which frees page_swipe_gesture to send the next page, and a haptic request
// is written if the setting asks for it. A window that does not gain focus in time resets the
// whole gesture.
constexpr std::string_view kHapticTarget = "lumvik::ecs::focus";
constexpr ecs::Duration kFocusWait = ecs::Duration::millis(300);

}  // namespace

void page_haptic_feedback(ecs::ResMut<PageGestureState> state,
                          ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> newly_focused,
                          ecs::Res<config::Config> config, ecs::Res<ecs::Time> time,
                          ecs::MessageWriter<PageHapticRequest> ticks) {
  auto* awaiting = std::get_if<PageRequest::Awaiting>(&state.get().request.value);
  if (awaiting == nullptr) return;
  if (newly_focused.contains(awaiting->window)) {
    // The awaiting pointer leads into the request replaced here and must not be used afterwards.
    state->request = PageRequest{};
    if (config->gesture_haptics()) ticks.write(PageHapticRequest{});
    return;
  }
  const ecs::Duration now = time->elapsed();
  // The wait is counted from the first run that sees the request awaiting: first seen at 10.0 s,
  // it is given up from 10.3 s on, queued pages included.
  if (!awaiting->deadline) {
    std::get<PageRequest::Awaiting>(state->request.value).deadline = now + kFocusWait;
  } else if (now >= *awaiting->deadline) {
    state->reset();
  }
}

// An Objective-C exception costs one tick: it is logged and the loop goes on.
void play_haptic_feedback(ecs::MessageReader<PageHapticRequest> ticks) {
  for ([[maybe_unused]] const PageHapticRequest& tick : ticks.read()) {
    try {
      sys::NSHapticFeedbackPerformer_performFeedbackPattern_performanceTime(
          sys::NSHapticFeedbackManager_defaultPerformer(), sys::NSHapticFeedbackPatternGeneric,
          sys::NSHapticFeedbackPerformanceTimeNow);
    } catch (const sys::objc::Exception& e) {
      logging::warn(kHapticTarget, "haptic feedback failed: {}", e.what());
    }
  }
}

void add_page_haptics(ecs::App& app) {
  app.add_message<PageHapticRequest>();
  // Chained so that a tick written by the first system is there for the second to play.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::Configs(ecs::sys<page_haptic_feedback>).run_if(ecs::sys<page_gesture_active>),
                             ecs::Configs(ecs::sys<play_haptic_feedback>).run_if(ecs::on_message<PageHapticRequest>()))
                      .in_set(PresentSet::Ui));
}

}  // namespace lumvik
