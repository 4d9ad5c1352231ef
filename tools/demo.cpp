// A simulated battle, end to end, with the real program: a stand-in for OBS Studio serves a
// scripted battle drawn by the simulator, a stand-in for Bouyomi-chan prints every text it is
// given (and speaks it when Open JTalk is installed), and arenavox-sv runs unchanged in a
// temporary working directory whose settings.toml points at both.
//
//   arenavox-sv-demo [--seconds N] [--loops N] [--short] [--speak | --no-speak] [--press KEY@SECONDS]...
//   arenavox-sv-demo [--short] --save-frames DIRECTORY
//
// It ends when the program's window is closed, with Ctrl+C, after N seconds, or once the program
// has seen the scenario N times; then it prints what was spoken, in order, the frame rate the
// battle ran at, and what the program reported its frames cost (CPU time per frame by step,
// frames per second, peak memory). --press presses one of the
// window's keys (o, t, h, a, m, c, 1, r) when the battle has run SECONDS (its own clock, ten
// frames a second, counted again in every loop), through the program's control endpoint, as a
// stream deck would. --save-frames writes one loop of the scenario as the JPEG files OBS Studio
// would send, for arenavox-sv-replay.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sim/bouyomichan_server.hpp"
#include "sim/capture.hpp"
#include "sim/control_client.hpp"
#include "sim/obs_server.hpp"
#include "sim/process.hpp"
#include "sim/scenario.hpp"
#include "sim/screenshot_feed.hpp"
#include "support/platform.hpp"
#include "tools/common/command_line.hpp"

namespace {

namespace fs = std::filesystem;
using namespace arenavox;
using Clock = std::chrono::steady_clock;

constexpr std::string_view OBS_PASSWORD = "arenavox-demo";
constexpr std::string_view OBS_SOURCE = "Game Capture";

// The window's keys and the control endpoint's name for each.
const std::map<char, std::string_view> REQUEST_NAMES = {
    {'o', "team"},  {'t', "types"},  {'h', "opponent-hp"}, {'a', "ally-hp"},
    {'m', "moves"}, {'c', "cursor"}, {'1', "screenshot"},  {'r', "repeat"},
};

using Seconds = std::chrono::duration<double>;

// The battle is served at ten frames a second.
constexpr Seconds FRAME_INTERVAL = std::chrono::milliseconds(100);

// A key pressed when the battle has run `at`.
struct Press {
  char key;
  Seconds at;
};

struct Options {
  std::optional<Seconds> run_for;
  std::optional<int> loops;
  sim::ScenarioPace pace = sim::ScenarioPace::FULL;
  std::optional<bool> speak;  // absent: when Open JTalk is installed
  std::optional<fs::path> save_frames;
  std::vector<Press> presses;
};

// "KEY@SECONDS", SECONDS a number from 0; the key is checked by the caller.
std::optional<Press> parse_press(std::string_view text) {
  if (text.size() < 3 || text[1] != '@') return std::nullopt;
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + 2, end, seconds);
  if (error != std::errc() || stop != end || !(seconds >= 0)) return std::nullopt;
  return Press{text[0], Seconds(seconds)};
}

std::string key_list() {
  std::vector<std::string> keys;
  for (const auto& [key, name] : REQUEST_NAMES) keys.push_back(fmt::format("{} ({})", key, name));
  return fmt::format("{}", fmt::join(keys, ", "));
}

