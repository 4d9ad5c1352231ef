// The terastal detector's costs with the shipped models, OpenCV held to one thread.
// Goals on one core: the omen test at most 3 ms per frame, one scored frame at most 15 ms, the
// references held at most 40 MB.
//   omen/battle          a frame without the omen: the inner region fails (every frame's cost)
//   omen/first-frame     the first omen frame: inner and outer region both tested
//   omen/held            an omen already accepted: the inner region alone
//   score/tera-frame     one frame scored against every reference
// The counters give the bytes of the reference histograms and how much the process grew while
// loading them.
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "repository/arrays.hpp"
#include "services/images/terastal.hpp"
#include "sim/capture.hpp"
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
