// Latency of recognize_text by kind of game text, and of the reads the program issues together.
//
//   bench_ocr                       # every benchmark
//   taskset -c 0,1 bench_ocr        # as on a 2-core machine
//   OMP_THREAD_LIMIT=1 bench_ocr    # what the program's scripts set
//
// Each benchmark reports p50 and p90 of its iterations in milliseconds; Memory reports the
// resident set growth of recognisers of one and two threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <opencv2/imgproc.hpp>

#include "services/ocr/common.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/hp.hpp"
#include "services/ocr/moves.hpp"
#include "sim/text.hpp"
#include "support/async.hpp"

namespace asio = boost::asio;
namespace ocr = arenavox::services::ocr;
namespace sim = arenavox::sim;
using arenavox::domains::Fraction;
using arenavox::domains::HpScene;
using arenavox::domains::MoveScene;

namespace {

cv::Mat captured(const cv::Mat& frame, const arenavox::support::Region& region) {
  return arenavox::support::cut(sim::jpeg_round_trip(frame), region).clone();
}

cv::Mat hp_image(Fraction hp, HpScene scene) {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  sim::fill_panel(frame, sim::ally_hp_rect(scene), {44, 38, 34}, 1);
  sim::draw_ally_hp(frame, scene, hp);
  return ocr::prepare_ally_hp(captured(frame, sim::ally_hp_rect(scene)));
}

cv::Mat pp_image(Fraction pp, int slot) {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  sim::fill_panel(frame, sim::move_pp_rect(MoveScene::COMMAND, slot), {62, 54, 50}, 2);
  sim::draw_move_pp(frame, MoveScene::COMMAND, slot, pp);
  return ocr::prepare_move_pp(captured(frame, sim::move_pp_rect(MoveScene::COMMAND, slot)));
}

cv::Mat move_image(std::string_view name, int slot) {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  sim::fill_panel(frame, sim::move_name_rect(MoveScene::COMMAND, slot), {62, 54, 50}, 3);
  sim::draw_move_name(frame, MoveScene::COMMAND, slot, name, false);
  return ocr::prepare_move_name(captured(frame, sim::move_name_rect(MoveScene::COMMAND, slot)), false);
}

cv::Mat log_image() {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  const arenavox::support::Region region = sim::battle_log_rect();
  sim::fill_panel(frame, region, {22, 20, 20}, 4);
  sim::draw_battle_log(frame, {{{{"相手の"}, {"サーフゴーの", sim::YELLOW_TEXT}, {"ゴールドラッシュ！"}}, ""},
                               {{{"効果は"}, {"バツグンだ！"}}, ""}});
  cv::Mat cut = captured(frame, region).rowRange(16, region.height()).clone();
  cv::rectangle(cut, cv::Point(0, 49), cv::Point(cut.cols, 65), cv::Scalar::all(0), cv::FILLED);
  return ocr::optimize_for_ocr(cut, ocr::TextColor::WHITE_AND_YELLOW);
}

struct Request {
  cv::Mat image;
  ocr::OcrLayout hint;
};

// Recognisers by thread count, made once: Init takes a while and is not what is measured.
ocr::TextRecognizer& recognizer(std::size_t threads) {
  static std::map<std::size_t, std::unique_ptr<ocr::TextRecognizer>> recognizers;
  auto& slot = recognizers[threads];
  if (!slot)
    slot = std::make_unique<ocr::TextRecognizer>(ocr::TextRecognizerOptions{.tessdata = {}, .threads = threads});
  return *slot;
}

asio::awaitable<void> recognize_together(ocr::TextRecognizer& recognizer, const std::vector<Request>& requests) {
  const auto executor = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(executor, recognizer.recognize(cv::Mat()), asio::deferred));
  std::vector<Operation> operations;
  for (const Request& request : requests) {
    operations.push_back(
        asio::co_spawn(executor, recognizer.recognize(request.image, "ja", request.hint), asio::deferred));
  }
  auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(operations))
                                      .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  benchmark::DoNotOptimize(results);
}