// The options of the command line, or the status to end with at once.
std::variant<Options, int> parse(int argc, char** argv) {
  Options options;
  CLI::App app(
      "A simulated battle, end to end, with the real program: stand-ins for OBS Studio and Bouyomi-chan on "
      "loopback, arenavox-sv in a temporary folder. Runs until the program's window is closed or Ctrl+C, then "
      "prints what was spoken and the frame rate reached.",
      "arenavox-sv-demo");
  std::optional<double> seconds;
  app.add_option("--seconds", seconds, "end after N seconds")->type_name("N")->check(tools::positive_number());
  app.add_option("--loops", options.loops, "end once the program has seen the whole battle N times")
      ->type_name("N")
      ->check(tools::whole_number_from(1));
  app.add_flag_callback(
      "--short", [&options] { options.pace = sim::ScenarioPace::SHORT; },
      "a short battle, each screen just long enough to be recognised");
  CLI::Option* speak = app.add_flag_callback(
      "--speak", [&options] { options.speak = true; }, "speak with Open JTalk; fail without it");
  CLI::Option* no_speak = app.add_flag_callback(
      "--no-speak", [&options] { options.speak = false; }, "print the texts only");
  speak->excludes(no_speak);
  std::vector<std::string> presses;
  app.add_option("--press", presses,
                 fmt::format("press the window's key KEY when the battle has run SECONDS (ten frames a second, in "
                             "every loop), as a stream deck would; as often as wanted. Keys: {}",
                             key_list()))
      ->type_name("KEY@SECONDS")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const std::optional<Press> press = parse_press(text);
            if (!press) return fmt::format("'{}' is not KEY@SECONDS (a key, @, seconds from 0)", text);
            if (!REQUEST_NAMES.contains(press->key)) {
              return fmt::format("{}: no key '{}'; the keys are {}", text, press->key, key_list());
            }
            return {};
          },
          ""));
  app.add_option("--save-frames", options.save_frames,
                 "write one loop of the battle as the JPEG files OBS Studio would send, for arenavox-sv-replay, "
                 "and end")
      ->type_name("DIRECTORY");
  if (const std::optional<int> status = tools::parse_command_line(app, argc, argv)) return *status;
  for (const std::string& text : presses) options.presses.push_back(*parse_press(text));
  if (seconds) options.run_for = Seconds(*seconds);
  return options;
}

// Lines from the servers' threads and the main thread, each printed whole.
class Console {
 public:
  void line(std::string_view kind, std::string_view text) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::scoped_lock lock(mutex_);
    fmt::print("{:7.1f} s  {:<6}  {}\n", elapsed, kind, text);
    std::fflush(stdout);
  }

 private:
  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
};

// Open JTalk from Debian's open-jtalk and open-jtalk-mecab-naist-jdic, played with aplay, with the
// voice of hts-voice-nitech-jp-atr503-m001 (Debian's non-free archive) or the .htsvoice file that
// ARNVX_HTS_VOICE names.
struct OpenJTalk {
  fs::path program;
  fs::path dictionary;
  fs::path voice;
  fs::path player;

  static std::optional<OpenJTalk> find() {
    const auto program = sim::find_program("open_jtalk");
    const auto player = sim::find_program("aplay");
    const fs::path dictionary = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
    const char* chosen_voice = std::getenv("ARNVX_HTS_VOICE");
    const fs::path voice = chosen_voice != nullptr && *chosen_voice != '\0'
                               ? fs::path(chosen_voice)
                               : fs::path("/usr/share/hts-voice/nitech-jp-atr503-m001/nitech_jp_atr503_m001.htsvoice");
    std::error_code error;
    if (!program || !player || !fs::is_directory(dictionary, error) || !fs::is_regular_file(voice, error)) {
      return std::nullopt;
    }
    return OpenJTalk{*program, dictionary, voice, *player};
  }
};

