// What the whole program costs per frame over a simulated battle: the demo's frames, as OBS
// Studio sends them (JPEG), decoded and handed to the program's own components and pipeline, ten
// frames a second, without the OBS Studio and Bouyomi-chan stand-ins (texts are counted, not
// sent; the fetch step is the decoding only, not the WebSocket message).
//
//   taskset -c 2,3 env OMP_THREAD_LIMIT=1 bench_pipeline [--frames DIR] [--short] [--loops N]
//       [--ocr-reuse on|off] [--noise SIGMA] [--unpaced] [--request KEY@N]...
//
// The frames are those of `arenavox-sv-demo --save-frames DIR` (written to a temporary folder
// first when no DIR is given), read one at a time so that only the program's own memory counts.
// --ocr-reuse off has every OCR reader recognise every time, for comparison; --noise adds
// Gaussian noise of SIGMA levels before the JPEG, as a noisy capture would; --unpaced runs the
// frames back to back instead of one every 0.1 s; --request makes the control window's request
// of KEY (any of the window's keys but r) just before frame N of each loop (counted from 1).
// It prints the cost report the demo prints, then how often each OCR reader found its prepared
// image unchanged. --screens lists the frame at which each screen of the battle begins (for
// --request), and ends.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "app/components.hpp"
#include "app/costs.hpp"
#include "app/notifications/texts.hpp"
#include "app/pipeline.hpp"
#include "app/requests.hpp"
#include "app/screenshots/obs.hpp"
#include "app/settings.hpp"
#include "bench/support/stand_ins.hpp"
#include "services/ocr/engine_selection.hpp"
#include "services/ocr/messages.hpp"
#include "sim/capture.hpp"
#include "sim/process.hpp"
#include "sim/scenario.hpp"
#include "support/async.hpp"
#include "support/platform.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ocr = arenavox::services::ocr;
namespace app = arenavox::app;
namespace sim = arenavox::sim;
using namespace arenavox;

constexpr std::string_view USAGE =
    "usage: bench_pipeline [--frames DIR] [--short] [--loops N] [--ocr-reuse on|off] [--noise SIGMA] [--unpaced]\n"
    "                      [--request KEY@N]...\n"
    "       bench_pipeline [--short] --screens\n";

struct Request {
  char key;
  std::size_t frame;  // of each loop, counted from 1
};

struct Options {
  std::optional<fs::path> frames;
  bool short_pace = false;
  int loops = 1;
  ocr::OcrReuse reuse = ocr::OcrReuse::UNCHANGED_INPUT;
  double noise = 0;
  bool paced = true;
  std::vector<Request> requests;
  bool screens = false;
};

