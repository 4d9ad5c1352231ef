// The cost of the HP readings of every frame, and how soon the program speaks the HP once a
// command screen is shown.
//
//   taskset -c 0,1 env OMP_THREAD_LIMIT=1 bench_hp    # as on a 2-core machine, as the scripts run
//
// BM_OpponentGauge reads the opponent's bar at both places of one captured frame (time per
// frame). BM_AllyHpRead reads the player's numbers at both places, the two OCR calls together,
// and reports p50/p90 in milliseconds. BM_HpLatency runs arenavox-sv against the OBS Studio and
// Bouyomi-chan stand-ins over a dozen command phases and reports, in seconds, how long after
// each command screen was first served its HP texts arrived (p50/p90), "指示開始" included.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "bench/support/percentiles.hpp"
#include "bench/support/stand_ins.hpp"
#include "services/images/hp.hpp"
#include "services/ocr/hp.hpp"
#include "sim/capture.hpp"
#include "sim/hp.hpp"
#include "sim/latency.hpp"
#include "sim/obs_server.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/async.hpp"

namespace {

namespace sim = arenavox::sim;
using arenavox::bench::report_percentiles;
using arenavox::domains::Fraction;
using arenavox::domains::HpScene;
using arenavox::support::Frame;

// A command screen with the opponent's bar and the player's numbers at the command places.
Frame command_screen(double opponent, Fraction ally, std::uint64_t seed) {
  Frame frame = sim::draw_screen(sim::Screen::COMMAND, {.seed = seed});
  sim::draw_opponent_hp_gauge(frame, HpScene::COMMAND, opponent);
  sim::fill_panel(frame, sim::ally_hp_rect(HpScene::COMMAND), {44, 38, 34}, static_cast<unsigned>(seed));
  sim::draw_ally_hp(frame, HpScene::COMMAND, ally);
  return frame;
}

void BM_OpponentGauge(benchmark::State& state, bool shown) {
  Frame frame = sim::battle_background(3);
  if (shown) {
    sim::draw_opponent_hp_gauge(frame, HpScene::COMMAND, 0.57);
    sim::draw_opponent_hp_gauge(frame, HpScene::MOVE, 0.3);
  }
  const Frame captured = sim::capture(frame);
  for (auto _ : state) benchmark::DoNotOptimize(arenavox::services::images::recognize_opponent_hps(captured));
}
BENCHMARK_CAPTURE(BM_OpponentGauge, both_places_shown, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpponentGauge, none_shown, false)->Unit(benchmark::kMicrosecond);

void BM_AllyHpRead(benchmark::State& state) {
  Frame frame = sim::battle_background(4);
  for (const auto& [scene, hp] :
       {std::pair{HpScene::COMMAND, Fraction{123, 156}}, {HpScene::MOVE, Fraction{98, 156}}}) {
    sim::fill_panel(frame, sim::ally_hp_rect(scene), {44, 38, 34}, 4);
    sim::draw_ally_hp(frame, scene, hp);
  }
  const Frame captured = sim::capture(frame);
  const auto reader = arenavox::services::ocr::AllyHpReader::of_win_ocr();
  boost::asio::io_context loop;
  arenavox::support::run_to_completion(loop, reader->read(captured));  // the recogniser's start-up
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(arenavox::support::run_to_completion(loop, reader->read(captured)));
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, std::move(milliseconds), "ms");
}
BENCHMARK(BM_AllyHpRead)->Unit(benchmark::kMillisecond);

void BM_HpLatency(benchmark::State& state) {
  constexpr int PHASES = 12;
  // Each phase: battle frames longer than the scene hold, then a command screen. One frame per
  // screenshot request, as the demo serves them.
  std::vector<sim::NamedFrame> script{{"start", sim::battle_background(5)}};
  const Frame battle = sim::capture(sim::battle_background(6));
  for (int phase = 0; phase < PHASES; ++phase) {
    script.insert(script.end(), 12, {fmt::format("battle {}", phase), battle});
    const Frame command = command_screen(1.0 - 0.07 * phase, {180 - 10 * phase, 187}, 7 + phase);
    script.insert(script.end(), 8, {fmt::format("command {}", phase), command});
  }
  for (auto _ : state) {
    const arenavox::bench::ScriptedRun run = arenavox::bench::run_over_script(script);
    const auto is_command = [](const std::string& screen) { return screen.starts_with("command"); };
    const auto& talks = run.talks;
    const auto opponent = sim::talk_latencies(
        run.screens, talks, is_command, [](const std::string& text) { return text.starts_with("相手エイチピー"); });
    const auto ally = sim::talk_latencies(run.screens, talks, is_command,
                                          [](const std::string& text) { return text.starts_with("味方エイチピー"); });
    if (opponent.size() != PHASES || ally.size() != PHASES) {
      state.SkipWithError(
          fmt::format("HP spoken after {} and {} of {} command screens", opponent.size(), ally.size(), PHASES).c_str());
      return;
    }
    std::vector<double> ms;
    for (const auto latency : opponent) ms.push_back(std::chrono::duration<double, std::milli>(latency).count());
    report_percentiles(state, ms, "opponent_ms");
    ms.clear();
    for (const auto latency : ally) ms.push_back(std::chrono::duration<double, std::milli>(latency).count());
    report_percentiles(state, ms, "ally_ms");
  }
}
BENCHMARK(BM_HpLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
