// The picture of the simulated screens: what the program's windows, layers and status items
// show after a display pass, each decoration in its own group, and the file kept current
// from a thread of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "sys/appkit_images.h"
#include "sys/appkit_menus.h"
#include "sys/appkit_views.h"
#include "sys/images.h"
#include "sys/quartz_core.h"
#include "sys/run_loop.h"
#include "sys/skylight.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/picture_control.h"
#include "sys/test_reset.h"
#include "tests/support/files.h"
#include "tests/support/svg_groups.h"

namespace {
namespace picture_test {

using namespace sys;
using lumvik::test::occurrences;
using lumvik::test::svg_group;
using sys_test::SimTest;
using ::testing::HasSubstr;
using ::testing::Not;

// What the probe views draw, and how often they were asked to.
struct Drawing {
  int draws = 0;
  double dim_alpha = 0.4;
};
Drawing drawing;

NSColor* srgb(double r, double g, double b, double a) { return NSColor_colorWithSRGBRed_green_blue_alpha(r, g, b, a); }

// The focus overlay: dims the screen, clears a rounded hole and strokes a border around it.
void dim_draw(id self, SEL, NSRect) {
  ++drawing.draws;
  NSColor_setFill(srgb(0.1, 0.2, 0.3, drawing.dim_alpha));
  NSBezierPath_fillRect(NSView_bounds(self));
  NSGraphicsContext* context = NSGraphicsContext_currentContext();
  NSGraphicsContext_setCompositingOperation(context, NSCompositingOperationClear);
  NSBezierPath_fill(NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius({{98, 98}, {404, 304}}, 10, 10));
  NSGraphicsContext_setCompositingOperation(context, NSCompositingOperationSourceOver);
  NSBezierPath* border = NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius({{100, 100}, {400, 300}}, 10, 10);
  NSBezierPath_setLineWidth(border, 4);
  NSColor_setStroke(srgb(1, 1, 1, 1));
  NSBezierPath_stroke(border);
}

// A tab indicator of three segments down a 6-point bar, the second active.
void tab_draw(id, SEL, NSRect) {
  for (int i = 0; i < 3; ++i) {
    NSColor_setFill(i == 1 ? srgb(0.353, 0.784, 0.98, 1) : srgb(0.4, 0.4, 0.4, 1));
    NSBezierPath_fillRect({{0, 70.0 * i}, {6, 66}});
  }
}

// A flash message: a dark rounded panel with its text.
void flash_draw(id self, SEL, NSRect) {
  const NSRect bounds = NSView_bounds(self);
  NSBezierPath* panel = NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius(bounds, 32, 32);
  NSColor_setFill(srgb(0.12, 0.12, 0.12, 0.88));
  NSBezierPath_fill(panel);
  CFStringRef s = CFStringCreateWithCString(nullptr, "Tabs on", kCFStringEncodingUTF8);
  NSAttributedString* text = NSAttributedString_initWithString_attributes(
      s, {.font = NSFont_systemFontOfSize(30), .foreground = srgb(1, 1, 1, 0.95)});
  NSAttributedString_drawInRect(text, {{24, 14}, {bounds.size.width - 48, 36}});
  objc_release(text);
  CFRelease(s);
}

BOOL yes(id, SEL) { return YES; }

Class view_class(const char* name, IMP draw, bool flipped) {
  Class c = objc_getClass(name);
  if (c != nullptr) return c;
  c = objc_allocateClassPair(objc_getClass("NSView"), name, 0);
  if (draw != nullptr) class_addMethod(c, sel_registerName("drawRect:"), draw, "v48@0:8{CGRect=dddd}16");
  if (flipped) class_addMethod(c, sel_registerName("isFlipped"), reinterpret_cast<IMP>(&yes), "c16@0:8");
  objc_registerClassPair(c);
  return c;
}

class Picture : public SimTest {
 protected:
  void SetUp() override {
    run_test_resets();  // no status item of another test
    SimTest::SetUp();
    drawing = {};
  }
  void TearDown() override {
    for (NSWindow* w : windows_) objc_release(w);
    SimTest::TearDown();
  }
  // A shown window (AppKit frame) with a new view of the class as its content view.
  NSWindow* show(Class cls, NSRect frame, NSWindowLevel level = NSFloatingWindowLevel) {
    NSWindow* window = NSWindow_initWithContentRect_styleMask_backing_defer(
        class_createInstance(objc_getClass("NSWindow"), 0), frame, NSWindowStyleMaskBorderless, NSBackingStoreBuffered,
        NO);
    NSWindow_setLevel(window, level);
    NSView* view = NSView_initWithFrame(class_createInstance(cls, 0), {{0, 0}, frame.size});
    NSWindow_setContentView(window, view);
    objc_release(view);
    NSWindow_orderFront(window, nil);
    windows_.push_back(window);
    return window;
  }
  // One pass of the main thread's pump, which lets AppKit display what changed.
  static void pump() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true); }
  // The picture as a thread other than the main one sees it.
  static std::string picture_off_the_main_thread() {
    std::string svg;
    std::thread([&] { svg = sim::render_svg(); }).join();
    return svg;
  }

