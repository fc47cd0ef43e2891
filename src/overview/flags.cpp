#include "src/overview/flags.h"

#include "sys/test_reset.h"

namespace lumvik {

std::atomic<std::uint8_t> overview_active{0};
std::atomic<std::uint8_t> overview_shown{0};

namespace {
[[maybe_unused]] const bool registered = (sys::register_test_reset("lumvik::overview_flags",
                                                                   [] {
                                                                     overview_active.store(0);
                                                                     overview_shown.store(0);
                                                                   }),
                                          true);
}  // namespace

}  // namespace lumvik
