#include "src/ecs/size_fit.h"

#include <algorithm>
#include <cstdlib>

#include "log/log.h"
#include "src/numeric.h"

namespace lumvik {

namespace {

constexpr std::string_view kFitTarget = "lumvik::ecs::systems";
// Asks for a shorter height: enough for a cut that doubles from a point to past any display.
constexpr int kShorterAttempts = 12;

std::int32_t fitted(const std::optional<SizeFit::Axis>& axis, std::int32_t length) {
  return axis && axis->asked == length ? axis->allowed : length;
}

bool within_a_point(std::int32_t a, std::int32_t b) { return std::llabs(std::int64_t{a} - b) <= 1; }

// The axis learnt from a length written and taken: the layout's own length stays the key
// when the written one was already the fitted one.
std::optional<SizeFit::Axis> learn(const std::optional<SizeFit::Axis>& known, std::int32_t written,
                                   std::int32_t taken) {
  if (within_a_point(written, taken)) return known;
  const std::int32_t asked = known && known->allowed == written ? known->asked : written;
  return SizeFit::Axis{asked, taken};
}

// Asks a window that came out taller than `height` for shorter heights, the cut doubling from
// the overshoot, until it fits or the attempts run out. For an application that rounds heights
// up to steps, the first ask that comes out shorter lands on the tallest step that fits: the
// cut before it was less than a step.
ISize shorter_answer(manager::WindowApi& window, std::int32_t height, ISize taken) {
  ISize size = taken;
  std::int32_t cut = sub_i32(taken.height, height);
  for (int attempt = 0; attempt < kShorterAttempts && size.height > height; ++attempt) {
    const std::int32_t ask = std::max(1, sub_i32(height, cut));
    window.resize({size.width, ask});
    const auto frame = window.update_frame();
    if (!frame) break;
    size = {frame->width(), frame->height()};
    logging::debug(kFitTarget, "window {} came out {} tall for {}; asked for {}, it is {} tall", window.id(),
                   taken.height, height, ask, size.height);
    if (ask == 1) break;
    cut = mul_i32(cut, 2);
  }
  return size;
}

}  // namespace

ISize fitted_size(const SizeFit* fit, ISize size) {
  if (fit == nullptr) return size;
  return {fitted(fit->width, size.width), fitted(fit->height, size.height)};
}

SizeAnswer answer_size(manager::WindowApi& window, const SizeFit* fit, ISize written, ISize taken) {
  const SizeFit known = fit != nullptr ? *fit : SizeFit{};
  ISize size = taken;
  if (sub_i32(taken.height, written.height) > 1) size = shorter_answer(window, written.height, taken);
  SizeAnswer answer{size, known};
  answer.fit.width = learn(known.width, written.width, size.width);
  answer.fit.height = learn(known.height, written.height, size.height);
  return answer;
}

}  // namespace lumvik
