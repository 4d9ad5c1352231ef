#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "app/pipeline.hpp"
#include "app/scheduling.hpp"
#include "app/screenshots/fetchers.hpp"

namespace arenavox::app::daemon {

namespace asio = boost::asio;

inline constexpr std::string_view POLLING_THREAD_NAME = "arnvx-polling";

// One polling cycle: fetch a frame and hand it to the frame handler. A failed fetch skips the
// cycle; FatalError ends polling; any other error in the handler is logged and polling goes on.
class ScreenshotPolling {
 public:
  // `observer`, when given, is told what each successful fetch cost (PipelineStep::FETCH).
  ScreenshotPolling(screenshots::ScreenshotFetcher& fetcher, FrameHandler& frame_handler,
                    PipelineObserver* observer = nullptr)
      : fetcher_(fetcher), frame_handler_(frame_handler), observer_(observer) {}

  asio::awaitable<void> operator()();

 private:
  screenshots::ScreenshotFetcher& fetcher_;
  FrameHandler& frame_handler_;
  PipelineObserver* observer_;
};

// The polling thread's body: builds the pipeline over `components` and polls frames through it
// about ten times a second, each fetch and step reported to `observer` when given. Ends only by
// an error (FatalError when a service gave up).
asio::awaitable<void> poll_screenshots(screenshots::ScreenshotFetcher& fetcher, PipelineComponents components,
                                       scheduling::Schedule schedule = {}, PipelineObserver* observer = nullptr);

// Starts the polling thread on `loop` and returns at once. The thread is detached and never
// joined; it ends with the process or when polling ends. Everything it is given must live as
// long as the process.
void run_daemon(asio::io_context& loop, screenshots::ScreenshotFetcher& fetcher, PipelineComponents components,
                PipelineObserver* observer = nullptr);

}  // namespace arenavox::app::daemon
