#include "src/ecs/size_fit.h"

#include <algorithm>
#include <cstdlib>

#include "src/numeric.h"

namespace lumvik {

namespace {

// Shorter asks in a row that a window may answer at the same height before that height is
// taken for its minimum.
constexpr std::uint8_t kKeptForMinimum = 2;

bool within_a_point(std::int32_t a, std::int32_t b) { return std::llabs(std::int64_t{a} - b) <= 1; }

// The layout's length behind a written one: the asked length when `written` is the fitted one.
std::int32_t layout_length(const std::optional<SizeFit::Axis>& known, std::int32_t written) {
  return known && known->allowed == written ? known->asked : written;
}

// Taken as written: what the fit knew ends, unless the written length was a fitted one.
std::optional<SizeFit::Axis> taken_as_written(std::int32_t layout, std::int32_t written, std::int32_t taken) {
  if (layout == written) return std::nullopt;
  return SizeFit::Axis{layout, written, taken, 0, 0, false};
}

// What the window is for the layout's length: refused when that length itself was written.
SizeFit::Axis settled(std::int32_t layout, std::int32_t written, std::int32_t taken) {
  return {layout, taken, taken, 0, 0, written == layout};
}

std::optional<SizeFit::Axis> learn_width(const std::optional<SizeFit::Axis>& known, std::int32_t written,
                                         std::int32_t taken) {
  const std::int32_t layout = layout_length(known, written);
  if (within_a_point(written, taken)) return taken_as_written(layout, written, taken);
  return settled(layout, written, taken);
}

struct HeightAnswer {
  std::optional<SizeFit::Axis> axis;
  std::optional<std::int32_t> minimum;
};

HeightAnswer learn_height(const std::optional<SizeFit::Axis>& known, std::optional<std::int32_t> minimum,
                          std::int32_t written, std::int32_t taken) {
  const std::int32_t layout = layout_length(known, written);
  if (within_a_point(written, taken)) return {taken_as_written(layout, written, taken), minimum};
  // Shorter than asked, or a shorter ask that fits: that is what the window is.
  if (taken <= add_i32(layout, 1)) return {settled(layout, written, taken), minimum};
  // Taller than the row: the next shorter height, from the overshoot, the cut doubling.
  const bool descending = known && known->allowed == written && known->cut > 0;
  std::int32_t cut = sub_i32(taken, layout);
  std::uint8_t kept = 0;
  if (descending) {
    cut = mul_i32(known->cut, 2);
    kept = taken >= known->taken ? static_cast<std::uint8_t>(known->kept + 1) : 0;
  }
  const SizeFit::Axis tallest{layout, taken, taken, 0, 0, false};
  if (kept >= kKeptForMinimum) return {tallest, taken};
  const std::int32_t ask = sub_i32(layout, cut);
  const std::int32_t floor = std::max(layout / 2, minimum.value_or(1));
  if (ask < floor) return {tallest, minimum};
  return {SizeFit::Axis{layout, ask, taken, cut, kept, false}, minimum};
}

// A length the window keeps for a fitted one: what is written for it, or what the window was
// found at while a shorter ask waits for its answer.
bool keeps(const SizeFit::Axis& axis, std::int32_t length) {
  return within_a_point(axis.allowed, length) || within_a_point(axis.taken, length);
}

}  // namespace

ISize fitted_size(const SizeFit* fit, ISize wanted, ecs::Duration now) {
  if (fit == nullptr) return wanted;
  const bool fresh = now - fit->answered < kRefusalMemory;
  const auto applies = [&](const std::optional<SizeFit::Axis>& axis, std::int32_t length) {
    return axis && axis->asked == length && (!axis->refused || fresh);
  };
  ISize size = wanted;
  if (applies(fit->width, wanted.width)) size.width = fit->width->allowed;
  if (applies(fit->height, wanted.height)) size.height = fit->height->allowed;
  if (fit->min_height) size.height = std::max(size.height, *fit->min_height);
  return size;
}

bool forget_other_lengths(SizeFit& fit, ISize wanted) {
  bool changed = false;
  if (fit.width && fit.width->asked != wanted.width) {
    fit.width.reset();
    changed = true;
  }
  if (fit.height && fit.height->asked != wanted.height) {
    fit.height.reset();
    changed = true;
  }
  return changed;
}

bool forget_left_lengths(SizeFit& fit, ISize reported) {
  bool changed = false;
  if (fit.width && !keeps(*fit.width, reported.width)) {
    fit.width.reset();
    changed = true;
  }
  if (fit.height && !keeps(*fit.height, reported.height)) {
    fit.height.reset();
    changed = true;
  }
  if (fit.min_height && reported.height < sub_i32(*fit.min_height, 1)) {
    fit.min_height.reset();
    changed = true;
  }
  return changed;
}

bool size_matches(ISize a, ISize b) { return within_a_point(a.width, b.width) && within_a_point(a.height, b.height); }

WriteRead read_after_write(ISize before, ISize written, ISize after) {
  if (size_matches(after, written)) return WriteRead::Taken;
  if (after == before) return WriteRead::Unchanged;
  return WriteRead::Answered;
}

SizeAnswer answer_size(const SizeFit* fit, ISize written, ISize taken, ecs::Duration now) {
  SizeAnswer answer{taken, fit != nullptr ? *fit : SizeFit{}};
  answer.fit.answered = now;
  answer.fit.width = learn_width(answer.fit.width, written.width, taken.width);
  const HeightAnswer height = learn_height(answer.fit.height, answer.fit.min_height, written.height, taken.height);
  answer.fit.height = height.axis;
  answer.fit.min_height = height.minimum;
  return answer;
}

}  // namespace lumvik
