// A move request served: the reading of a whole move screen (the scene tests, eight OCR calls in
// flight together, the highlight and mark tests), as MoveController does it on the polling thread.
//
//   OMP_THREAD_LIMIT=1 taskset -c 2,3 bench_moves   # as on a 2-core machine
//
// Each benchmark reports p50 and p90 of its iterations in milliseconds. The OCR pool has two
// threads, as the program's on a machine of two cores or more.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "repository/images.hpp"
#include "services/moves.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/moves.hpp"
#include "sim/capture.hpp"
#include "sim/moves.hpp"
#include "support/async.hpp"

namespace ocr = arenavox::services::ocr;
namespace sim = arenavox::sim;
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
      std::make_unique<ocr::WinOcrMoveReader>("ja", ocr::load_move_vocabulary(), recognize_on(recognizer)));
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
  std::ranges::sort(milliseconds);
  const auto at = [&](double q) { return milliseconds[static_cast<std::size_t>(q * (milliseconds.size() - 1))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
}

BENCHMARK_CAPTURE(BM_MoveRequest, move_selection, MoveScene::COMMAND)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK_CAPTURE(BM_MoveRequest, pokemon_screen, MoveScene::POKEMON)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