  objc::AutoreleasePool pool_;
  std::vector<NSWindow*> windows_;
};

TEST_F(Picture, EachDecorationIsDrawnInItsGroupWithItsColoursAndTexts) {
  // The display is 1512 x 982: AppKit's y is 982 - top - height.
  show(view_class("LumvikDimView", reinterpret_cast<IMP>(&dim_draw), true), {{0, 0}, {1512, 982}});
  show(view_class("LumvikTabIndicatorView", reinterpret_cast<IMP>(&tab_draw), true), {{90, 982 - 100 - 206}, {6, 206}});
  NSWindow* flash = show(view_class("LumvikFlashMessageView", reinterpret_cast<IMP>(&flash_draw), false),
                         {{1100, 982 - 69 - 64}, {392, 64}}, 4);
  NSWindow_setAlphaValue(flash, 0.75);
  NSStatusItem* item = NSStatusBar_statusItemWithLength(NSStatusBar_systemStatusBar(), NSVariableStatusItemLength);
  CFStringRef fish = CFStringCreateWithCString(nullptr, "fish.fill", kCFStringEncodingUTF8);
  NSImage* symbol = NSImage_imageWithSystemSymbolName_accessibilityDescription(fish, nullptr);
  NSImage_setTemplate(symbol, YES);
  NSButton_setImage(NSStatusItem_button(item), symbol);
  CFRelease(fish);
  pump();

  // What the main thread displayed is what every thread's picture shows.
  const std::string svg = picture_off_the_main_thread();
  const std::string dim = svg_group(svg, "dim");
  EXPECT_THAT(dim, HasSubstr("fill=\"rgb(26,51,77)\" fill-opacity=\"0.400\""));
  EXPECT_THAT(dim, HasSubstr("mask=\"url(#own-mask-"));  // the hole around the focused window
  EXPECT_THAT(svg, HasSubstr("width=\"404.0\" height=\"304.0\" rx=\"10.0\" fill=\"rgb(0,0,0)\""));
  const std::string border = svg_group(svg, "border");
  EXPECT_THAT(border, HasSubstr("x=\"124.0\" y=\"124.0\" width=\"400.0\" height=\"300.0\" rx=\"10.0\""));
  EXPECT_THAT(border, HasSubstr("stroke-width=\"4.0\" stroke=\"rgb(255,255,255)\" stroke-opacity=\"1.000\""));
  EXPECT_THAT(border, Not(HasSubstr("mask=")));  // the border is not cut by the hole

  const std::string tabs = svg_group(svg, "tab-indicator");
  EXPECT_EQ(occurrences(tabs, "<rect "), 3u);
  EXPECT_EQ(occurrences(tabs, "fill=\"rgb(90,200,250)\""), 1u);
  EXPECT_EQ(occurrences(tabs, "fill=\"rgb(102,102,102)\""), 2u);
  EXPECT_THAT(tabs, HasSubstr("x=\"114.0\" y=\"194.0\" width=\"6.0\" height=\"66.0\""));  // the second, from the top
  EXPECT_EQ(occurrences(svg, "class=\"tab-label\""), 3u);
  // Left of the bar, in bold 14 points: readable with the picture at its own size.
  EXPECT_THAT(svg, HasSubstr("x=\"110.0\" y=\"301.9\" font-size=\"14\" font-weight=\"bold\" text-anchor=\"end\" "
                             "fill=\"#f8f9fa\" stroke=\"#1d3557\" stroke-width=\"3\" paint-order=\"stroke\">3</text>"));

  const std::string flash_group = svg_group(svg, "flash");
  EXPECT_THAT(flash_group, HasSubstr("rx=\"32.0\" fill=\"rgb(31,31,31)\" fill-opacity=\"0.880\""));
  EXPECT_THAT(flash_group, HasSubstr("font-size=\"30.0\""));
  EXPECT_THAT(flash_group, HasSubstr(">Tabs on</text>"));
  EXPECT_THAT(svg, HasSubstr("data-view=\"LumvikFlashMessageView\" opacity=\"0.750\""));

  const std::string status = svg_group(svg, "status-item");
  EXPECT_THAT(status, HasSubstr("data-template=\"true\""));
  EXPECT_THAT(status, HasSubstr("fill=\"#111\">[fish.fill]</text>"));
  NSStatusBar_removeStatusItem(NSStatusBar_systemStatusBar(), item);

  // Without a dim colour the window server darkens the windows instead, by the level given:
  // 0 (also what a window has before anyone dims it) leaves it as it is.
  const CGWindowID notes = sys_test::window_titled(*sim::pid_of("Notes"), "Notes");
  const auto notes_group = [&] {
    return svg_group(sim::render_svg(), "window\" id=\"window-" + std::to_string(notes));
  };
  EXPECT_THAT(notes_group(), Not(HasSubstr("class=\"brightness\"")));
  float level = 0.6f;
  ASSERT_EQ(SLSSetWindowListBrightness(SLSMainConnectionID(), &notes, &level, 1), kCGErrorSuccess);
  EXPECT_THAT(notes_group(), HasSubstr("class=\"brightness\" x=\"724.0\" y=\"224.0\" width=\"520.0\" height=\"380.0\" "
                                       "rx=\"8\" fill=\"#000\" fill-opacity=\"0.600\""));
  level = 0.0f;
  ASSERT_EQ(SLSSetWindowListBrightness(SLSMainConnectionID(), &notes, &level, 1), kCGErrorSuccess);
  EXPECT_THAT(notes_group(), Not(HasSubstr("class=\"brightness\"")));
}

