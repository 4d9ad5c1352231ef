// Saves every frame fetched from OBS Studio, about ten a second, as JPEG files named after the
// moment each was written (the names of the program's screenshot saving), in the working
// directory. Runs until interrupted or until fetching has failed for good.
//
//   arenavox-sv-save-frames [-c|--config settings.toml]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/errors.hpp"
#include "app/screenshots/fetchers.hpp"
#include "app/screenshots/images.hpp"
#include "app/settings.hpp"
#include "support/async.hpp"
#include "support/logging.hpp"
#include "tools/common/command_line.hpp"

namespace {

namespace asio = boost::asio;
using namespace arenavox;
using app::errors::ErrorEvent;

// Sets the spacing of the deadlines, not a pause after each save: a fetch and save that take 30 ms
// leave about 70 ms to wait.
constexpr auto INTERVAL = std::chrono::milliseconds(100);

// The loop has no exit of its own, so this ends only by an exception, such as the FatalError that
// main catches. The fetcher is held by reference and must outlive the coroutine; main keeps it
// alive until the run is over.
asio::awaitable<void> save_frames(app::screenshots::ScreenshotFetcher& fetcher) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Counts from the previous deadline, not from the present, so late wake-ups do not add up:
    // after waking at 103 ms, the next deadline is still 200 ms.
    next += INTERVAL;
    const support::Result<app::screenshots::FetchedFrame> frame = co_await fetcher.fetch();
    // A failed fetch matches neither branch: nothing is saved or logged here, and the next cycle
    // tries again. Testing for an empty image first keeps it from reaching save_image.
    if (frame && frame->frame.empty()) {
      spdlog::warn("Skip a screenshot that did not decode.");
    } else if (frame && !app::screenshots::save_image(frame->frame)) {
      spdlog::warn("Failed to write a screenshot.");
    }
    // A cycle that took longer than the interval is followed at once, without catching up.
    next = std::max(next, std::chrono::steady_clock::now());
    // If work begun at 0 ms lasts until 250 ms, the deadline of 100 ms has become 250 ms, the wait
    // ends at once and the next deadline is 350 ms.
    timer.expires_at(next);
    // as_tuple returns a timer error as a value instead of throwing it, so a cancelled wait merely
    // starts the next cycle early.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> config;
  CLI::App app(
      "Saves every frame fetched from OBS Studio, about ten a second, as JPEG files named after the moment each "
      "was written, in the working directory, until interrupted.",
      "arenavox-sv-save-frames");
  app.add_option("-c,--config", config, "settings file with the [obs] connection (default: settings.toml here)")
      ->type_name("SETTINGS_TOML");
  if (const std::optional<int> status = tools::parse_command_line(app, argc, argv)) return *status;
  support::configure_logging({.debug = support::is_debug_enabled(std::getenv("_ARNVX_DEBUG"))});
  // Declared ahead of the fetcher, so it is destroyed after it; both the connecting and the saving
  // run on this one loop.
  asio::io_context loop(1);
  try {
    const app::settings::Settings settings = app::settings::load_settings(config);
    const auto fetcher = support::run_to_completion(
        loop, app::screenshots::ScreenshotFetcher::of_obs(settings.obs, {.error_event_handler = [](ErrorEvent event) {
                                                            spdlog::debug("Error event: {}",
                                                                          app::errors::to_string(event));
                                                          }}));
    support::run_to_completion(loop, save_frames(*fetcher));
  } catch (const app::errors::ConfigurationError& error) {
    fmt::print(stderr, "{}\n", error.what());
    return 1;
  } catch (const app::errors::FatalError&) {
    fmt::print(stderr, "Fetching frames from OBS Studio failed too often; stopped.\n");
    return 1;
  }
  return 0;
}
