// One screenshot fetch against the loopback obs-websocket server, from the request to the
// decoded 1920×1080 frame, and the client's steps one by one.
//
// The server runs on a thread of its own (no screenshot delay, the encoded frame cached), so
// the client's cost is the CPU time of the benchmark's own thread: WebSocket read, message
// parse, Base64 and JPEG decoding. BM_Fetch reports per fetch the median of that time
// (client_cpu_ms) and of its two big steps (base64_ms, jpeg_ms, each with its share of the
// client time). Run it on one core: `taskset -c 4 bench_obs_fetch`.
//
// Sources, each sent as a quality-100 JPEG: "Game", a test pattern (about 0.9 MB), "Battle",
// the simulator's command screen in battle (about 1.3 MB), and "Noisy", the test pattern with
// strong noise (about 4 MB, near the largest replies OBS Studio sends).

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/screenshots/obs.hpp"
#include "clients/obs.hpp"
#include "clients/obs_wire.hpp"
#include "sim/obs_server.hpp"
#include "sim/screens.hpp"
#include "sim/test_pattern.hpp"
#include "support/async.hpp"

namespace {

namespace asio = boost::asio;
using namespace arenavox;
using clients::obs::ObsClient;

struct Setup {
  Setup() {
    server.set_source("Game", sim::test_pattern_frame());
    server.set_source("Battle", sim::draw_screen(sim::Screen::COMMAND));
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

// CPU time of the calling thread, in milliseconds: the server's thread does not count.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

nlohmann::json screenshot_request(const std::string& source) {
  return {{"sourceName", source},
          {"imageFormat", "jpg"},
          {"imageWidth", 1920},
          {"imageHeight", 1080},
          {"imageCompressionQuality", 100}};
}

// The steps of ObsScreenshotFetcher's fetch (get_source_screenshot, then decode_frame), timed
// one by one in the client thread's CPU time.
void BM_Fetch(benchmark::State& state, const std::string& source) {
  Setup& s = setup();
  std::vector<double> client_ms;
  std::vector<double> base64_ms;
  std::vector<double> jpeg_ms;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    const double started = thread_cpu_ms();
    auto response = support::run_to_completion(
        s.loop, s.client.request("GetSourceScreenshot", screenshot_request(source), std::chrono::seconds(3)));
    const std::string& image_data = response.data["imageData"].get_ref<const std::string&>();
    const double replied = thread_cpu_ms();
    const auto bytes = clients::obs::decode_image_data(image_data);
    const double base64_done = thread_cpu_ms();
    const cv::Mat frame = app::screenshots::decode_frame(bytes);
    const double decoded = thread_cpu_ms();
    if (frame.cols != 1920 || frame.rows != 1080) state.SkipWithError("wrong frame size");
    benchmark::DoNotOptimize(frame.data);
    reply_bytes = image_data.size();
    client_ms.push_back(decoded - started);
    base64_ms.push_back(base64_done - replied);
    jpeg_ms.push_back(decoded - base64_done);
  }
  const double client = median(client_ms);
  state.counters["imageData_MB"] = static_cast<double>(reply_bytes) / 1e6;
  state.counters["client_cpu_ms"] = client;
  state.counters["base64_ms"] = median(base64_ms);
  state.counters["jpeg_ms"] = median(jpeg_ms);
  state.counters["base64_share"] = median(base64_ms) / client;
  state.counters["jpeg_share"] = median(jpeg_ms) / client;
}

// The same fetch through the calls that the fetcher makes.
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

std::vector<std::uint8_t> jpeg_of(const std::string& source) {
  const auto reply = nlohmann::json::parse(reply_text(source));
  return clients::obs::decode_image_data(reply["d"]["responseData"]["imageData"].get_ref<const std::string&>());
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_data.size()));
}

// decode_frame, and for comparison OpenCV's decoder, which gives the same pixels.
void BM_JpegDecode(benchmark::State& state, const std::string& source) {
  const auto bytes = jpeg_of(source);
  for (auto _ : state) benchmark::DoNotOptimize(app::screenshots::decode_frame(bytes).data);
}

void BM_JpegDecodeOpenCv(benchmark::State& state, const std::string& source) {
  const auto bytes = jpeg_of(source);
  for (auto _ : state) benchmark::DoNotOptimize(cv::imdecode(bytes, cv::IMREAD_COLOR).data);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using Function = void (*)(benchmark::State&, const std::string&);
  const std::pair<const char*, Function> functions[] = {
      {"BM_ParseMessage", BM_ParseMessage},
      {"BM_JsonParseWhole", BM_JsonParseWhole},
      {"BM_Base64", BM_Base64},
      {"BM_JpegDecode", BM_JpegDecode},
      {"BM_JpegDecodeOpenCv", BM_JpegDecodeOpenCv},
      {"BM_Fetch", BM_Fetch},
      {"BM_GetSourceScreenshotAndDecode", BM_GetSourceScreenshotAndDecode},
  };
  for (const auto& [name, function] : functions) {
    for (const std::string source : {"Game", "Battle", "Noisy"}) {
      auto* benchmark = benchmark::RegisterBenchmark(fmt::format("{}/{}", name, source).c_str(), function, source)
                            ->Unit(benchmark::kMillisecond);
      // Medians per fetch within each repetition; the aggregates give their median over repetitions.
      if (function == BM_Fetch) benchmark->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
