// The capture workers: jobs taken in order while the build is current, one result and one
// wake-up per job, pictures of windows, screen regions and files, scaled and blurred.
#include <gtest/gtest.h>

#include <vector>

#include "src/overview/capture.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "sys/sim/images_control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace capture_test {

// Calls capture_worker directly on the test's own thread and checks what comes out of its two
// channels. A test fills a CaptureQueue, sets the generation in the shared state where it matters,
// runs the worker, then drains results and events with non-blocking receives. The worker has
// returned by then, so an empty channel means that nothing more will land. The pictures come from
// the simulated system, which the constructor resets before it looks up the front window, and each
// simulated image keeps a history of the steps that made it.
class OverviewCaptureWorkers : public ::testing::Test {
 protected:
  OverviewCaptureWorkers() : channel(make_event_channel()), results(util::make_channel<CaptureResult>()) {
    sys::run_test_resets();
    sys::sim::reset();
    front = static_cast<WindowId>(sys::sim::z_order().front());
  }

  std::shared_ptr<CaptureQueue> queue_of(std::vector<CaptureSource> sources) {
    auto queue = std::make_shared<CaptureQueue>();
    // The job's index is its place in the list, so a result can be matched to its source and a
    // changed order shows up.
    for (std::size_t i = 0; i < sources.size(); ++i) queue->jobs.push_back({i, 0, std::move(sources[i])});
    return queue;
  }
  std::vector<CaptureResult> landed() {
    std::vector<CaptureResult> out;
    while (true) {
      // The receive does not block, so anything other than a result, such as an empty channel,
      // ends the loop.
      auto next = results.second.try_receive();
      auto* r = std::get_if<CaptureResult>(&next);
      if (r == nullptr) break;
      out.push_back(std::move(*r));
    }
    return out;
  }
  std::size_t wake_ups() {
    std::size_t n = 0;
    while (std::holds_alternative<Event>(channel.second.try_receive())) ++n;
    return n;
  }

  // Declared first and so destroyed last, after the channels, which may still hold images.
  sys::objc::AutoreleasePool pool;
  std::pair<EventSender, EventReceiver> channel;
  std::pair<util::Sender<CaptureResult>, util::Receiver<CaptureResult>> results;
  std::shared_ptr<SharedCaptureState> shared = std::make_shared<SharedCaptureState>();
  WindowId front = 0;
};

TEST_F(OverviewCaptureWorkers, AnOutdatedWorkerTakesNoJob) {
  shared->generation = 4;
  auto queue = queue_of({{CaptureSource::WindowImage{front, true}}});
  // The worker runs for generation 3 while the shared state is at 4, so it must return before it
  // pops the job.
  capture_worker(queue, shared, 3, results.first, channel.first);
  EXPECT_EQ(queue->jobs.size(), 1u);
  EXPECT_TRUE(landed().empty());
  EXPECT_EQ(wake_ups(), 0u);
}

TEST_F(OverviewCaptureWorkers, EveryJobLandsInOrderWithItsPicture) {
  sys::sim::add_image_file("/pictures/desk.heic", 2880, 1800);
  const auto size = sys::sim::window(static_cast<sys::CGWindowID>(front))->frame.size;
  shared->generation = 7;
  // In the window jobs, true asks for two pixels per point and false for one. Jobs 3 and 5 yield
  // no picture but still land with an event, which is why seven of each are expected.
  auto queue = queue_of({{CaptureSource::WindowImage{front, true}},
                         {CaptureSource::WindowImage{front, false}},
                         {CaptureSource::ScreenRegion{front, {0, 0, 300, 25}}},
                         {CaptureSource::ImageFile{"/missing.png"}},
                         {CaptureSource::BlurredImageFile{1440, 40, "/pictures/desk.heic"}},
                         {CaptureSource::WindowImage{-1, true}},
                         {CaptureSource::BlurredWindowImage{400, 10, front}}});
  capture_worker(queue, shared, 7, results.first, channel.first);
  const auto got = landed();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(wake_ups(), 7u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].index, i);
    EXPECT_EQ(got[i].generation, 7u);
  }
  const auto best = sys::sim::inspect_image(got[0].image.get());
  EXPECT_EQ(best.width, static_cast<std::size_t>(size.width * 2));
  EXPECT_EQ(best.history, (std::vector<std::string>{fmt::format("window {}", front)}));
  EXPECT_EQ(sys::sim::inspect_image(got[1].image.get()).width, static_cast<std::size_t>(size.width));
  EXPECT_EQ(sys::sim::inspect_image(got[2].image.get()).history.front(),
            fmt::format("screen below {} (0, 0, 300, 25)", front));
  EXPECT_FALSE(got[3].image) << "a file that is no picture gives none";
  const auto blurred = sys::sim::inspect_image(got[4].image.get());
  EXPECT_EQ(blurred.width, 720u);
  EXPECT_EQ(blurred.height, 450u);
  // The radius is in pixels of the scaled picture: 40 x (2880 / 1440) x 0.25 = 20.
  EXPECT_EQ(blurred.history, (std::vector<std::string>{"file /pictures/desk.heic", "lanczos 0.25", "blur 20"}));
  EXPECT_FALSE(got[5].image) << "a negative window number gives none";
  EXPECT_EQ(sys::sim::inspect_image(got[6].image.get()).history.back(),
            fmt::format("blur {}", 10 * (size.width * 2 / 400) * 0.25));
  EXPECT_TRUE(queue->jobs.empty());
}

TEST_F(OverviewCaptureWorkers, BlurRadiusMeasuresPointsAtTheTargetWidth) {
  EXPECT_EQ(blur_radius_pixels(1440, 40, 2880), 20.0);
  // The width 0 is raised to 1 to avoid a division by zero: 40 x (100 / 1) x 0.25 = 1000.
  EXPECT_EQ(blur_radius_pixels(0, 40, 100), 1000.0) << "a zero width counts as one point";
}

TEST_F(OverviewCaptureWorkers, AGoneReceiverStopsTheWorker) {
  auto queue = queue_of({{CaptureSource::WindowImage{front, true}}, {CaptureSource::WindowImage{front, true}}});
  { auto drop = std::move(results.second); }
  // The receiver is already destroyed, so the first job is popped, its send fails and the worker
  // returns without an event. The second job stays queued.
  capture_worker(queue, shared, 0, results.first, channel.first);
  EXPECT_EQ(queue->jobs.size(), 1u);
  EXPECT_EQ(wake_ups(), 0u);
}

}  // namespace capture_test
}  // namespace
}  // namespace lumvik