// Each Space's thumbnail shows its windows within its own box, and each of the program's
// windows its drawing and layers within its frame: what lies beyond is not drawn over the
// next thumbnail or below the display.
TEST_F(Picture, ThumbnailsAndTheProgramsWindowsShowNothingBeyondTheirBoxes) {
  sim::move_window(sys_test::window_titled(*sim::pid_of("Terminal"), "~ — zsh"), {1400, 60});  // past the right edge
  NSWindow* panel = show(view_class("LumvikOverviewView", nullptr, false), {{0, 0}, {1512, 982}}, 1000);
  NSView* view = NSWindow_contentView(panel);
  NSView_setWantsLayer(view, YES);
  CALayer* row = CALayer_layer();
  CALayer_setFrame(row, {{100, -300}, {1312, 400}});  // its lower part below the panel
  CGColorRef slate = CGColorCreateSRGB(0.2, 0.22, 0.26, 1);
  CALayer_setBackgroundColor(row, slate);
  CALayer_addSublayer(NSView_layer(view), row);
  pump();
  const std::string svg = sim::render_svg();

  const std::string space = svg_group(svg, "space");
  const auto clip = space.find("<clipPath id=\"space-clip-");
  ASSERT_NE(clip, std::string::npos);
  EXPECT_THAT(space.substr(clip),
              HasSubstr("<rect x=\"24.0\" y=\"1046.0\" width=\"211.7\" height=\"137.5\" rx=\"4\"/>"));
  EXPECT_LT(clip, space.find("fill=\"#90be6d\"")) << "Terminal's windows are drawn within the clip";

  const std::string overview = svg_group(svg, "overview");
  const auto frame = overview.find("<rect x=\"24.0\" y=\"24.0\" width=\"1512.0\" height=\"982.0\"/></clipPath>");
  ASSERT_NE(frame, std::string::npos) << overview;
  EXPECT_LT(frame, overview.find("fill=\"rgb(51,56,66)\"")) << "the row is drawn within the panel's frame";
  CGColorRelease(slate);
}