// The whole text as a number of digits: "3x", "-1" and "" are no numbers.
std::optional<unsigned long> whole_number(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--frames" && has_value) {
      options.frames = argv[++i];
    } else if (argument == "--short") {
      options.short_pace = true;
    } else if (argument == "--loops" && has_value) {
      const std::optional<unsigned long> loops = whole_number(argv[++i]);
      if (!loops || *loops < 1 || *loops > static_cast<unsigned long>(std::numeric_limits<int>::max())) {
        return std::nullopt;
      }
      options.loops = static_cast<int>(*loops);
    } else if (argument == "--ocr-reuse" && has_value) {
      const std::string_view value = argv[++i];
      if (value != "on" && value != "off") return std::nullopt;
      options.reuse = value == "on" ? ocr::OcrReuse::UNCHANGED_INPUT : ocr::OcrReuse::NEVER;
    } else if (argument == "--noise" && has_value) {
      const std::string_view text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.noise);
      if (error != std::errc{} || end != text.data() + text.size() || !(options.noise >= 0)) return std::nullopt;
    } else if (argument == "--screens") {
      options.screens = true;
    } else if (argument == "--unpaced") {
      options.paced = false;
    } else if (argument == "--request" && has_value) {
      const std::string text = argv[++i];
      if (text.size() < 3 || text[1] != '@') return std::nullopt;
      const std::optional<unsigned long> frame = whole_number(std::string_view(text).substr(2));
      if (!frame || *frame == 0) return std::nullopt;
      options.requests.push_back({text[0], *frame});
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Counts the texts it is given and sends none.
class CountingNotifier final : public app::notifications::TextNotifier {
 public:
  using TextNotifier::TextNotifier;
  std::size_t spoken = 0;

 protected:
  asio::awaitable<bool> speak(std::string) override {
    ++spoken;
    co_return true;
  }
};

// The program's OCR readers, kept at hand to ask how often each recognised.
class WatchedOcrEngine final : public ocr::OcrEngine {
 public:
  explicit WatchedOcrEngine(ocr::OcrReuse reuse) : reuse_(reuse) {}

  std::unique_ptr<ocr::AllyHpReader> ally_hp_reader() const override {
    auto reader = ocr::AllyHpReader::of_win_ocr("ja", reuse_);
    hp = dynamic_cast<const ocr::WinOcrAllyHpReader*>(reader.get());
    return reader;
  }
  std::unique_ptr<ocr::LogReader> log_reader() const override {
    auto reader = ocr::LogReader::of_win_ocr("ja", reuse_);
    log = dynamic_cast<const ocr::WinOcrLogReader*>(reader.get());
    return reader;
  }
  std::unique_ptr<ocr::MoveReader> move_reader() const override {
    auto reader = ocr::MoveReader::of_win_ocr("ja", reuse_);
    moves = dynamic_cast<const ocr::WinOcrMoveReader*>(reader.get());
    return reader;
  }

  mutable const ocr::WinOcrAllyHpReader* hp = nullptr;
  mutable const ocr::WinOcrLogReader* log = nullptr;
  mutable const ocr::WinOcrMoveReader* moves = nullptr;

 private:
  ocr::OcrReuse reuse_;
};

std::vector<std::uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> jpeg_files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

std::string counts_line(std::string_view reader, const ocr::RecognitionCounts& counts) {
  const std::uint64_t calls = counts.recognized + counts.reused;
  std::string line =
      fmt::format("  {:<8} {:>6} OCR calls asked, {:>6} recognised, {:>6} given the last result ({:.1f} %)", reader,
                  calls, counts.recognized, counts.reused,
                  calls == 0 ? 0.0 : 100.0 * static_cast<double>(counts.reused) / static_cast<double>(calls));
  if (counts.same_region != 0) {
    line += fmt::format("; besides, {} box reads found the box's pixels unchanged and were not prepared",
                        counts.same_region);
  }
  return line + "\n";
}

int run(const Options& options) {
  if (options.screens) {
    const sim::BattleScenario scenario(options.short_pace ? sim::ScenarioPace::SHORT : sim::ScenarioPace::FULL);
    for (std::size_t index = 0; index < scenario.frame_count(); ++index) {
      if (index == 0 || scenario.label(index) != scenario.label(index - 1)) {
        fmt::print("{:5}  {}\n", index + 1, scenario.label(index));
      }
    }
    return 0;
  }
  std::optional<arenavox::bench::TempFolder> written;
  fs::path folder;
  if (options.frames) {
    folder = *options.frames;
  } else {
    written.emplace("pipeline");
    folder = written->path();
    const fs::path demo = support::platform::executable_path().parent_path() / "arenavox-sv-demo";
    std::vector<std::string> arguments = {"--save-frames", folder.string()};
    if (options.short_pace) arguments.insert(arguments.begin(), "--short");
    if (sim::ChildProcess::spawn({.program = demo, .arguments = arguments, .quiet = true}).wait() != 0) {
      fmt::print(stderr, "{} could not write the frames\n", demo.string());
      return 1;
    }
  }
  const std::vector<fs::path> files = jpeg_files(folder);
  if (files.empty()) {
    fmt::print(stderr, "No frames (*.jpg) in {}\n", folder.string());
    return 1;
  }

  const app::settings::Settings settings;
  CountingNotifier notifier(app::notifications::SpokenTexts::of(settings.bouyomichan));
  const WatchedOcrEngine engine(options.reuse);
  app::Components components(settings, notifier, engine);
  // The control window's keys and their requests, as start-up binds them (no history here: no r).
  std::map<char, std::function<void()>> keys;
  std::string key_list;
  for (app::requests::Request& request : app::requests::requests_of(components.request_targets())) {
    key_list += fmt::format("{}{}", key_list.empty() ? "" : ", ", request.key);
    keys.emplace(request.key, std::move(request.call));
  }
  for (const Request& request : options.requests) {
    if (!keys.contains(request.key)) {
      fmt::print(stderr, "--request {}@{}: no such key ({})\n", request.key, request.frame, key_list);
      return 2;
    }
  }

  asio::io_context loop(1);
  // As start-up does before the first frame: the probe that makes and warms up the recogniser.
  support::run_to_completion(loop, ocr::recognize_text(cv::Mat::zeros(20, 20, CV_8UC3), "ja", ocr::OcrLayout::GENERAL));
  app::CostRecorder costs;
  app::Pipeline pipeline(components.pipeline(), &costs);
  std::size_t failures = 0;
  auto next = std::chrono::steady_clock::now();
  for (int round = 0; round < options.loops; ++round) {
    for (std::size_t index = 0; index < files.size(); ++index) {
      if (options.paced) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(100);
      }
      for (const Request& request : options.requests) {
        if (request.frame == index + 1) keys.at(request.key)();
      }
      // What OBS Studio would send; the noise of a capture goes in before its JPEG.
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(read_file(files[index]));
      if (options.noise > 0) {
        cv::Mat noisy = cv::imdecode(*bytes, cv::IMREAD_COLOR);
        sim::add_noise(noisy, options.noise, round * files.size() + index + 1);
        *bytes = sim::encode_jpeg(noisy, 100);
      }
      // The program's part of the fetch: decoding the frame.
      const auto wall = std::chrono::steady_clock::now();
      const auto cpu = support::platform::process_cpu_time();
      support::Frame frame = app::screenshots::decode_frame(*bytes);
      costs.on_step_cost(app::PipelineStep::FETCH, {.wall = std::chrono::steady_clock::now() - wall,
                                                    .cpu = support::platform::process_cpu_time() - cpu});
      try {
        support::run_to_completion(loop, pipeline.handle({std::move(frame), std::move(bytes)}));
      } catch (const std::exception& error) {  // as the polling cycle does: the next frame goes on
        ++failures;
        fmt::print(stderr, "{}: {}\n", files[index].filename().string(), error.what());
      }
    }
  }

  const app::CostReport report = costs.report();
  fmt::print("{} frames ({} loop(s) of {}), {}, OCR reuse {}, noise {}; {} texts spoken, {} frames failed\n",
             files.size() * static_cast<std::size_t>(options.loops), options.loops, files.size(),
             options.paced ? "ten frames a second" : "back to back",
             options.reuse == ocr::OcrReuse::UNCHANGED_INPUT ? "on" : "off", options.noise, notifier.spoken, failures);
  fmt::print("{}", report.text());
  fmt::print("At ten frames a second the steps take {:.3f} of a core (mean CPU per frame / 100 ms).\n",
             report.frame.mean_ms / 100.0);
  fmt::print("OCR reads whose prepared image equalled the region's last:\n{}{}{}",
             counts_line("HP", engine.hp->counts()), counts_line("log", engine.log->counts()),
             counts_line("moves", engine.moves->counts()));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  support::platform::limit_allocator_arenas(2);  // as the program does
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    const bool help = argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help");
    std::fputs(USAGE.data(), help ? stdout : stderr);
    return help ? 0 : 2;
  }
  int status = 1;
  try {
    status = run(*options);
  } catch (const std::exception& error) {
    fmt::print(stderr, "bench_pipeline: {}\n", error.what());
  }
  // The shared OCR recogniser lives to the end of the process, as in the program.
  std::fflush(stdout);
  std::_Exit(status);
}
