// Runs saved frames through the program's recognisers and controllers, as the polling thread
// would, and prints each text the program would have spoken, after the name of the frame that
// made it speak. It never contacts OBS Studio or Bouyomi-chan.
//
//   arenavox-sv-replay [--trace] [--overlay DIR] [--request KEY@N]... [-c|--config SETTINGS_TOML] PATH...
//
// PATH is a JPEG or PNG file or a directory of them (taken in order of their names); each frame
// is named as given, or as its directory and file name. --trace
// also prints what was recognised on every frame. --overlay writes for every frame a PNG of the
// same name into DIR (with its folder's name before it where frames of several folders share
// one): the frame with the regions each recogniser looked at drawn over it, each labelled with
// its score or reading. --request makes the request of the control
// window's key KEY just before the N-th frame (counted from 1), as if the key had been pressed.
// The settings (speech switches, screenshot buffer) are the defaults unless a file is given.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/components.hpp"
#include "app/daemon.hpp"
#include "app/errors.hpp"
#include "app/notifications/texts.hpp"
#include "app/pipeline.hpp"
#include "app/requests.hpp"
#include "app/screenshots/fetchers.hpp"
#include "app/settings.hpp"
#include "services/ocr/engine_selection.hpp"
#include "support/async.hpp"
#include "support/logging.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/frames.hpp"
#include "tools/common/overlay.hpp"
#include "tools/common/process.hpp"
#include "tools/common/readings.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace arenavox;

struct Request {
  char key;
  std::size_t frame;  // counted from 1
};

struct Options {
  bool trace = false;
  std::optional<fs::path> overlay;
  std::vector<std::string> requests;  // KEY@N, in the form request_format checks
  std::optional<fs::path> config;
  std::vector<fs::path> paths;
};

std::optional<Request> parse_request(std::string_view text) {
  if (text.size() < 3 || text[1] != '@') return std::nullopt;
  std::size_t frame = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + 2, end, frame);
  if (error != std::errc() || stop != end || frame == 0) return std::nullopt;
  return Request{text[0], frame};
}

// KEY@N with N from 1; whether the key is one of the window's is seen once the components exist.
CLI::Validator request_format() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (!parse_request(text)) return fmt::format("'{}' is not KEY@N (a key, @, a frame number from 1)", text);
        return {};
      },
      "");
}

// Prints each text it is given after the name of the frame being handled.
class PrintingNotifier : public app::notifications::TextNotifier {
 public:
  using TextNotifier::TextNotifier;

  void set_frame(std::string name) { frame_ = std::move(name); }

 protected:
  asio::awaitable<bool> speak(std::string text) override {
    fmt::print("{}: {}\n", frame_, text);
    std::fflush(stdout);
    co_return true;
  }

 private:
  std::string frame_;
};

// Prints what the pipeline's steps found on each frame, after the frame's name.
class TraceObserver : public app::PipelineObserver {
 public:
  explicit TraceObserver(const std::string& frame_name) : frame_name_(frame_name) {}

  void on_scene(const domains::Scene& scene) override { print(domains::to_string(scene)); }
  // Only frames on which the omen was seen or that were scored: "terastal omen", or "tera type
  // scores [GHOST 401234.0, DARK 12345.0, …]", best first ("[]" for a frame too dark to score).
  void on_terastal(const services::terastal::TerastalObservation& observation) override {
    if (observation.omen) print("terastal omen");
    if (!observation.scores) return;
    std::vector<domains::TeraTypeDetection> scores = *observation.scores;
    std::ranges::stable_sort(scores, std::greater{}, &domains::TeraTypeDetection::color_score);
    print(fmt::format("tera type scores {}", domains::to_string(scores)));
  }
  void on_opponent_hp(const services::images::OpponentHpMap& reading) override {
    print(fmt::format("opponent HP {}", by_place(reading, [](double ratio) { return fmt::format("{:.4f}", ratio); })));
  }
  void on_ally_hp(const services::ocr::AllyHpMap& reading) override {
    print(fmt::format("ally HP {}", by_place(reading, [](const domains::Fraction& hp) {
                        return fmt::format("{}/{}", hp.numerator, hp.denominator);
                      })));
  }
  // Only frames on which a message box read as something.
  void on_log(const std::optional<domains::Log>& reading, const std::optional<domains::Log>& spoken) override {
    if (!reading && !spoken) return;
    const auto describe = [](const std::optional<domains::Log>& log) {
      return log ? fmt::format("{} {}", domains::to_string(log->type), fmt::join(log->lines, " / ")) : "-";
    };
    print(fmt::format("log read: {}; let through: {}", describe(reading), describe(spoken)));
  }
  // Only frames that served a request: "moves read: 1 じしん SUPER_EFFECTIVE 8/16, 2 まもる - 10/10
  // (cursor), 3 -, 4 -", or "moves read: no move screen".
  void on_moves(const std::optional<domains::Moves>& reading) override {
    if (!reading) {
      print("moves read: no move screen");
      return;
    }
    std::vector<std::string> slots;
    for (std::size_t i = 0; i < reading->items().size(); ++i) {
      const auto& move = reading->items()[i];
      if (!move) {
        slots.push_back(fmt::format("{} -", i + 1));
        continue;
      }
      slots.push_back(fmt::format("{} {} {} {}{}", i + 1, move->name,
                                  move->effectiveness ? domains::to_string(*move->effectiveness) : "-",
                                  move->pp ? fmt::format("{}/{}", move->pp->numerator, move->pp->denominator) : "-",
                                  move->selected ? " (cursor)" : ""));
    }
    print(fmt::format("moves read: {}", fmt::join(slots, ", ")));
  }
  // "team place1 0445-00 0.9987, place2 0987-00 0.5123 (best candidate), …".
  void on_opponent_team(const std::vector<services::RecognizedPlace>& places) override {
    std::vector<std::string> entries;
    for (const auto& [match, pokemon] : places) {
      entries.push_back(fmt::format("place{} {} {:.4f}{}", match.placed.place + 1, match.match.id.value_or("-"),
                                    match.match.score, match.match.accepted ? "" : " (best candidate)"));
    }
    print(fmt::format("team {}", entries.empty() ? "none" : fmt::format("{}", fmt::join(entries, ", "))));
  }