// Speaks texts one after another on a thread of its own, as Bouyomi-chan queues them, so that
// the stand-in answers at once. Texts still queued when it is destroyed are dropped.
class Voice {
 public:
  Voice(OpenJTalk tts, fs::path folder) : tts_(std::move(tts)), folder_(std::move(folder)) {}
  ~Voice() {
    {
      const std::scoped_lock lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  void say(std::string text, int speed) {
    {
      const std::scoped_lock lock(mutex_);
      queue_.push_back({std::move(text), speed});
    }
    changed_.notify_one();
  }

 private:
  struct Utterance {
    std::string text;
    int speed;
  };

  void run() {
    for (;;) {
      Utterance utterance;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        utterance = std::move(queue_.front());
        queue_.pop_front();
      }
      speak(utterance);
    }
  }

  void speak(const Utterance& utterance) {
    const fs::path text_file = folder_ / "speech.txt";
    const fs::path wave_file = folder_ / "speech.wav";
    std::ofstream(text_file) << utterance.text << '\n';
    // Bouyomi-chan's speed 100 is its normal pace, as 1.0 is Open JTalk's.
    const double rate = std::clamp(utterance.speed / 100.0, 0.5, 2.0);
    try {
      auto synthesis = sim::ChildProcess::spawn(
          {.program = tts_.program,
           .arguments = {"-x", tts_.dictionary.string(), "-m", tts_.voice.string(), "-r", fmt::format("{:.2f}", rate),
                         "-ow", wave_file.string(), text_file.string()},
           .quiet = true});
      if (synthesis.wait() != 0) return;
      auto playback =
          sim::ChildProcess::spawn({.program = tts_.player, .arguments = {"-q", wave_file.string()}, .quiet = true});
      playback.wait();
    } catch (const std::exception& error) {
      fmt::print(stderr, "Open JTalk: {}\n", error.what());
    }
  }

  OpenJTalk tts_;
  fs::path folder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Utterance> queue_;
  bool stopping_ = false;
  std::thread thread_{[this] { run(); }};
};

// A fresh folder below the system's temporary folder, removed with its contents at the end.
class WorkingFolder {
 public:
  WorkingFolder() {
    std::random_device random;
    for (;;) {
      path_ = fs::temp_directory_path() / fmt::format("arenavox-sv-demo-{:08x}", random());
      if (fs::create_directory(path_)) return;
    }
  }
  ~WorkingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Presses the planned keys as the battle reaches their times, in every loop.
class Presses {
 public:
  Presses(std::vector<Press> planned, std::size_t loop_frames, std::uint16_t port, Console& console)
      : planned_(std::move(planned)),
        done_(planned_.size(), 0),
        loop_frames_(loop_frames),
        port_(port),
        console_(console) {}

  // Presses what is due once `screenshots` screenshots have been served. A press is due once the
  // battle's frame at its time has been served; the first screenshot is start-up's test, and
  // the endpoint is open once the second is asked for.
  void press_due(std::size_t screenshots) {
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      const auto frame = static_cast<std::size_t>(std::lround(planned_[i].at / FRAME_INTERVAL));
      const std::size_t due = std::max<std::size_t>(2, frame + 1) + done_[i] * loop_frames_;
      if (screenshots < due) continue;
      ++done_[i];
      const std::string_view name = REQUEST_NAMES.at(planned_[i].key);
      console_.line("press", fmt::format("{} ({}): {}", planned_[i].key, name, sim::post_control_request(port_, name)));
    }
  }

 private:
  std::vector<Press> planned_;
  std::vector<std::size_t> done_;
  std::size_t loop_frames_;
  std::uint16_t port_;
  Console& console_;
};

// The rate at which the battle is served, measured: the program asks for the next screenshot
// when it is ready for it, so this is the rate at which it keeps up.
class FrameRate {
 public:
  explicit FrameRate(std::size_t loop_frames) : loop_frames_(loop_frames) {}

  // Notes that screenshot `index` is being served; once a loop is complete, says how long it took.
  // The first screenshot is start-up's test: the battle's clock starts with the second.
  std::optional<std::string> served(std::size_t index) {
    const auto now = Clock::now();
    const std::scoped_lock lock(mutex_);
    if (index == 1) first_ = now;
    last_ = now;
    if (index < 1 + loop_frames_ || (index - 1) % loop_frames_ != 0) return std::nullopt;
    const double seconds = std::chrono::duration<double>(now - loop_start_.value_or(first_)).count();
    loop_start_ = now;
    return fmt::format("loop {} took {:.1f} s: {:.1f} frames a second", (index - 1) / loop_frames_, seconds,
                       static_cast<double>(loop_frames_) / seconds);
  }