// A window of display 1 that reaches onto display 2 is drawn over display 2's desktop, not
// hidden behind it.
TEST_F(Picture, AWindowLyingAcrossTwoDisplaysIsDrawnOverBoth) {
  sim::DisplaySpec second;
  second.bounds = {{1512, 0}, {1920, 1080}};
  const CGDirectDisplayID two = sim::add_display(second);
  const CGWindowID zsh = sys_test::window_titled(*sim::pid_of("Terminal"), "~ — zsh");
  sim::move_window(zsh, {1200, 60});
  ASSERT_EQ(sim::window(zsh)->spaces, std::vector<std::uint64_t>{sim::displays()[0].current_space})
      << "most of it lies on display 1";
  const std::string svg = sim::render_svg();
  const std::size_t desktop = svg.find("id=\"display-" + std::to_string(two) + "\"");
  const std::size_t window = svg.find("id=\"window-" + std::to_string(zsh) + "\"");
  ASSERT_NE(desktop, std::string::npos);
  ASSERT_NE(window, std::string::npos);
  EXPECT_GT(window, desktop);
}

TEST_F(Picture, TheOverviewShowsItsRowsLabelsAndWindowPreviewsInTheirColoursAndTitles) {
  NSWindow* panel = show(view_class("LumvikOverviewView", nullptr, false), {{0, 0}, {1512, 982}}, 1000);
  NSView* view = NSWindow_contentView(panel);
  NSView_setWantsLayer(view, YES);
  CALayer* root = CALayer_layer();
  CALayer_setGeometryFlipped(root, YES);
  CALayer_setFrame(root, {{0, 0}, {1512, 982}});
  CALayer_addSublayer(NSView_layer(view), root);
  CALayer* card = CALayer_layer();
  CALayer_setFrame(card, {{100, 200}, {1312, 400}});
  CGColorRef slate = CGColorCreateSRGB(0.2, 0.22, 0.26, 1);
  CALayer_setBackgroundColor(card, slate);
  CALayer_setCornerRadius(card, 10);
  CALayer_addSublayer(root, card);
  // A cell shown at half its size, with the focused window's border; its content is a picture
  // of the Safari window "Start Page".
  CALayer* cell = CALayer_layer();
  CALayer_setBounds(cell, {{0, 0}, {620, 520}});
  CALayer_setPosition(cell, {300, 400});
  const double half = 0.5;
  CFNumberRef scale = CFNumberCreate(nullptr, kCFNumberDoubleType, &half);
  CFStringRef scale_path = CFStringCreateWithCString(nullptr, "transform.scale", kCFStringEncodingUTF8);
  CALayer_setValue_forKeyPath(cell, scale, scale_path);
  CALayer_addSublayer(root, cell);
  const CGWindowID start_page = sys_test::window_titled(*sim::pid_of("Safari"), "Start Page");
  CGImageRef snapshot = CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, start_page,
                                                kCGWindowImageBoundsIgnoreFraming);
  CALayer* content = CALayer_layer();
  CALayer_setFrame(content, {{0, 0}, {620, 520}});
  CALayer_setContents(content, snapshot);
  CALayer_addSublayer(cell, content);
  CATextLayer* label = CATextLayer_layer();
  CALayer_setFrame(label, {{104, 580}, {300, 19.5}});
  CFStringRef text = CFStringCreateWithCString(nullptr, "Workspace 1", kCFStringEncodingUTF8);
  CATextLayer_setString(label, text);
  CATextLayer_setFontSize(label, 15);
  CGColorRef white = CGColorCreateSRGB(1, 1, 1, 0.85);
  CATextLayer_setForegroundColor(label, white);
  CALayer_addSublayer(root, label);
  pump();

  const std::string overview = svg_group(picture_off_the_main_thread(), "overview");
  ASSERT_FALSE(overview.empty());
  EXPECT_THAT(overview, HasSubstr(">Workspace 1</text>"));
  EXPECT_THAT(overview, HasSubstr("rx=\"10.0\" fill=\"rgb(51,56,66)\""));  // the row's card
  // The preview: a 310 x 260 card in Safari's colour with the window's title, centred on (300, 400).
  EXPECT_THAT(overview, HasSubstr(fmt::format("data-source=\"window {}\" x=\"169.0\" y=\"294.0\" width=\"310.0\" "
                                              "height=\"260.0\"",
                                              start_page)));
  EXPECT_THAT(overview, HasSubstr(">Start Page</text>"));

  for (CFTypeRef made : {CFTypeRef(text), CFTypeRef(scale), CFTypeRef(scale_path)}) CFRelease(made);
  CGImageRelease(snapshot);
  CGColorRelease(slate);
  CGColorRelease(white);
}

