// One screenshot fetch against the loopback obs-websocket server, from the request to the
// decoded 1920×1080 frame, with the time spent in Base64 and in JPEG decoding.
//
// The server runs on a thread of its own and caches the encoded frame, so the CPU time column
// is the client's own work on one core (WebSocket read, JSON parse, Base64, JPEG decoding).
// Sources: "Game", a test pattern (a JPEG of about 0.9 MB), and "Noisy", the same with strong
// noise (about 4 MB, near the largest replies OBS Studio sends).

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/screenshots/obs.hpp"
#include "clients/obs.hpp"
#include "sim/obs_server.hpp"
#include "sim/test_pattern.hpp"
#include "support/async.hpp"

namespace {

namespace asio = boost::asio;
using namespace arenavox;
using clients::obs::ObsClient;
using Clock = std::chrono::steady_clock;

struct Setup {
  Setup() {
    server.set_source("Game", sim::test_pattern_frame());
    server.set_source("Noisy", sim::test_pattern_frame(1920, 1080, 96));
    support::run_to_completion(loop, [this]() -> asio::awaitable<void> {
      const bool connected = co_await client.ensure_connection();
      const bool identified = co_await client.ensure_identified();
      if (!connected || !identified) throw std::runtime_error("cannot reach the obs-websocket server");
    }());
  }

  // No screenshot delay: the figures are the client's, not OBS Studio's rendering time.
  sim::ObsServer server{{.password = "secret", .screenshot_delay = std::chrono::milliseconds(0)}};
  asio::io_context loop{1};
  ObsClient client{server.port(), "secret"};
};

Setup& setup() {
  static Setup* instance = new Setup;  // lives for the whole run
  return *instance;
}

nlohmann::json screenshot_request(const std::string& source) {
  return {{"sourceName", source},
          {"imageFormat", "jpg"},
          {"imageWidth", 1920},
          {"imageHeight", 1080},
          {"imageCompressionQuality", 100}};
}

// The steps of ObsScreenshotFetcher's fetch, timed one by one.
void BM_Fetch(benchmark::State& state, const std::string& source) {
  Setup& s = setup();
  double base64_seconds = 0;
  double jpeg_seconds = 0;
  double total_seconds = 0;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto response = support::run_to_completion(
        s.loop, s.client.request("GetSourceScreenshot", screenshot_request(source), std::chrono::seconds(3)));
    const std::string& image_data = response.data["imageData"].get_ref<const std::string&>();
    const auto replied = Clock::now();
    const auto bytes = clients::obs::decode_image_data(image_data);
    const auto base64_done = Clock::now();
    const cv::Mat frame = app::screenshots::decode_frame(bytes);
    const auto decoded = Clock::now();
    if (frame.cols != 1920 || frame.rows != 1080) state.SkipWithError("wrong frame size");
    benchmark::DoNotOptimize(frame.data);
    reply_bytes = image_data.size();
    base64_seconds += std::chrono::duration<double>(base64_done - replied).count();
    jpeg_seconds += std::chrono::duration<double>(decoded - base64_done).count();
    total_seconds += std::chrono::duration<double>(decoded - started).count();
  }
  state.counters["imageData_MB"] = static_cast<double>(reply_bytes) / 1e6;
  state.counters["base64_ms"] = benchmark::Counter(base64_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["jpeg_ms"] = benchmark::Counter(jpeg_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["base64_share"] = base64_seconds / total_seconds;
  state.counters["jpeg_share"] = jpeg_seconds / total_seconds;
}

// The same fetch through the public call that the fetcher uses.
void BM_GetSourceScreenshotAndDecode(benchmark::State& state, const std::string& source) {
  Setup& s = setup();
  for (auto _ : state) {
    const auto bytes = support::run_to_completion(s.loop, s.client.get_source_screenshot(source));
    const cv::Mat frame = app::screenshots::decode_frame(bytes);
    benchmark::DoNotOptimize(frame.data);
  }
}

// The client-side steps alone, on the reply text of one fetch.
std::string reply_text(const std::string& source) {
  Setup& s = setup();
  auto response = support::run_to_completion(
      s.loop, s.client.request("GetSourceScreenshot", screenshot_request(source), std::chrono::seconds(3)));
  return nlohmann::json{{"op", 7}, {"d", {{"requestId", "1"}, {"responseData", response.data}}}}.dump();
}

// What the client does with a reply's text, and, for comparison, a plain parse of all of it.
void BM_ParseMessage(benchmark::State& state, const std::string& source) {
  const std::string text = reply_text(source);
  for (auto _ : state) benchmark::DoNotOptimize(clients::obs::parse_message(text));
}

void BM_JsonParseWhole(benchmark::State& state, const std::string& source) {
  const std::string text = reply_text(source);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}

void BM_Base64(benchmark::State& state, const std::string& source) {
  const auto reply = nlohmann::json::parse(reply_text(source));
  const std::string& image_data = reply["d"]["responseData"]["imageData"].get_ref<const std::string&>();
  for (auto _ : state) benchmark::DoNotOptimize(clients::obs::decode_image_data(image_data));
}

void BM_JpegDecode(benchmark::State& state, const std::string& source) {
  const auto reply = nlohmann::json::parse(reply_text(source));
  const auto bytes = clients::obs::decode_image_data(reply["d"]["responseData"]["imageData"].get_ref<const std::string&>());
  for (auto _ : state) benchmark::DoNotOptimize(app::screenshots::decode_frame(bytes).data);
}

BENCHMARK_CAPTURE(BM_ParseMessage, game, std::string("Game"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JsonParseWhole, game, std::string("Game"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64, game, std::string("Game"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegDecode, game, std::string("Game"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseMessage, noisy, std::string("Noisy"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JsonParseWhole, noisy, std::string("Noisy"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64, noisy, std::string("Noisy"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegDecode, noisy, std::string("Noisy"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, game, std::string("Game"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);  // mean, median, stddev
BENCHMARK_CAPTURE(BM_Fetch, noisy, std::string("Noisy"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_GetSourceScreenshotAndDecode, game, std::string("Game"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetSourceScreenshotAndDecode, noisy, std::string("Noisy"))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
