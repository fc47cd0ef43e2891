// What the layout learns from the sizes applications give their windows: the shorter heights
// asked of a window taller than its row, one answer at a time, and when the memory of a refused
// size ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "src/ecs/size_fit.h"

namespace {
namespace size_fit_test {

using namespace lumvik;

// An application: the height a window takes when it is asked for one.
using Heights = std::function<std::int32_t(std::int32_t)>;

Heights steps(std::int32_t step) {
  return [step](std::int32_t asked) { return static_cast<std::int32_t>(std::ceil(asked / double(step)) * step); };
}
Heights at_least(std::int32_t smallest) {
  return [smallest](std::int32_t asked) { return std::max(asked, smallest); };
}

struct Layout {
  std::vector<std::int32_t> written;  // the heights written, in order
  std::int32_t model = 0;             // the model's height at the end
  SizeFit fit;
};

// The layout lays a window (600 tall at first) out 1055 tall, over and over, as it does after
// every answer: a height it fits (fitted_size) other than the window's goes to the application,
// whose answer is taken (answer_size) into the model; it stops when nothing is to be written.
Layout lay_out(const Heights& application, std::int32_t wanted = 1055) {
  Layout run;
  run.model = 600;
  const SizeFit* known = nullptr;
  for (int pass = 0; pass < 30; ++pass) {
    const ecs::Duration now = ecs::Duration::millis(100 * pass);
    const ISize written = fitted_size(known, {800, wanted}, now);
    if (written.height == run.model) break;
    run.written.push_back(written.height);
    const SizeAnswer answer = answer_size(known, written, {800, application(written.height)}, now);
    run.model = answer.size.height;
    run.fit = answer.fit;
    known = &run.fit;
  }
  return run;
}

TEST(SizeFit, AWindowTallerThanItsRowIsAskedForShorterHeightsOneAnswerAtATime) {
  struct Case {
    const char* what;
    Heights application;
    std::vector<std::int32_t> written;
    std::int32_t model;
    std::optional<std::int32_t> min_height;
    bool asked_again;  // once the memory lapses, the next layout pass asks for 1055 again
  };
  const Case cases[] = {
      {"taken as asked", [](std::int32_t h) { return h; }, {1055}, 1055, std::nullopt, true},
      {"steps of 70, over half a step too tall: the first cut lands on the tallest step that fits",
       steps(70),
       {1055, 990},
       1050,
       std::nullopt,
       false},
      {"steps of 20, five points too tall: kept through two shorter asks, it is taken for the minimum",
       steps(20),
       {1055, 1050, 1045},
       1060,
       1060,
       false},
      {"steps of 17, the height of a line of text", steps(17), {1055, 1039}, 1054, std::nullopt, false},
      {"a smallest height of 1070: kept through two shorter asks, it is the minimum",
       at_least(1070),
       {1055, 1040, 1025},
       1070,
       1070,
       false},
      {"a window far too tall: no ask under half the row", at_least(2000), {1055}, 2000, std::nullopt, false},
      {"a largest height: shorter is what the window is",
       [](std::int32_t h) { return std::min(h, 800); },
       {1055},
       800,
       std::nullopt,
       true},
      {"an application that ignores sizes", [](std::int32_t) { return 527; }, {1055}, 527, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout run = lay_out(c.application);
    EXPECT_THAT(run.written, ::testing::ElementsAreArray(c.written));
    EXPECT_EQ(run.model, c.model);
    EXPECT_EQ(run.fit.min_height, c.min_height);
    for (const std::int32_t h : run.written) EXPECT_GE(h, 1055 / 2) << "no ask under half the row";
    const std::int32_t later = fitted_size(&run.fit, {800, 1055}, ecs::Duration::seconds(60)).height;
    EXPECT_EQ(later, c.asked_again ? 1055 : run.model) << "a layout pass a minute later";
  }
}

// A refused size is written in the form the window takes, until the layout wants another size,
// the window reports another size on its own, or the memory lapses; a known minimum outlives
// all but a report under it.
TEST(SizeFit, TheMemoryOfARefusedSizeEnds) {
  const ecs::Duration t0 = ecs::Duration::seconds(10);
  const SizeAnswer refused = answer_size(nullptr, {800, 1055}, {700, 527}, t0);
  ASSERT_EQ(fitted_size(&refused.fit, {800, 1055}, t0), (ISize{700, 527}));

  // The layout wants another size: that length is asked for as it is.
  SizeFit other = refused.fit;
  EXPECT_TRUE(forget_other_lengths(other, {800, 900}));
  EXPECT_EQ(fitted_size(&other, {800, 900}, t0), (ISize{700, 900}));
  EXPECT_FALSE(forget_other_lengths(other, {800, 900}));

  // The window reports the size it answered with: nothing ends; another size: that axis ends.
  SizeFit echo = refused.fit;
  EXPECT_FALSE(forget_left_lengths(echo, {700, 527}));
  EXPECT_TRUE(forget_left_lengths(echo, {700, 1055}));
  EXPECT_EQ(fitted_size(&echo, {800, 1055}, t0), (ISize{700, 1055}));

  // Some seconds later the next layout pass asks for its own size once more.
  EXPECT_EQ(fitted_size(&refused.fit, {800, 1055}, t0 + kRefusalMemory), (ISize{800, 1055}));

  // A known minimum: never written under, whatever the layout wants, until the window reports
  // a height under it.
  SizeFit minimum;
  minimum.min_height = 1070;
  EXPECT_EQ(fitted_size(&minimum, {800, 527}, t0 + kRefusalMemory * 10), (ISize{800, 1070}));
  EXPECT_FALSE(forget_left_lengths(minimum, {800, 1070}));
  EXPECT_TRUE(forget_left_lengths(minimum, {800, 600}));
  EXPECT_EQ(fitted_size(&minimum, {800, 527}, t0), (ISize{800, 527}));
}

TEST(SizeFit, TheReadRightAfterAWriteIsAnAnswerOnlyWhenTheWindowChanged) {
  EXPECT_EQ(read_after_write({800, 600}, {960, 1055}, {960, 1056}), WriteRead::Taken);
  EXPECT_EQ(read_after_write({800, 600}, {960, 1055}, {800, 600}), WriteRead::Unchanged);
  EXPECT_EQ(read_after_write({800, 600}, {960, 1055}, {980, 1120}), WriteRead::Answered);
  EXPECT_EQ(read_after_write({960, 1055}, {960, 1055}, {960, 1055}), WriteRead::Taken);
}

}  // namespace size_fit_test
}  // namespace
