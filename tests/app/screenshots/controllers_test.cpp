/*
 * Feeds small flat frames to a screenshot controller inside a temporary directory that is also the
 * working directory, then checks the files left there, the frames and bytes held, and the results
 * reported. A saving is requested first and carried out by the next handle_screenshot call, which
 * run_async completes before the test goes on. The fixture's clock adds one millisecond per
 * stamped frame, so a file name tells which frame it holds. The clock's counter and the result
 * list belong to the fixture, so controllers made in the same test share them.
 */
#include "app/screenshots/controllers.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "async_test.hpp"
#include "temp_dir.hpp"

namespace arenavox::app::screenshots {
namespace {

using namespace std::chrono_literals;
using testing::run_async;

// 2024-02-01 09:05:03.000042, then one millisecond later for every frame.
LocalTime first_time() { return std::chrono::local_days{std::chrono::year{2024} / 2 / 1} + 9h + 5min + 3s + 42us; }

class ScreenshotControllerTest : public ::testing::Test {
 protected:
  // Both callbacks capture the fixture, so it must outlive the controller. A second controller
  // made in a test goes on from the first one's stamps and appends to the same `results`.
  ScreenshotController make(int buffer_size, std::size_t max_held_bytes = MAX_HELD_BYTES) {
    return ScreenshotController(
        buffer_size,
        [this](bool saved) -> asio::awaitable<void> {
          results.push_back(saved);
          co_return;
        },
        [this] { return first_time() + std::chrono::milliseconds(frames_stamped++); }, max_held_bytes);
  }

  // Directories are listed as well as regular files, which the test with a directory in a file's
  // place relies on.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
  }

