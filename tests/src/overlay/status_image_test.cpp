/*
 * Renders the menu bar button's image from configuration text and checks the result in the
 * simulated AppKit. `refresh` parses the text, passes it with the rows and the current row to
 * `refresh_status_image`, and reads back the button's image. The key kept in `status.image_key`
 * decides whether anything is drawn, so tests reset it to force a render and leave it alone to
 * prove that one is skipped. The last test calls the bitmap and render helpers directly with bad
 * sizes.
 */
#include "src/menubar/status_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "log/log.h"
#include "overlay_fixture.h"
#include "src/config/read_config.h"
#include "src/menubar/status_menu.h"

namespace {
namespace status_image_test {

using namespace lumvik;
using sys::sim::DrawOp;
using sys::sim::ImagePart;
using sys::sim::ImageState;
using ::testing::ElementsAre;

// Text that does not parse fails the test but yields a default configuration, so the caller goes
// on without reading a missing value.
config::InnerConfig read(std::string_view text) {
  auto read = config::read_inner_config(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : config::InnerConfig{};
}

// The parts of an image as "[symbol] WxH" and "text size" ("*text* size" when bold).
std::vector<std::string> parts_of(const ImageState& image) {
  // Parts keep the image's own order, so comparing the list also checks the layout, as the flipped
  // orientation needs. Whole sizes print without a fraction: "28x14".
  std::vector<std::string> out;
  for (const ImagePart& part : image.parts) {
    if (part.type == ImagePart::Type::symbol) {
      out.push_back(fmt::format("[{}] {}x{}", part.text, part.frame.size.width, part.frame.size.height));
    } else {
      out.push_back(fmt::format("{} {}", part.bold ? "*" + part.text + "*" : part.text, part.font_size));
    }
  }
  return out;
}

// Owns one status item per test. `channel` must stay declared before `status`, because members are
// built in declaration order and the item is created from the channel's sender.
class StatusImageTest : public test::OverlayTest {
 protected:
  StatusImageTest() : channel(make_event_channel()), status(create_status_item(channel.first, true)) {}

  // Refreshes with the configuration text and answers the button's image.
  std::optional<ImageState> refresh(std::string_view config_text, std::vector<std::uint32_t> rows,
                                    std::uint32_t current) {
    // The key is passed by reference and outlives the call. With an unchanged key nothing is
    // rendered, and what is answered below is the image left by the previous refresh.
    refresh_status_image(status.item.get(), status.image_key, current, rows, read(config_text));
    const auto items = sys::sim::status_items();
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? std::nullopt : items[0].image;
  }

  std::pair<EventSender, EventReceiver> channel;
  StatusMenu status;
};

TEST_F(StatusImageTest, TheCompositionFollowsTheConfiguration) {
  // Rows count from zero and labels from one: rows 0, 2 and 5 with current 2 give "1", a bold "3"
  // and "6".
  struct Case {
    std::string config;
    std::vector<std::uint32_t> rows;
    std::uint32_t current;
    std::vector<std::string> parts;
  };
  const std::string multi = "[decorations.menu.indicator]\nstyle = \"multi\"\n";
  const std::string hidden = "[decorations.menu.descriptor]\nstyle = \"hidden\"\n";
  // Ends inside the indicator table, so the cases can append bare keys such as `style` or `format`
  // to it. The same holds for `multi`.
  const std::string indicator = hidden + "[decorations.menu.indicator]\n";
  const std::string fish = "[fish.fill] 28x14";  // 20 x 10 drawn 14 high
  // The Roman cases list just row 0 while the current row is 3, 8, 39 or 88, so the single label
  // follows the current row: 88 reads LXXXIX, which is 89. Font sizes are held between 1 and 24,
  // so 40 becomes 24 and 0.5 becomes 1, while an infinite size falls back to 13.
  const Case cases[] = {
      {"", {0}, 0, {fish, "1 13"}},
      {multi, {0, 2, 5}, 2, {fish, "1 13", "*3* 13", "6 13"}},
      {multi + "format = \"unicode\"\n", {0, 2, 5}, 2, {fish, "\u25CB 13", "\u2609 13", "\u25CB 13"}},
      {multi + "format = \"marked\"\n", {0, 2, 5}, 2, {fish, "\u25CB 13", "*3* 13", "\u25CB 13"}},
      {indicator + "style = \"paged\"\n", {0, 1, 2}, 1, {"*2* 13", "/ 13", "3 13"}},
      {indicator + "style = \"paged\"\nformat = \"unicode\"\n", {0, 1, 2}, 1, {"*2* 13", "/ 13", "3 13"}},
      {indicator + "format = \"roman\"\n", {0}, 3, {"IV 13"}},
      {indicator + "format = \"roman\"\n", {0}, 8, {"IX 13"}},
      {indicator + "format = \"roman\"\n", {0}, 39, {"XL 13"}},
      {indicator + "format = \"roman\"\n", {0}, 88, {"LXXXIX 13"}},
      {indicator + "font_size = 40.0\n", {0}, 0, {"1 24"}},
      {indicator + "font_size = 0.5\n", {0}, 0, {"1 1"}},
      {indicator + "font_size = inf\n", {0}, 0, {"1 13"}},
      {"[decorations.menu.descriptor]\nstyle = \"both\"\ntext = \"LV\"\n", {0}, 0, {fish, "LV 14", "1 13"}},
      {"[decorations.menu.descriptor]\nstyle = \"text\"\n", {0}, 0, {"VW 14", "1 13"}},
      {"[decorations.menu]\norientation = \"flipped\"\n", {0}, 0, {"1 13", fish}},
      {"[decorations]\nworkspace_menu_status = false\n", {0, 1}, 1, {fish}},
  };
  for (const Case& c : cases) {
    // Forces a render for each case, so no case can pass on an image left by the one before.
    status.image_key.reset();
    const auto image = refresh(c.config, c.rows, c.current);
    ASSERT_TRUE(image.has_value()) << c.config;
    EXPECT_EQ(parts_of(*image), c.parts) << c.config;
    EXPECT_TRUE(image->is_template) << c.config;
  }
}

TEST_F(StatusImageTest, TheImageIsTheFittingSizeAtTheScreensScale) {
  const auto image = refresh("", {0}, 0);
  ASSERT_TRUE(image.has_value());
  // The symbol (28 wide), 5 of spacing, "1" at 13 points (6.5 wide, 15.6 high).
  EXPECT_DOUBLE_EQ(image->size.width, 39.5);
  EXPECT_DOUBLE_EQ(image->size.height, 15.6);
  // At two pixels per point 39.5 gives 79 exactly, and 15.6 gives 31.2, which rounds to 31.
  EXPECT_EQ(image->pixels_wide, 79);
  EXPECT_EQ(image->pixels_high, 31);
  // The symbol is centred on the label's height.
  ASSERT_EQ(image->parts.size(), 2u);
  // Half of what the label has over the symbol: (15.6 - 14) / 2 = 0.8.
  EXPECT_DOUBLE_EQ(image->parts[0].frame.origin.y, 0.8);
  // The label starts after the symbol and the spacing: 28 + 5 = 33.
  EXPECT_DOUBLE_EQ(image->parts[1].frame.origin.x, 33);
  const auto items = sys::sim::status_items();
  EXPECT_EQ(items[0].length, sys::NSVariableStatusItemLength);
  EXPECT_EQ(items[0].tooltip, "Lumvik window manager");
  // The menu bar's thickness caps the height.
  status.image_key.reset();
  // A 24-point label would be 24 x 1.2 = 28.8 high, above the limit of 24.
  const auto tall = refresh("[decorations.menu.descriptor]\nstyle = \"hidden\"\n[decorations.menu.indicator]\n"
                            "font_size = 24.0\n", {0}, 0);
  ASSERT_TRUE(tall.has_value());
  EXPECT_DOUBLE_EQ(tall->size.height, 24);
}

TEST_F(StatusImageTest, ColoursFillTheShapeInsteadOfATemplate) {
  const auto one = refresh("[decorations.menu]\ncolors = [\"#FF0000\"]\n", {0}, 0);
  ASSERT_TRUE(one.has_value());
  EXPECT_FALSE(one->is_template);
  // The order of the two operations matters. Destination-in keeps what is already drawn where the
  // new image is opaque, so the colour has to cover the whole rectangle before the shape cuts it
  // out.
  ASSERT_EQ(one->drawing.size(), 2u);
  EXPECT_EQ(one->drawing[0].type, DrawOp::Type::fill);
  EXPECT_EQ(one->drawing[0].colour, (sys::sim::Rgba{1, 0, 0, 1}));
  EXPECT_DOUBLE_EQ(one->drawing[0].rect.size.width, one->size.width);
  // The fill stays only where the rendered shape is opaque.
  EXPECT_EQ(one->drawing[1].type, DrawOp::Type::image);
  EXPECT_EQ(one->drawing[1].operation, sys::NSCompositingOperationDestinationIn);
  EXPECT_EQ(one->drawing[1].fraction, 1.0);
  ASSERT_FALSE(one->parts.empty());
  EXPECT_TRUE(one->parts[0].tinted);  // the glyph renders opaque

  status.image_key.reset();
  // Two colours select a gradient where one selects a plain fill; the configured angle reaches the
  // drawing unchanged.
  const auto two = refresh("[decorations.menu]\ncolors = [\"#FF0000\", \"#0000FF\"]\nangle = 0.0\n", {0}, 0);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->drawing.size(), 2u);
  EXPECT_EQ(two->drawing[0].type, DrawOp::Type::gradient);
  EXPECT_THAT(two->drawing[0].colours, ElementsAre(sys::sim::Rgba{1, 0, 0, 1}, sys::sim::Rgba{0, 0, 1, 1}));
  EXPECT_EQ(two->drawing[0].angle, 0.0);

  status.image_key.reset();
  // Taking the colours away has to restore the template image, with no drawing steps and no tint
  // left from the coloured renders.
  const auto none = refresh("", {0}, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->is_template);
  EXPECT_TRUE(none->drawing.empty());
  EXPECT_FALSE(none->parts[0].tinted);
}

TEST_F(StatusImageTest, AnUnknownSymbolWarnsAtEachRenderAndNothingLeavesNoImage) {
  logging::Capture capture;
  const std::string unknown = "[decorations.menu.descriptor]\nsymbol = \"no.such.glyph\"\n";
  auto image = refresh(unknown, {0}, 0);
  ASSERT_TRUE(image.has_value());
  // The symbol that cannot be loaded is left out, and the label is still drawn by itself.
  EXPECT_THAT(parts_of(*image), ElementsAre("1 13"));
  // Without the reset the second refresh would find its key unchanged, skip the render and log no
  // second warning.
  status.image_key.reset();
  (void)refresh(unknown, {0}, 0);
  std::size_t warned = 0;
  for (const auto& record : capture.records(logging::Level::warn, "lumvik::menubar")) {
    if (record.message != "unable to load menu bar descriptor symbol") continue;
    ++warned;
    EXPECT_THAT(record.fields, ::testing::Contains(logging::Field{"symbol", "no.such.glyph"}));
  }
  EXPECT_EQ(warned, 2u);
  // Nothing to show: the button loses its image and the item collapses.
  status.image_key.reset();
  image = refresh(unknown + "[decorations]\nworkspace_menu_status = false\n", {0}, 0);
  EXPECT_FALSE(image.has_value());
  const auto items = sys::sim::status_items();
  EXPECT_FALSE(items[0].has_image);
  EXPECT_EQ(items[0].length, 0.0);
  // The key is stored even when there is no image, so an empty result also counts as rendered for
  // that input.
  ASSERT_TRUE(status.image_key.has_value());
}

TEST_F(StatusImageTest, OnlyAChangedKeyRendersAgain) {
  const std::string multi = "[decorations.menu.indicator]\nstyle = \"multi\"\n";
  ASSERT_TRUE(refresh(multi, {0, 1}, 0).has_value());
  // Drops the calls of the first render, so an empty journal proves that the second refresh made
  // none.
  sys::sim::clear_journal();
  (void)refresh(multi, {0, 1}, 0);
  EXPECT_TRUE(sys::sim::journal().empty());
  // Just the current row differs from the previous call, which is enough to change the key while
  // the indicator is on.
  const auto switched = refresh(multi, {0, 1}, 1);
  ASSERT_TRUE(switched.has_value());
  EXPECT_THAT(parts_of(*switched), ElementsAre("[fish.fill] 28x14", "1 13", "*2* 13"));
  // With the indicator off, a row switch changes nothing.
  const std::string off = "[decorations]\nworkspace_menu_status = false\n";
  status.image_key.reset();
  (void)refresh(off, {0, 1}, 1);
  sys::sim::clear_journal();
  (void)refresh(off, {0, 1}, 0);
  EXPECT_TRUE(sys::sim::journal().empty());
}

TEST_F(StatusImageTest, ABitmapOrAnImageNeedsAPositiveSize) {
  // A zero width and a NaN scale both give null. Comparisons such as `size <= 0` are false for
  // NaN, so a guard has to require a positive size rather than reject the others.
  EXPECT_FALSE(make_bitmap_rep({{0, 0}, {0, 10}}, 2.0));
  EXPECT_FALSE(make_bitmap_rep({{0, 0}, {10, 10}}, std::nan("")));
  auto bitmap = make_bitmap_rep({{0, 0}, {10.25, 3}}, 2.0);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(sys::NSBitmapImageRep_pixelsWide(bitmap.get()), 21);  // 20.5 rounds away from zero
  EXPECT_EQ(sys::NSBitmapImageRep_pixelsHigh(bitmap.get()), 6);
  // `NSStackView_new` hands over a reference, so it is adopted; retaining it as well would leak
  // the view.
  auto stack = util::Retained<sys::NSStackView*>::adopt(sys::NSStackView_new());
  EXPECT_FALSE(render_status_image(status.item.get(), stack.get(), 0, 10));
  EXPECT_FALSE(render_status_image(status.item.get(), stack.get(), 10, std::nan("")));
  EXPECT_EQ(status_backing_scale(status.item.get()), 2.0);  // the main screen's
}

}  // namespace status_image_test
}  // namespace
