// Measures the terastal detector on terastallisations that the shipped models were not built
// from: for each tera type, shots with other backdrops and other Pokémon (new seeds), each a
// few frames of the battle, the omen, then the tera type's colours, every frame through the
// JPEG round trip that OBS Studio applies. Prints, per type, how often the primary type is
// right and how many runners-up were named, then the totals. Last it follows the demo's whole
// battle loop (at its full pace, as captured): the omen must be seen on the frames of its one
// terastallisation only, and only that one spoken.
//
//   arenavox-sv-terastal-accuracy [-n|--shots N] [-m|--model DIR] [-w|--write DIR]
//
// --model reads the .npz files from DIR instead of the resource root; --write also saves every
// frame as JPEG in DIR/<type>-<shot>/, for arenavox-sv-evaluate-terastal.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <opencv2/imgcodecs.hpp>

#include "repository/arrays.hpp"
#include "services/terastal.hpp"
#include "sim/capture.hpp"
#include "sim/scenario.hpp"
#include "sim/terastal.hpp"
#include "tools/common/command_line.hpp"

namespace {

namespace fs = std::filesystem;
using namespace arenavox;
using domains::TeraType;

constexpr int FRAMES_BEFORE = 3;
constexpr int OMEN_FRAMES = 8;
constexpr int FRAMES_AFTER = 6;

// The raw frames of one terastallisation, each as OBS Studio would deliver it: JPEG bytes.
std::vector<std::vector<std::uint8_t>> captured(const sim::TerastalShot& shot, TeraType type) {
  std::vector<std::vector<std::uint8_t>> frames;
  const auto still = sim::encode_jpeg(sim::terastal_shot_frame(shot));
  for (int i = 0; i < FRAMES_BEFORE; ++i) frames.push_back(still);
  for (int i = 0; i < OMEN_FRAMES; ++i) frames.push_back(sim::encode_jpeg(sim::terastal_omen_frame(shot, i)));
  for (int i = 0; i < FRAMES_AFTER; ++i) frames.push_back(sim::encode_jpeg(sim::tera_type_frame(shot, type, i)));
  return frames;
}

void write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("Cannot write " + file.string());
}

struct TypeResult {
  int right = 0;
  int with_runners_up = 0;
  int missed = 0;
  std::vector<std::string> wrong;  // the primary types named instead
};

TypeResult measure(TeraType type, int shots, const services::terastal::TerastalDetector& prototype,
                   const std::string& corpus) {
  TypeResult result;
  for (int shot = 0; shot < shots; ++shot) {
    services::terastal::TerastalDetector detector = prototype;
    std::optional<domains::TeraTypeDetectionSummary> summary;
    const auto frames = captured(sim::evaluation_shot(type, shot), type);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!corpus.empty()) {
        write(fs::path(corpus) / fmt::format("{}-{:03d}", domains::value_of(type), shot) / fmt::format("{:03d}.jpg", i),
              frames[i]);
      }
      auto found = detector.detect(cv::imdecode(frames[i], cv::IMREAD_COLOR));
      if (found) summary = std::move(found);
    }
    if (!summary) {
      ++result.missed;
    } else if (summary->primary.type == type) {
      ++result.right;
    } else {
      result.wrong.emplace_back(domains::value_of(summary->primary.type));
    }
    if (summary && !summary->possible.empty()) ++result.with_runners_up;
  }
  return result;
}

// The demo's loop through a copy of the detector: the omen frames outside the terastallisation
// (none is right) and the types spoken.
struct LoopResult {
  std::size_t frames = 0;
  std::size_t omen_frames = 0;        // in the terastallisation
  std::size_t stray_omen_frames = 0;  // anywhere else
  std::vector<std::string> spoken;
};

LoopResult follow_demo_loop(const services::terastal::TerastalDetector& prototype) {
  services::terastal::TerastalDetector detector = prototype;
  const sim::BattleScenario scenario(sim::ScenarioPace::FULL);
  LoopResult result;
  result.frames = scenario.frame_count();
  for (std::size_t index = 0; index < scenario.frame_count(); ++index) {
    const auto summary = detector.detect(sim::jpeg_round_trip(scenario.frame(index)));
    if (detector.last_observation().omen) {
      ++(scenario.label(index) == "terastal omen" ? result.omen_frames : result.stray_omen_frames);
    }
    if (summary) result.spoken.emplace_back(domains::value_of(summary->primary.type));
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Measures the terastal detector on simulated terastallisations it was not built from.",
               "arenavox-sv-terastal-accuracy");
  int shots = 10;
  std::string model;
  std::string corpus;
  app.add_option("-n,--shots", shots, "terastallisations per tera type")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("-m,--model", model, "folder of terastal-omen.npz and tera-type.npz (default: the shipped ones)");
  app.add_option("-w,--write", corpus, "also write every frame as JPEG below this folder");
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  try {
    const repository::ArrayRepository repository(model.empty() ? std::nullopt : std::optional<fs::path>(model));
    const services::terastal::TerastalDetector prototype = services::terastal::TerastalDetector::create(repository);
    // The types are measured in parallel, each on its own copies of the detector.
    std::vector<std::future<TypeResult>> results;
    for (const TeraType type : domains::ALL_TERA_TYPES) {
      results.push_back(std::async(std::launch::async, measure, type, shots, std::cref(prototype), corpus));
    }
    int right = 0;
    int total = 0;
    int with_runners_up = 0;
    int missed = 0;
    fmt::print("{:<10} {:>7} {:>8} {:>7}  wrong\n", "type", "right", "runners", "missed");
    for (std::size_t t = 0; t < results.size(); ++t) {
      const TypeResult result = results[t].get();
      fmt::print("{:<10} {:>3}/{:<3} {:>8} {:>7}  {}\n", domains::value_of(domains::ALL_TERA_TYPES[t]), result.right,
                 shots, result.with_runners_up, result.missed, fmt::join(result.wrong, " "));
      right += result.right;
      with_runners_up += result.with_runners_up;
      missed += result.missed;
      total += shots;
    }
    fmt::print("primary right: {}/{} ({:.1f} %), with runners-up: {}, no summary: {}\n", right, total,
               100.0 * right / total, with_runners_up, missed);
    const LoopResult loop = follow_demo_loop(prototype);
    fmt::print("demo loop: {} frames, omen on {} of its terastallisation, on {} elsewhere; spoken: {}\n", loop.frames,
               loop.omen_frames, loop.stray_omen_frames, fmt::join(loop.spoken, " "));
    return 0;
  } catch (const std::exception& error) {
    fmt::print(stderr, "terastal-accuracy: {}\n", error.what());
    return 1;
  }
}