  // A file that cannot be opened gives an empty vector, so a comparison with real image bytes
  // fails instead of throwing.
  std::vector<std::uint8_t> bytes_of(const std::string& name) const {
    std::ifstream in(dir.path() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // 36 rows of 64 pixels at 3 bytes each: 6912 bytes when held as pixels. `shade` goes into the
  // first channel, blue in OpenCV's order.
  static support::Frame frame(int shade = 10) { return support::Frame(36, 64, CV_8UC3, cv::Scalar(shade, 20, 30)); }

  // A frame as OBS Studio's fetcher hands it over: its pixels and the image they came from.
  static FetchedFrame fetched(int shade, const char* format = ".jpg") {
    std::vector<std::uint8_t> image;
    cv::imencode(format, frame(shade), image);
    // The pixels are the original ones, not a decoding of `image`, so with a lossy format the two
    // can differ slightly.
    return FetchedFrame(frame(shade), std::make_shared<const std::vector<std::uint8_t>>(std::move(image)));
  }

  // Must come before `cwd`, which is built from its path and is destroyed before it.
  testing::TempDir dir;
  testing::WorkingDirectory cwd{dir.path()};
  std::vector<bool> results;
  int frames_stamped = 0;
};

TEST_F(ScreenshotControllerTest, ARequestSavesTheHeldFramesWithTheNextFrameThenReports) {
  auto controller = make(5);
  run_async(controller.handle_screenshot(frame()));
  run_async(controller.handle_screenshot(frame()));
  EXPECT_TRUE(files().empty());
  controller.request_saving();
  controller.request_saving();  // two requests before the next frame: one saving
  run_async(controller.handle_screenshot(frame()));
  // Stamps start at 42 µs and grow by 1000 µs: frames 0, 1 and 2 end in 000042, 001042 and 002042.
  // The frame that triggers the saving is among them.
  EXPECT_EQ(files(), (std::set<std::string>{"2024-02-01-09-05-03-000042.jpg", "2024-02-01-09-05-03-001042.jpg",
                                            "2024-02-01-09-05-03-002042.jpg"}));
  EXPECT_EQ(results, std::vector<bool>{true});
  // A further frame without a request must add no report, which shows that the saving used the
  // request up.
  run_async(controller.handle_screenshot(frame()));
  EXPECT_EQ(results.size(), 1U);
}

TEST_F(ScreenshotControllerTest, TheRingKeepsOnlyTheLatestFrames) {
  auto controller = make(1);
  run_async(controller.handle_screenshot(frame()));
  run_async(controller.handle_screenshot(frame()));
  controller.request_saving();
  run_async(controller.handle_screenshot(frame()));
  EXPECT_EQ(files(), std::set<std::string>{"2024-02-01-09-05-03-002042.jpg"});
}

TEST_F(ScreenshotControllerTest, AFetchedJpegIsHeldInsteadOfItsPixelsAndWrittenByteForByte) {
  auto controller = make(3);
  const FetchedFrame jpeg = fetched(40);
  const FetchedFrame png = fetched(50, ".png");  // not a JPEG: held as pixels, written as one
  run_async(controller.handle_screenshot(jpeg));
  EXPECT_EQ(controller.held_bytes(), jpeg.image->size());
  run_async(controller.handle_screenshot(png));
  // The PNG counts with its pixels, 36 × 64 × 3 = 6912 bytes, on top of the JPEG's encoded size.
  EXPECT_EQ(controller.held_bytes(), jpeg.image->size() + frame().total() * 3);
  controller.request_saving();
  run_async(controller.handle_screenshot(jpeg));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(bytes_of("2024-02-01-09-05-03-000042.jpg"), *jpeg.image);
  EXPECT_EQ(bytes_of("2024-02-01-09-05-03-002042.jpg"), *jpeg.image);
  const cv::Mat written = cv::imread((dir.path() / "2024-02-01-09-05-03-001042.jpg").string());
  ASSERT_EQ(written.size(), frame().size());
  // JPEG is lossy, so the mean of the blue channel may be off by up to 2 from the shade of 50.
  EXPECT_NEAR(cv::mean(written)[0], 50, 2);
}

TEST_F(ScreenshotControllerTest, TheHeldBytesStayWithinTheirBoundDroppingTheOldestButNeverTheNewest) {
  const std::size_t one = fetched(1).image->size();
  // Room for two and a half images: two fit and a third pushes the oldest out, long before the
  // limit of 100 frames matters.
  auto controller = make(100, one * 5 / 2);
  for (int shade = 1; shade <= 10; ++shade) run_async(controller.handle_screenshot(fetched(shade)));
  EXPECT_EQ(controller.held_frames(), 2U);
  EXPECT_LE(controller.held_bytes(), one * 5 / 2);
  controller.request_saving();
  run_async(controller.handle_screenshot(fetched(11)));
  // Ten frames took stamps 0 to 9 and the eleventh takes 10, so the two newest are 9 and 10.
  EXPECT_EQ(files(), (std::set<std::string>{"2024-02-01-09-05-03-009042.jpg", "2024-02-01-09-05-03-010042.jpg"}));

  auto tiny = make(10, 1);  // smaller than any frame: the newest is still kept
  run_async(tiny.handle_screenshot(fetched(1)));
  run_async(tiny.handle_screenshot(fetched(2)));
  EXPECT_EQ(tiny.held_frames(), 1U);
}

TEST_F(ScreenshotControllerTest, AFrameThatDidNotDecodeIsNotKeptAndARequestIsServedOnceAllTheSame) {
  auto controller = make(2);
  run_async(controller.handle_screenshot(frame()));
  controller.request_saving();
  // The data did not decode: the frame is empty and has nothing to write. The held frame is
  // saved and the request is done with.
  run_async(controller.handle_screenshot(FetchedFrame({}, std::make_shared<const std::vector<std::uint8_t>>(3, 0))));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(files(), std::set<std::string>{"2024-02-01-09-05-03-000042.jpg"});
  run_async(controller.handle_screenshot(frame()));
  EXPECT_EQ(results, std::vector<bool>{true});

  // With nothing held, nothing can be saved: the request is reported as failed, once.
  auto fresh = make(1);
  fresh.request_saving();
  run_async(fresh.handle_screenshot(support::Frame()));
  run_async(fresh.handle_screenshot(frame()));
  // `true` is left from the first controller. The fresh one adds a single `false`, and its second
  // frame adds nothing because the request is already done with.
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST_F(ScreenshotControllerTest, AFileThatCannotBeWrittenStopsTheSavingAndReportsFalse) {
  auto controller = make(3);
  run_async(controller.handle_screenshot(fetched(1)));
  // A directory where the second file would go makes that write fail; it is left as it was.
  std::filesystem::create_directory(dir.path() / "2024-02-01-09-05-03-001042.jpg");
  run_async(controller.handle_screenshot(fetched(2)));
  controller.request_saving();
  run_async(controller.handle_screenshot(fetched(3)));
  EXPECT_EQ(results, std::vector<bool>{false});
  // The first file was written before the failure and stays. The third, which would end in 002042,
  // is missing because the saving stops at the first file that fails.
  EXPECT_EQ(files(), (std::set<std::string>{"2024-02-01-09-05-03-000042.jpg", "2024-02-01-09-05-03-001042.jpg"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "2024-02-01-09-05-03-001042.jpg"));
}

TEST_F(ScreenshotControllerTest, AWriteThatRaisesLeavesTheRequestForTheNextFrame) {
  // With room for one frame, the next good frame pushes out the one that cannot be encoded. A
  // larger buffer would keep it and the retry would meet it again.
  auto controller = make(1);
  controller.request_saving();
  // Two channels: no JPEG can be made of them.
  EXPECT_ANY_THROW(run_async(controller.handle_screenshot(support::Frame(36, 64, CV_8UC2, cv::Scalar(1, 2)))));
  // The exception leaves before anything is reported, so the request is still open when the next
  // frame arrives.
  EXPECT_TRUE(results.empty());
  run_async(controller.handle_screenshot(frame()));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(files().size(), 1U);
}

}  // namespace
}  // namespace arenavox::app::screenshots