TEST_F(Picture, AViewIsDrawnOnceWhenItNeedsDisplayAndThePictureKeepsWhatItDrew) {
  NSWindow* overlay = show(view_class("LumvikDimView", reinterpret_cast<IMP>(&dim_draw), true), {{0, 0}, {1512, 982}});
  EXPECT_THAT(picture_off_the_main_thread(), Not(HasSubstr("class=\"dim\"")))
      << "nothing is on screen before AppKit displayed it";
  pump();
  pump();
  EXPECT_EQ(drawing.draws, 1);
  EXPECT_THAT(picture_off_the_main_thread(), HasSubstr("fill-opacity=\"0.400\""));

  // A change of the view's state shows only once the view is marked for display.
  drawing.dim_alpha = 0.6;
  pump();
  EXPECT_EQ(drawing.draws, 1);
  EXPECT_THAT(picture_off_the_main_thread(), HasSubstr("fill-opacity=\"0.400\""));
  NSView_setNeedsDisplay(NSWindow_contentView(overlay), YES);
  pump();
  EXPECT_EQ(drawing.draws, 2);
  EXPECT_THAT(picture_off_the_main_thread(), HasSubstr("fill-opacity=\"0.600\""));

  NSWindow_orderOut(overlay, nil);
  pump();
  EXPECT_THAT(picture_off_the_main_thread(), Not(HasSubstr("class=\"dim\"")));
  EXPECT_EQ(drawing.draws, 2);
}

// The picture file in a folder of its own.
class PictureFileTest : public Picture {
 protected:
  std::string read() const { return lumvik::test::read_text(folder_ / "desktop.svg"); }
  lumvik::test::TempDir folder_;
};

TEST_F(PictureFileTest, AChangeIsWrittenAtomicallyAndALookWithoutChangeDrawsNothing) {
  pump();
  sim::PictureFile file((folder_ / "desktop.svg").string(), std::chrono::milliseconds(0));
  file.catch_up();
  EXPECT_EQ(read(), sim::render_svg());
  const auto first = file.counts();
  EXPECT_EQ(first.writes, 1u);

  // Reading the desktop changes nothing: at most a look, no drawing.
  (void)sim::displays();
  (void)sim::z_order();
  pump();
  file.catch_up();
  EXPECT_EQ(file.counts().drawings, first.drawings);
  EXPECT_EQ(file.counts().writes, 1u);

  // A window moved by its application.
  const CGWindowID notes = sys_test::window_titled(*sim::pid_of("Notes"), "Notes");
  sim::move_window(notes, {333, 222});
  file.catch_up();
  EXPECT_EQ(file.counts().writes, 2u);
  EXPECT_THAT(read(), HasSubstr("x=\"357.0\" y=\"246.0\" width=\"520.0\" height=\"380.0\" fill="));

  // A decoration appears once AppKit displayed it; catching up on the main thread lets it.
  NSWindow* flash = show(view_class("LumvikFlashMessageView", reinterpret_cast<IMP>(&flash_draw), false),
                         {{1100, 849}, {392, 64}}, 4);
  file.catch_up();
  EXPECT_THAT(svg_group(read(), "flash"), HasSubstr(">Tabs on</text>"));
  NSWindow_setAlphaValue(flash, 0.25);
  file.catch_up();
  EXPECT_THAT(read(), HasSubstr("data-view=\"LumvikFlashMessageView\" opacity=\"0.250\""));
  EXPECT_EQ(read(), sim::render_svg());

  // Only the picture is in the folder: each write replaced it whole.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ::testing::ElementsAre("desktop.svg"));
}

TEST_F(PictureFileTest, AFolderThatCannotBeWrittenIsReportedAndChangesNothing) {
  sim::PictureFile file((folder_ / "missing" / "desktop.svg").string(), std::chrono::milliseconds(0));
  file.catch_up();
  sim::move_window(sys_test::window_titled(*sim::pid_of("Notes"), "Notes"), {10, 300});
  file.catch_up();
  EXPECT_EQ(file.counts().writes, 0u);
  EXPECT_GE(file.counts().drawings, 2u);  // tried again after the change
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

}  // namespace picture_test
}  // namespace