  // The rate over the whole run, from the battle's first screenshot to its last.
  std::string summary(std::size_t screenshots) const {
    const std::scoped_lock lock(mutex_);
    if (screenshots < 3) return "Too few screenshots were served to measure the frame rate.";
    const double seconds = std::chrono::duration<double>(last_ - first_).count();
    return fmt::format("Measured: {} frames of the battle in {:.1f} s, {:.1f} frames a second (the game's pace is 10).",
                       screenshots - 1, seconds, static_cast<double>(screenshots - 2) / seconds);
  }

 private:
  const std::size_t loop_frames_;
  mutable std::mutex mutex_;
  Clock::time_point first_;
  Clock::time_point last_;
  std::optional<Clock::time_point> loop_start_;
};

int save_frames(const sim::BattleScenario& scenario, const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    fmt::print(stderr, "Cannot create {}: {}\n", folder.string(), error.message());
    return 1;
  }
  for (std::size_t index = 0; index < scenario.frame_count(); ++index) {
    // The bytes OBS Studio sends for a screenshot, so a replay sees what the program saw.
    const std::vector<std::uint8_t> jpeg = sim::encode_jpeg(scenario.frame(index), 100);
    const fs::path file = folder / fmt::format("frame-{:04d}.jpg", index);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    if (!out) {
      fmt::print(stderr, "Cannot write {}\n", file.string());
      return 1;
    }
  }
  fmt::print("Wrote {} frames to {}\n", scenario.frame_count(), folder.string());
  return 0;
}

// The signal that asked the demo to end (Ctrl+C or a termination request), or 0.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int signal) { interrupted = signal; }

