// The polling thread with the real notifier speaking to the Bouyomi-chan stand-in.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "app/daemon.hpp"
#include "app/notifications/bouyomichan.hpp"
#include "log_capture.hpp"
#include "repository/images.hpp"
#include "sim/bouyomichan_server.hpp"
#include "support/async.hpp"
#include "temp_dir.hpp"

namespace arenavox::app::daemon {
namespace {

using namespace std::chrono_literals;
using errors::ErrorEvent;

class CountingFetcher : public screenshots::ScreenshotFetcher {
 public:
  asio::awaitable<support::Result<screenshots::FetchedFrame>> fetch() override {
    ++fetches;
    co_return frame;
  }
  const support::Frame frame{1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3)};
  std::atomic<int> fetches{0};
};

struct Events {
  void operator()(ErrorEvent event) {
    const std::lock_guard lock(mutex);
    seen.push_back(event);
  }
  std::vector<ErrorEvent> get() {
    const std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<ErrorEvent> seen;
};

TEST(DaemonEndToEnd, PollsTenFramesASecondSpeaksOverOneConnectionAndEndsAtTheFourthSpeechFailure) {
  testing::TempDir dir;  // saved screenshots land here
  const testing::WorkingDirectory cwd(dir.path());
  const testing::LogCapture log(spdlog::level::warn);
  // Like the program's components these are never destroyed: the polling thread is not joined.
  auto* loop = new asio::io_context(1);
  auto* bouyomichan = new sim::BouyomichanServer;
  auto* fetcher = new CountingFetcher;
  auto* events = new Events;
  settings::BouyomichanSettings settings;
  settings.port = bouyomichan->port();
  settings.speed = 180;
  auto* notifier =
      support::run_to_completion(*loop, notifications::Notifier::of_bouyomichan(settings, [events](ErrorEvent e) {
        (*events)(e);
      })).release();
  auto* screenshots = screenshots::ScreenshotController::of({.buffer_size = 1}, [notifier](bool saved) {
                        return notifier->notify_save_screenshot_result(saved);
                      }).release();

  auto* recognizer = new services::images::SceneImageRecognizer(repository::images::ImageLoaderFactory().scene());
  auto* scene_detector = new services::scenes::SceneDetector(*recognizer);

  run_daemon(*loop, *fetcher, {.notifier = *notifier, .screenshots = *screenshots, .scene_detector = *scene_detector});

  // About ten frames a second (at most one cycle per 0.1 s, and a busy machine may lose some).
  std::this_thread::sleep_for(300ms);
  const int before = fetcher->fetches.load();
  std::this_thread::sleep_for(2s);
  const int fetched = fetcher->fetches.load() - before;
  EXPECT_GE(fetched, 10);
  EXPECT_LE(fetched, 21);

  // Speech from the polling thread uses its own kept connection, at the configured speed.
  screenshots->request_saving();
  ASSERT_TRUE(bouyomichan->wait_for_talks(2));
  EXPECT_EQ(bouyomichan->talks()[1].text, "スクリーンショットを保存しました");
  EXPECT_EQ(bouyomichan->talks()[1].speed, 180);

  // Every failure is counted: the 2nd warns, the 4th is fatal and ends polling.
  bouyomichan->set_default_reply(sim::TalkReply::respond(404));
  for (std::size_t failures = 1; failures <= 4; ++failures) {
    screenshots->request_saving();
    ASSERT_TRUE(bouyomichan->wait_for_talks(2 + failures));
    std::this_thread::sleep_for(50ms);
    if (failures == 2) {
      EXPECT_EQ(events->get(), std::vector<ErrorEvent>{ErrorEvent::ERROR_COUNT_WARNING});
    }
  }
  for (int i = 0; i < 300 && !log.contains("Image polling daemon stopped. | FatalError"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(log.contains("Image polling daemon stopped. | FatalError"));
  EXPECT_EQ(events->get(), (std::vector<ErrorEvent>{ErrorEvent::ERROR_COUNT_WARNING, ErrorEvent::ERROR_COUNT_FATAL}));
  const int after_fatal = fetcher->fetches.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fetcher->fetches.load(), after_fatal);
  EXPECT_TRUE(log.contains("棒読みちゃん連携レスポンスが不正です: 404"));
  // The start-up check had a connection of its own; all polling speech shared one.
  EXPECT_EQ(bouyomichan->connections_accepted(), 2);
  delete bouyomichan;  // polling has ended and closed its connection
}

}  // namespace
}  // namespace arenavox::app::daemon
