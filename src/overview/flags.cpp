/*
 * Publishes the overview's phase and session as two atomic bytes, so a reader needs neither
 * record. update_overview_flags derives both from the same arguments, asking overview_is_shown for
 * the second, while clear_overview_flags and the test reset zero them. The flags can differ:
 * closing keeps the active one set while the shown one is already zero.
 */
#include "src/overview/flags.h"

#include "src/overview/phase.h"
#include "src/overview/records.h"
#include "sys/test_reset.h"

namespace lumvik {

std::atomic<std::uint8_t> overview_active{0};
std::atomic<std::uint8_t> overview_shown{0};

namespace {
// The comma expression registers the reset during static initialisation and then yields true,
// which gives the constant its value.
[[maybe_unused]] const bool registered = (sys::register_test_reset("lumvik::overview_flags",
                                                                   [] {
                                                                     overview_active.store(0);
                                                                     overview_shown.store(0);
                                                                   }),
                                          true);
}  // namespace

bool overview_is_shown(OverviewPhase phase, const OverviewSession& session) {
  switch (phase) {
    case OverviewPhase::Opening:
    case OverviewPhase::Open:
      return true;
    case OverviewPhase::Tracking: {
      if (!session.open) return false;
      const auto* following = std::get_if<ProgressMotion::Following>(&session.open->motion.value);
      // Tracking with another motion, or with a Following that is not yet armed, counts as shown.
      return following == nullptr || !following->armed;
    }
    case OverviewPhase::Closed:
    case OverviewPhase::Closing:
      break;
  }
  return false;
}

void update_overview_flags(OverviewPhase phase, const OverviewSession& session) {
  overview_active.store(phase != OverviewPhase::Closed ? 1 : 0, std::memory_order_relaxed);
  overview_shown.store(overview_is_shown(phase, session) ? 1 : 0, std::memory_order_relaxed);
}

void clear_overview_flags() {
  overview_active.store(0, std::memory_order_relaxed);
  overview_shown.store(0, std::memory_order_relaxed);
}

}  // namespace lumvik