int run_demo(const Options& options, const sim::BattleScenario& scenario) {
  const fs::path program = support::platform::executable_path().parent_path() / "arenavox-sv";
  if (!fs::exists(program)) {
    fmt::print(stderr, "{} is missing: build the program first (bash scripts/build.sh).\n", program.string());
    return 1;
  }
  const std::optional<OpenJTalk> tts = options.speak.value_or(true) ? OpenJTalk::find() : std::nullopt;
  if (options.speak.value_or(false) && !tts) {
    fmt::print(stderr, "--speak needs Open JTalk and a voice (see docs/demo.md, \"Hearing the texts\").\n");
    return 2;
  }

  Console console;
  WorkingFolder folder;
  std::optional<Voice> voice;
  if (tts) voice.emplace(*tts, folder.path());

  // Spoken texts in order of arrival, for the summary.
  std::mutex spoken_mutex;
  std::vector<std::string> spoken;
  sim::BouyomichanServer speech;
  speech.on_talk([&](const sim::TalkRequest& talk) {
    console.line("spoken", talk.text);
    {
      const std::scoped_lock lock(spoken_mutex);
      spoken.push_back(talk.text);
    }
    if (voice) voice->say(talk.text, talk.speed.value_or(100));
  });

  // One scenario frame per screenshot: however fast the program polls, it sees every frame,
  // so a replay of the saved frames speaks exactly what it spoke. The frames are encoded ahead,
  // as OBS Studio has its picture at hand, so that the battle's pace is the program's.
  sim::ScreenshotFeed feed(scenario);
  std::atomic<std::size_t> screenshots{0};
  FrameRate rate(scenario.frame_count());
  sim::ObsServer obs({.password = std::string(OBS_PASSWORD)});
  obs.set_source(std::string(OBS_SOURCE), [&]() -> sim::EncodedScreen {
    const std::size_t index = screenshots.fetch_add(1);
    if (const std::optional<std::string> loop = rate.served(index)) console.line("loop", *loop);
    if (index == 0 || scenario.label(index) != scenario.label(index - 1)) {
      console.line("screen", scenario.label(index));
    }
    return feed.at(index);
  });

  // The presses and the cost report go through the control endpoint, on a port of its own.
  const std::uint16_t control_port = sim::free_loopback_port();
  std::ofstream(folder.path() / "settings.toml")
      << fmt::format("[obs]\nport = {}\npassword = \"{}\"\nsource = \"{}\"\n\n[bouyomichan]\nport = {}\n", obs.port(),
                     OBS_PASSWORD, OBS_SOURCE, speech.port())
      << fmt::format("\n[control]\nport = {}\n", control_port);

  // A runtime folder of its own (Qt wants one, private) and none of Qt's remarks about the
  // platform it runs on: the terminal shows the battle.
  const fs::path runtime = folder.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::map<std::string, std::string> environment{
      {"OMP_THREAD_LIMIT", "1"}, {"XDG_RUNTIME_DIR", runtime.string()}, {"QT_LOGGING_RULES", "*.warning=false"}};
  const bool has_display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!has_display && std::getenv("QT_QPA_PLATFORM") == nullptr) environment["QT_QPA_PLATFORM"] = "offscreen";

  fmt::print("OBS Studio stand-in on [::1]:{}, Bouyomi-chan stand-in on 127.0.0.1:{}\n", obs.port(), speech.port());
  fmt::print("Working directory: {}\n", folder.path().string());
  if (tts) {
    fmt::print("Texts are spoken with Open JTalk.\n");
  } else if (options.speak == false) {
    fmt::print("Texts are printed only (--no-speak).\n");
  } else {
    fmt::print("Texts are printed only (to hear them, see docs/demo.md, \"Hearing the texts\").\n");
  }
  fmt::print("The battle is {} frames ({:.1f} s at ten frames a second) and loops; each loop's rate is printed. {}\n\n",
             scenario.frame_count(), (static_cast<double>(scenario.frame_count()) * FRAME_INTERVAL).count(),
             environment.contains("QT_QPA_PLATFORM") ? "No display: the window is offscreen; press Ctrl+C to end."
                                                     : "Close the program's window or press Ctrl+C to end.");
  std::fflush(stdout);

  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  sim::ChildProcess child =
      sim::ChildProcess::spawn({.program = program, .working_directory = folder.path(), .environment = environment});

  Presses presses(options.presses, scenario.frame_count(), control_port, console);

  const auto deadline =
      options.run_for ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(*options.run_for))
                      : std::nullopt;
  // The program has handled every frame of N loops once it asks for the screenshot after them
  // (its first screenshot is the start-up test, not handled).
  const std::optional<std::size_t> last_screenshot =
      options.loops ? std::optional(static_cast<std::size_t>(*options.loops) * scenario.frame_count() + 1)
                    : std::nullopt;

  std::optional<int> status;
  std::string ending;
  for (;;) {
    presses.press_due(screenshots.load());
    status = child.poll();
    if (status) {
      ending = fmt::format("arenavox-sv ended with status {}", *status);
      break;
    }
    if (interrupted != 0) {
      ending = "interrupted";
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      ending = fmt::format("{} s are over", options.run_for->count());
      break;
    }
    if (last_screenshot && screenshots.load() >= *last_screenshot) {
      ending = fmt::format("the scenario was shown {} time(s)", *options.loops);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool ended_by_itself = status.has_value();
  // Asked while the program still runs: the report it made last (about once a second).
  const std::string costs =
      ended_by_itself ? std::string("(no cost report: the program has ended)\n") : sim::get_cost_report(control_port);
  if (!ended_by_itself) child.stop();

  const std::scoped_lock lock(spoken_mutex);
  fmt::print("\nDemo ended: {}. Spoken, in order ({}):\n", ending, spoken.size());
  for (std::size_t i = 0; i < spoken.size(); ++i) fmt::print("{:4}. {}\n", i + 1, spoken[i]);
  fmt::print("\n{}\n", rate.summary(screenshots.load()));
  fmt::print("\nWhat arenavox-sv reported its frames cost:\n{}", costs);
  std::fflush(stdout);
  if (interrupted != 0) return 128 + interrupted;
  return ended_by_itself ? *status : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::variant<Options, int> parsed = parse(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options* options = &std::get<Options>(parsed);
  const sim::BattleScenario scenario(options->pace);
  try {
    if (options->save_frames) return save_frames(scenario, *options->save_frames);
    return run_demo(*options, scenario);
  } catch (const std::exception& error) {
    fmt::print(stderr, "Demo failed: {}\n", error.what());
    return 1;
  }
}
