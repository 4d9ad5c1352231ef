/*
 * Polls screenshots on a detached thread: run_daemon spawns the poll_screenshots coroutine on the
 * loop and runs that loop there. The coroutine holds the pipeline and repeats one cycle, which
 * moves a fetched frame into the handler. An exception that escapes a cycle ends the coroutine and
 * is logged by the spawn's completion handler.
 */
#include "app/daemon.hpp"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include "app/errors.hpp"
#include "support/logging.hpp"
#include "support/platform.hpp"

namespace arenavox::app::daemon {

asio::awaitable<void> ScreenshotPolling::operator()() {
  const auto wall = std::chrono::steady_clock::now();
  const auto cpu = support::platform::process_cpu_time();
  support::Result<screenshots::FetchedFrame> frame = co_await fetcher_.fetch();
  // The fetcher's error handler has counted and logged the failure already.
  if (!frame) co_return;
  // Reported before the handler runs, so the fetch cost precedes the costs of the pipeline's steps
  // for the same frame.
  if (observer_ != nullptr) {
    observer_->on_step_cost(PipelineStep::FETCH, {.wall = std::chrono::steady_clock::now() - wall,
                                                  .cpu = support::platform::process_cpu_time() - cpu});
  }
  try {
    co_await frame_handler_.handle(std::move(*frame));
  } catch (const errors::FatalError&) {
    // This clause must stay ahead of the catch-all, which would log the error and let polling go
    // on.
    throw;
  } catch (...) {
    support::log_with_error(spdlog::level::warn, std::current_exception(),
                            "An error occurred while processing s screenshot.");
  }
}

asio::awaitable<void> poll_screenshots(screenshots::ScreenshotFetcher& fetcher, PipelineComponents components,
                                       scheduling::Schedule schedule, PipelineObserver* observer) {
  // Both objects live in the coroutine's frame, so the lambda's reference to `polling` stays valid
  // across the co_await.
  Pipeline pipeline(components, observer);
  ScreenshotPolling polling(fetcher, pipeline, observer);
  co_await scheduling::poll_async([&polling] { return polling(); }, std::chrono::milliseconds(100),
                                  std::move(schedule));
}

void run_daemon(asio::io_context& loop, screenshots::ScreenshotFetcher& fetcher, PipelineComponents components,
                PipelineObserver* observer) {
  std::thread([&loop, &fetcher, components, observer] {
    support::platform::set_current_thread_name(std::string(POLLING_THREAD_NAME));
    asio::co_spawn(loop, poll_screenshots(fetcher, components, {}, observer), [](const std::exception_ptr& error) {
      support::log_with_error(spdlog::level::warn, error, "Image polling daemon stopped.");
    });
    // Start-up ran its steps on this loop before; from now on only this thread runs it.
    loop.restart();
    // Without the restart, a loop left stopped by an earlier run would return here at once, before
    // any polling.
    loop.run();
  }).detach();
  spdlog::debug("Image polling daemon: {}", POLLING_THREAD_NAME);
}

}  // namespace arenavox::app::daemon
