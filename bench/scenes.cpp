// Classifying one frame of each simulated screen, as the polling loop does ten times a second.
// Goal: at most 2 ms per frame (median) on one core. OpenCV is held to one thread, the pieces
// come from the loader's memo (warmed before timing), only the small regions are converted.
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "repository/images.hpp"
#include "services/scenes.hpp"
#include "sim/capture.hpp"
#include "sim/screens.hpp"

namespace {

using namespace arenavox;

const services::images::SceneImageRecognizer& recognizer() {
  static const services::images::SceneImageRecognizer shared(repository::images::ImageLoaderFactory().scene());
  return shared;
}

support::Frame captured(sim::Screen screen) {
  return sim::capture(sim::draw_screen(screen, {.seed = 3, .offset = {1, -1}}), {.noise_sigma = 2.0});
}

void classify(benchmark::State& state, sim::Screen screen) {
  const support::Frame frame = captured(screen);
  services::scenes::SceneDetector detector(recognizer());
  detector.detect(frame);  // fills the memo
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(frame));
}

// The longest road: nothing recognised while a command phase is held, so the two B-icon
// tests run too.
void classify_gap_in_command_phase(benchmark::State& state) {
  const support::Frame command = captured(sim::Screen::COMMAND), battle = captured(sim::Screen::BATTLE);
  services::scenes::SceneDetector detector(recognizer(), 1000000);
  detector.detect(command);
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(battle));
}

const bool registered = [] {
  for (const sim::Screen screen : sim::all_screens()) {
    benchmark::RegisterBenchmark(("classify/" + std::string(sim::name(screen))).c_str(), classify, screen)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("classify/battle-during-command-hold", classify_gap_in_command_phase)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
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