void report_percentiles(benchmark::State& state, std::vector<double>& milliseconds) {
  if (milliseconds.empty()) return;
  std::ranges::sort(milliseconds);
  const auto at = [&](double q) { return milliseconds[static_cast<std::size_t>(q * (milliseconds.size() - 1))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
}

void run(benchmark::State& state, std::size_t threads, const std::vector<Request>& requests) {
  ocr::TextRecognizer& ocr = recognizer(threads);
  asio::io_context loop;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    arenavox::support::run_to_completion(loop, recognize_together(ocr, requests));
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, milliseconds);
}

// One call at a time on one thread, by kind.
void BM_OneCall(benchmark::State& state, Request request) { run(state, 1, {std::move(request)}); }
BENCHMARK_CAPTURE(BM_OneCall, hp, Request{hp_image({123, 156}, HpScene::COMMAND), ocr::OcrLayout::NUMBERS})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneCall, pp, Request{pp_image({8, 16}, 0), ocr::OcrLayout::NUMBERS})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneCall, move_name, Request{move_image("ハイドロポンプ", 0), ocr::OcrLayout::LINE})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneCall, two_line_log, Request{log_image(), ocr::OcrLayout::BLOCK})->Unit(benchmark::kMillisecond);

// The reads of one frame or request, issued together, by pool size.
void BM_TwoHpReads(benchmark::State& state) {
  run(state, static_cast<std::size_t>(state.range(0)),
      {{hp_image({123, 156}, HpScene::COMMAND), ocr::OcrLayout::NUMBERS},
       {hp_image({98, 156}, HpScene::MOVE), ocr::OcrLayout::NUMBERS}});
}
BENCHMARK(BM_TwoHpReads)->ArgName("threads")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_EightMoveReads(benchmark::State& state) {
  static const std::vector<Request> requests = [] {
    std::vector<Request> r;
    const char* names[] = {"ハイドロポンプ", "れいとうビーム", "テラバースト", "まもる"};
    for (int slot = 0; slot < 4; ++slot) {
      r.push_back({move_image(names[slot], slot), ocr::OcrLayout::LINE});
      r.push_back({pp_image({5 + slot, 16}, slot), ocr::OcrLayout::NUMBERS});
    }
    return r;
  }();
  run(state, static_cast<std::size_t>(state.range(0)), requests);
}
BENCHMARK(BM_EightMoveReads)->ArgName("threads")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// A two-line log box is read phrase by phrase, its phrases spread over the pool.
void BM_LogRead(benchmark::State& state) {
  static const std::vector<Request> requests = {{log_image(), ocr::OcrLayout::BLOCK}};
  run(state, static_cast<std::size_t>(state.range(0)), requests);
}
BENCHMARK(BM_LogRead)->ArgName("threads")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident growth for a recogniser, measured in a child process each, so that what the
// allocator keeps from one measurement does not hide the next: one thread with both models, two
// threads (the default pool; the difference is what a thread's instances take), and one thread
// with the Japanese model alone.
double instance_megabytes(const std::filesystem::path& tessdata, std::size_t threads = 1) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const long before = resident_kib();
    ocr::TextRecognizer pool({.tessdata = tessdata, .threads = threads});
    const double megabytes = (resident_kib() - before) / 1024.0;
    [[maybe_unused]] const auto written = write(channel[1], &megabytes, sizeof megabytes);
    _exit(0);
  }
  close(channel[1]);
  double megabytes = -1;
  if (read(channel[0], &megabytes, sizeof megabytes) != sizeof megabytes) megabytes = -1;
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return megabytes;
}

void BM_Memory(benchmark::State& state) {
  for (auto _ : state) {
    const auto folder = std::filesystem::temp_directory_path() / "arnvx-bench-jpn-only";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / "jpn.traineddata");
    std::filesystem::create_symlink("/usr/share/tesseract-ocr/5/tessdata/jpn.traineddata", folder / "jpn.traineddata");
    state.counters["pool1_MB"] = instance_megabytes({}, 1);
    state.counters["pool2_MB"] = instance_megabytes({}, 2);
    state.counters["pool1_jpn_only_MB"] = instance_megabytes(folder, 1);
    std::filesystem::remove_all(folder);
  }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