 private:
  void print(std::string_view reading) const {
    fmt::print("{}: [trace] {}\n", frame_name_, reading);
    std::fflush(stdout);
  }

  // "COMMAND 0.5683, MOVE 0.3022", or "none".
  template <typename Map, typename Format>
  static std::string by_place(const Map& reading, Format format) {
    std::vector<std::string> entries;
    for (const auto& [scene, value] : reading) entries.push_back(fmt::format("{} {}", to_string(scene), format(value)));
    return entries.empty() ? "none" : fmt::format("{}", fmt::join(entries, ", "));
  }

  const std::string& frame_name_;
};

// The frames read from files, one per fetch, as OBS Studio would deliver them. Each fetch first
// calls `before_frame` with the frame's number and file, then `read` with the frame read. A file that is no 1920×1080
// image is reported and fails its fetch as a failed screenshot would: a request made before it is served with the next
// frame.
class FileFetcher : public app::screenshots::ScreenshotFetcher {
 public:
  using BeforeFrame = std::function<void(std::size_t, const fs::path&)>;
  using Read = std::function<void(const support::Frame&)>;

  FileFetcher(std::vector<fs::path> files, BeforeFrame before_frame, Read read)
      : files_(std::move(files)), before_frame_(std::move(before_frame)), read_(std::move(read)) {}

  bool done() const { return next_ >= files_.size(); }
  int unreadable() const { return unreadable_; }

  asio::awaitable<support::Result<app::screenshots::FetchedFrame>> fetch() override {
    const std::size_t number = next_ + 1;
    const fs::path& file = files_.at(next_++);
    before_frame_(number, file);
    std::expected<support::Frame, std::string> frame = tools::read_frame(file);
    if (!frame) {
      fmt::print(stderr, "{}: skipped: {}\n", file.string(), frame.error());
      ++unreadable_;
      co_return std::unexpected(std::make_exception_ptr(std::runtime_error(frame.error())));
    }
    read_(*frame);
    co_return std::move(*frame);
  }

 private:
  std::vector<fs::path> files_;
  BeforeFrame before_frame_;
  Read read_;
  std::size_t next_ = 0;
  int unreadable_ = 0;
};

