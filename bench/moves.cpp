// A move request served: the reading of a whole move screen (the scene tests, eight OCR calls in
// flight together, the highlight and mark tests), as MoveController does it on the polling thread.
//
//   OMP_THREAD_LIMIT=1 taskset -c 2,3 bench_moves   # as on a 2-core machine
//
// BM_MoveRequest reports p50 and p90 of its iterations in milliseconds; its OCR pool has two
// threads, as the program's on a machine of two cores or more. BM_MoveSpeechLatency runs
// arenavox-sv against the OBS Studio and Bouyomi-chan stand-ins on a move selection screen,
// presses m or c through the control endpoint again and again, and reports how long after each
// press its text arrived at the speech stand-in (p50/p90 in milliseconds).
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "bench/support/percentiles.hpp"
#include "bench/support/stand_ins.hpp"
#include "repository/images.hpp"
#include "services/moves.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/moves.hpp"
#include "sim/bouyomichan_server.hpp"
#include "sim/capture.hpp"
#include "sim/control_client.hpp"
#include "sim/moves.hpp"
#include "sim/obs_server.hpp"
#include "sim/screens.hpp"
#include "support/async.hpp"

namespace ocr = arenavox::services::ocr;
namespace sim = arenavox::sim;
using arenavox::bench::report_percentiles;
using arenavox::domains::Effectiveness;
using arenavox::domains::MoveScene;

namespace {

const sim::MoveSlots SLOTS = {sim::SlotMove{"ハイドロポンプ", {8, 8}, Effectiveness::SUPER_EFFECTIVE},
                              sim::SlotMove{"れいとうビーム", {5, 16}, Effectiveness::EFFECTIVE},
                              sim::SlotMove{"ボディプレス", {0, 16}, Effectiveness::NOT_EFFECTIVE},
                              sim::SlotMove{"てっぺき", {24, 24}, std::nullopt}};

void BM_MoveRequest(benchmark::State& state, MoveScene scene) {
  static ocr::TextRecognizer recognizer({.tessdata = {}, .threads = 2});
  const arenavox::repository::images::ImageLoaderFactory factory;
  const arenavox::services::images::SceneImageRecognizer scenes(factory.scene());
  arenavox::services::MoveReader reader(
      arenavox::services::images::MoveImageRecognizer(factory.move()), scenes,
      std::make_unique<ocr::WinOcrMoveReader>(
          "ja", ocr::load_move_vocabulary(), recognize_on(recognizer), ocr::OcrReuse::UNCHANGED_INPUT,
          ocr::MOVE_NAMES_READ_WITH_CHARACTERS ? ocr::load_move_name_characters() : ocr::CharacterSet{}));
  const std::optional<int> cursor = scene == MoveScene::COMMAND ? std::optional<int>(1) : std::nullopt;
  const arenavox::support::Frame frame =
      sim::capture(sim::draw_move_screen(scene, SLOTS, {.seed = 2, .offset = {1, -1}, .cursor = cursor}));
  boost::asio::io_context loop;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto moves = arenavox::support::run_to_completion(loop, reader.read(frame));
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!moves || !moves->items()[0]) state.SkipWithError("the move screen was not read");
    benchmark::DoNotOptimize(moves);
  }
  report_percentiles(state, std::move(milliseconds));
}

BENCHMARK_CAPTURE(BM_MoveRequest, move_selection, MoveScene::COMMAND)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK_CAPTURE(BM_MoveRequest, pokemon_screen, MoveScene::POKEMON)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

// `request` is the control endpoint's name of the key, `spoken` the start of its text.
void BM_MoveSpeechLatency(benchmark::State& state, const char* request, const char* spoken) {
  constexpr int PRESSES = 20;
  const arenavox::support::Frame start = sim::capture(sim::battle_background(5));
  const arenavox::support::Frame moves =
      sim::capture(sim::draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 3, .offset = {0, 1}, .cursor = 1}));
  for (auto _ : state) {
    const std::uint16_t control = sim::free_loopback_port();
    // Start-up's test screenshot, then the move selection screen for the rest of the run.
    arenavox::bench::StandInRun run(
        [&](std::size_t index) {
          return sim::NamedFrame{"moves", index == 0 ? start : moves};
        },
        control);
    sim::BouyomichanServer& speech = run.speech();
    // Past start-up: the connection check spoken and the move screen polled for a while.
    if (!speech.wait_for_talks(1, std::chrono::seconds(60))) {
      state.SkipWithError("the program did not start");
      return;
    }
    run.wait_for_screenshots(30);
    std::mt19937 random(7);
    std::vector<double> milliseconds;
    std::string failure;
    for (int press = 0; press < PRESSES && failure.empty(); ++press) {
      // Presses fall anywhere between two screenshots.
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 100));
      const std::size_t before = speech.talks().size();
      const auto pressed = std::chrono::steady_clock::now();
      const std::string reply = sim::post_control_request(control, request);
      if (reply.find(" 204") == std::string::npos) failure = "the control endpoint said: " + reply;
      if (failure.empty() && !speech.wait_for_talks(before + 1, std::chrono::seconds(10))) failure = "no text";
      if (!failure.empty()) break;
      const sim::TalkRequest talk = speech.talks()[before];
      if (!talk.text.starts_with(spoken)) {
        failure = "spoken: " + talk.text;
        break;
      }
      milliseconds.push_back(std::chrono::duration<double, std::milli>(talk.received_at - pressed).count());
    }
    run.stop();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    report_percentiles(state, std::move(milliseconds));
  }
}
BENCHMARK_CAPTURE(BM_MoveSpeechLatency, moves, "moves", "技。")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MoveSpeechLatency, cursor, "cursor", "2番目、")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
