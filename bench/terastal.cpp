// The terastal detector's costs with the shipped models, OpenCV held to one thread.
// Goals on one core: the omen test at most 3 ms per frame, one scored frame at most 15 ms, the
// references held at most 40 MB.
//   omen/battle          a frame without the omen: the inner region fails (every frame's cost)
//   omen/first-frame     the first omen frame: inner and outer region both tested
//   omen/held            an omen already accepted: the inner region alone
//   score/tera-frame     one frame scored against every reference
// The counters give the bytes of the reference histograms and how much the process grew while
// loading them.
//   latency/spoken       arenavox-sv against the OBS Studio and Bouyomi-chan stand-ins over a
//                        dozen terastallisations of different types: how long after the first
//                        frame without the omen was served the type was spoken (p50/p90/max, in
//                        ms; goal at most 800 ms), and how many were spoken right
//
//   taskset -c 0 env OMP_THREAD_LIMIT=1 bench_terastal    # one core
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "app/notifications/texts.hpp"
#include "bench/support/stand_ins.hpp"
#include "repository/arrays.hpp"
#include "services/images/terastal.hpp"
#include "sim/capture.hpp"
#include "sim/latency.hpp"
#include "sim/obs_server.hpp"
#include "sim/screens.hpp"
#include "sim/terastal.hpp"

namespace {

using namespace arenavox;
using services::images::TerastalOmenDetector;
using services::images::TeraTypeDetector;

const sim::TerastalShot SHOT = sim::evaluation_shot(domains::TeraType::GHOST, 3);

TerastalOmenDetector omen_detector() {
  static const repository::TerastalOmenModel model = repository::ArrayRepository().load_terastal_omen_model();
  return TerastalOmenDetector(model);
}

// Resident memory in bytes, where the system tells it (Linux); 0 elsewhere.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

void omen_on_battle(benchmark::State& state) {
  TerastalOmenDetector detector = omen_detector();
  const support::Frame frame = sim::jpeg_round_trip(sim::terastal_shot_frame(SHOT));
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(frame));
}

void omen_first_frame(benchmark::State& state) {
  const TerastalOmenDetector fresh = omen_detector();
  const support::Frame frame = sim::jpeg_round_trip(sim::terastal_omen_frame(SHOT, 0));
  for (auto _ : state) {
    TerastalOmenDetector detector = fresh;
    benchmark::DoNotOptimize(detector.detect(frame));
  }
}

void omen_held(benchmark::State& state) {
  TerastalOmenDetector detector = omen_detector();
  const support::Frame frame = sim::jpeg_round_trip(sim::terastal_omen_frame(SHOT, 0));
  if (!detector.detect(frame)) state.SkipWithError("the omen frame shows no omen");
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(frame));
}

// The references, loaded once, with how much the process grew meanwhile.
struct Loaded {
  double before = resident_bytes();
  TeraTypeDetector detector{repository::ArrayRepository().load_tera_type_models()};
  double grown = resident_bytes() - before;
};

void score_tera_frame(benchmark::State& state) {
  static const Loaded loaded;
  const TeraTypeDetector& detector = loaded.detector;
  const support::Frame frame = sim::jpeg_round_trip(sim::tera_type_frame(SHOT, domains::TeraType::GHOST, 0));
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(frame));
  state.counters["references_MB"] = static_cast<double>(detector.reference_bytes()) / 1e6;
  state.counters["loading_grew_MB"] = loaded.grown / 1e6;
  state.counters["references"] = static_cast<double>(detector.models().size());
}

void latency_spoken(benchmark::State& state) {
  // Each terastallisation: battle frames, the close-up, the omen, then the tera type's colours;
  // one frame per screenshot request, as the demo serves them. Shots the models never saw.
  constexpr int RUNS = 12;
  std::vector<sim::NamedFrame> script{{"start", sim::battle_background(5)}};
  const support::Frame battle = sim::capture(sim::battle_background(6));
  std::vector<domains::TeraType> types;
  for (int run = 0; run < RUNS; ++run) {
    const auto type = domains::ALL_TERA_TYPES[static_cast<std::size_t>(run * 5) % domains::ALL_TERA_TYPES.size()];
    types.push_back(type);
    script.insert(script.end(), 12, {fmt::format("battle {}", run), battle});
    const auto frames = sim::terastallisation_frames(sim::evaluation_shot(type, 50 + run), type, 3, 10, 12);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const char* stage = i < 3 ? "shot" : i < 13 ? "omen" : "tera";
      script.push_back({fmt::format("{} {}", stage, run), frames[i]});
    }
  }
  script.insert(script.end(), 12, {"battle end", battle});
  for (auto _ : state) {
    const arenavox::bench::ScriptedRun run = arenavox::bench::run_over_script(script);
    const auto& talks = run.talks;
    const auto latencies = sim::talk_latencies(
        run.screens, talks, [](const std::string& screen) { return screen.starts_with("tera "); },
        [](const std::string& text) { return text.starts_with("テラスタイプ"); });
    std::vector<std::string> spoken;
    for (const auto& talk : talks) {
      if (talk.text.starts_with("テラスタイプ")) spoken.push_back(talk.text);
    }
    if (latencies.size() != RUNS || spoken.size() != RUNS) {
      state.SkipWithError(fmt::format("{} types spoken after {} terastallisations", spoken.size(), RUNS).c_str());
      return;
    }
    int right = 0;
    const app::notifications::SpokenTexts texts;
    for (int run = 0; run < RUNS; ++run) {
      const auto alone =
          texts.tera_type(domains::TeraTypeDetectionSummary{{types[static_cast<std::size_t>(run)], 0}, {}});
      right += spoken[static_cast<std::size_t>(run)].starts_with(*alone);
    }
    std::vector<double> ms;
    for (const auto latency : latencies) ms.push_back(std::chrono::duration<double, std::milli>(latency).count());
    std::ranges::sort(ms);
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[static_cast<std::size_t>(0.9 * static_cast<double>(ms.size() - 1))];
    state.counters["max_ms"] = ms.back();
    state.counters["right"] = right;
    state.counters["runs"] = RUNS;
  }
}

const bool registered = [] {
  using Benchmark = void (*)(benchmark::State&);
  const std::pair<const char*, Benchmark> benchmarks[] = {{"omen/battle", omen_on_battle},
                                                          {"omen/first-frame", omen_first_frame},
                                                          {"omen/held", omen_held},
                                                          {"score/tera-frame", score_tera_frame}};
  for (const auto& [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("latency/spoken", latency_spoken)
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