int replay(const Options& options) {
  // The defaults, unless a settings file is given: the replay connects to nothing.
  app::settings::Settings settings;
  if (options.config) settings = app::settings::load_settings(options.config);

  asio::io_context loop(1);
  PrintingNotifier notifier(app::notifications::SpokenTexts::of(settings.bouyomichan));
  // The OCR readers as start-up chooses them; without Japanese OCR the replay reads no text.
  const auto ocr = support::run_to_completion(
      loop, services::ocr::create_engine([] {
        fmt::print(stderr, "Japanese OCR is unavailable: no HP numbers, move names or message boxes are read.\n");
      }));
  app::Components components(settings, notifier, *ocr);

  // The control window's keys and their requests, as start-up binds them. The replay keeps no
  // history of what was spoken, so the key that repeats the last text is not among them.
  std::map<char, std::function<void()>> keys;
  std::string key_list;
  for (app::requests::Request& request : app::requests::requests_of(components.request_targets())) {
    key_list += fmt::format("{}{}", key_list.empty() ? "" : ", ", request.key);
    keys.emplace(request.key, std::move(request.call));
  }
  std::vector<Request> requests;
  for (const std::string& text : options.requests) {
    const Request request = *parse_request(text);
    if (!keys.contains(request.key)) {
      fmt::print(stderr,
                 "arenavox-sv-replay: --request: {}: no key '{}' here; the keys are {}\n"
                 "Run 'arenavox-sv-replay --help' to see every option.\n",
                 text, request.key, key_list);
      return tools::EXIT_USAGE;
    }
    requests.push_back(request);
  }

  const std::vector<fs::path> files = tools::frame_files(options.paths);
  if (files.empty()) {
    fmt::print(stderr, "No frames found.\n");
    return 1;
  }

  // The omen regions the overlays outline, from the file the detector was made from.
  std::optional<repository::TerastalOmenModel> omen_masks;
  if (options.overlay) {
    fs::create_directories(*options.overlay);
    try {
      omen_masks = components.terastal_models().load_terastal_omen_model();
    } catch (const repository::ArrayFileError& error) {  // changed since start-up: the detector has its masks
      fmt::print(stderr, "The overlays outline no omen regions: {}\n", error.what());
    }
  }
  const std::vector<fs::path> overlay_names = tools::overlay_file_names(files);
  std::string frame_name;
  std::size_t frame_number = 0;
  std::optional<support::Frame> frame;  // the frame being handled, once it is read
  tools::ReadingsObserver readings(components.scene_image_recognizer());
  FileFetcher fetcher(
      files,
      [&](std::size_t number, const fs::path& file) {
        frame_name = file.string();
        frame_number = number;
        notifier.set_frame(frame_name);
        for (const Request& request : requests) {
          if (request.frame == number) keys.at(request.key)();
        }
      },
      [&](const support::Frame& read) {
        frame = read;
        if (options.overlay) readings.start(read);
      });

  TraceObserver trace(frame_name);
  std::vector<app::PipelineObserver*> watching;
  if (options.trace) watching.push_back(&trace);
  if (options.overlay) watching.push_back(&readings);
  tools::Observers observers(watching);
  app::Pipeline pipeline(components.pipeline(), watching.empty() ? nullptr : &observers);
  app::daemon::ScreenshotPolling polling(fetcher, pipeline);
  int unwritten = 0;
  while (!fetcher.done()) {
    frame.reset();
    support::run_to_completion(loop, polling());
    if (!options.overlay || !frame) continue;
    const fs::path file = *options.overlay / overlay_names.at(frame_number - 1);
    if (!cv::imwrite(file.string(), tools::draw_overlay(*frame, readings.readings(), frame_name,
                                                        omen_masks ? &*omen_masks : nullptr))) {
      fmt::print(stderr, "{}: cannot be written\n", file.string());
      ++unwritten;
    }
  }
  return fetcher.unreadable() == 0 && unwritten == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app(
      "Runs saved frames through the program's recognisers and controllers and prints each text the program "
      "would speak, after the frame that made it speak. Connects to nothing.",
      "arenavox-sv-replay");
  app.add_option("PATH", options.paths, "JPEG or PNG frames, or directories of them (in order of their names)")
      ->required();
  app.add_flag("--trace", options.trace, "also print what was recognised on each frame");
  app.add_option("--overlay", options.overlay,
                 "write each frame as DIR/<its name>.png (DIR/<its folder>-<its name>.png where frames of several "
                 "folders share a name) with the regions every recogniser looked at, each with its score or reading")
      ->type_name("DIR");
  app.add_option("--request", options.requests,
                 "press the control window's key KEY just before frame N, counted from 1, as often as wanted: "
                 "any of the window's keys but r (nothing is spoken to repeat); another key is refused with the "
                 "list of those there are")
      ->type_name("KEY@N")
      ->allow_extra_args(false)  // one value each time, so that the frames after it stay frames
      ->check(request_format());
  app.add_option("-c,--config", options.config, "settings file (speech switches, screenshot buffer; default: none)")
      ->type_name("SETTINGS_TOML");
  if (const std::optional<int> status = tools::parse_command_line(app, argc, argv)) return *status;

  support::configure_logging({.debug = support::is_debug_enabled(std::getenv("_ARNVX_DEBUG"))});
  // What cannot be read is reported once, in the replay's own words.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  int status = 1;
  try {
    status = replay(options);
  } catch (const std::exception& error) {  // a settings file or a folder that cannot be read
    fmt::print(stderr, "{}\n", error.what());
  }
  tools::end_process(status);
}
