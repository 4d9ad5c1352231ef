#include "app/screenshots/controllers.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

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
  ScreenshotController make(int buffer_size) {
    return ScreenshotController(
        buffer_size,
        [this](bool saved) -> asio::awaitable<void> {
          results.push_back(saved);
          co_return;
        },
        [this] { return first_time() + std::chrono::milliseconds(frames_stamped++); });
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
  }

  static support::Frame frame() { return support::Frame(36, 64, CV_8UC3, cv::Scalar(10, 20, 30)); }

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
  EXPECT_EQ(files(), (std::set<std::string>{"2024-02-01-09-05-03-000042.jpg", "2024-02-01-09-05-03-001042.jpg",
                                            "2024-02-01-09-05-03-002042.jpg"}));
  EXPECT_EQ(results, std::vector<bool>{true});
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

TEST_F(ScreenshotControllerTest, AFileThatCannotBeWrittenStopsTheSavingAndReportsFalse) {
  auto controller = make(3);
  run_async(controller.handle_screenshot(frame()));
  // A directory where the second file would go makes that write fail.
  std::filesystem::create_directory(dir.path() / "2024-02-01-09-05-03-001042.jpg");
  run_async(controller.handle_screenshot(frame()));
  controller.request_saving();
  run_async(controller.handle_screenshot(frame()));
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_EQ(files(), (std::set<std::string>{"2024-02-01-09-05-03-000042.jpg", "2024-02-01-09-05-03-001042.jpg"}));
}

TEST_F(ScreenshotControllerTest, AWriteThatRaisesLeavesTheRequestForTheNextFrame) {
  auto controller = make(1);
  controller.request_saving();
  EXPECT_ANY_THROW(run_async(controller.handle_screenshot(support::Frame())));  // nothing to encode
  EXPECT_TRUE(results.empty());
  run_async(controller.handle_screenshot(frame()));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(files().size(), 1U);
}

}  // namespace
}  // namespace arenavox::app::screenshots
