// A simulated battle, end to end, with the real program: a stand-in for OBS Studio serves a
// scripted battle drawn by the simulator, a stand-in for Bouyomi-chan prints every text it is
// given (and speaks it when Open JTalk is installed), and arenavox-sv runs unchanged in a
// temporary working directory whose settings.toml points at both.
//
//   arenavox-sv-demo [--seconds N] [--loops N] [--short] [--speak | --no-speak] [--press KEY@SECONDS]...
//   arenavox-sv-demo [--short] --save-frames DIRECTORY
//
// It ends when the program's window is closed, after N seconds, or once the program has seen
// the scenario N times; then it prints what was spoken, in order. --press presses one of the
// window's keys (o, t, h, a, m, c, 1, r) when the battle has run SECONDS (its own clock, ten
// frames a second, counted again in every loop), through the program's control endpoint, as a
// stream deck would. --save-frames writes one loop of the scenario as the JPEG files OBS Studio
// would send, for arenavox-sv-replay.

#include <algorithm>
#include <atomic>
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
#include <vector>

#include <fmt/format.h>

#include "sim/bouyomichan_server.hpp"
#include "sim/capture.hpp"
#include "sim/control_client.hpp"
#include "sim/obs_server.hpp"
#include "sim/process.hpp"
#include "sim/scenario.hpp"
#include "support/platform.hpp"

namespace {

namespace fs = std::filesystem;
using namespace arenavox;
using Clock = std::chrono::steady_clock;

constexpr std::string_view USAGE =
    "usage: arenavox-sv-demo [--seconds N] [--loops N] [--short] [--speak | --no-speak] [--press KEY@SECONDS]...\n"
    "       arenavox-sv-demo [--short] --save-frames DIRECTORY\n";

constexpr std::string_view OBS_PASSWORD = "arenavox-demo";
constexpr std::string_view OBS_SOURCE = "Game Capture";

// The window's keys and the control endpoint's name for each.
const std::map<char, std::string_view> REQUEST_NAMES = {
    {'o', "team"},  {'t', "types"},  {'h', "opponent-hp"}, {'a', "ally-hp"},
    {'m', "moves"}, {'c', "cursor"}, {'1', "screenshot"},  {'r', "repeat"},
};

// A key pressed when the battle has run `seconds`.
struct Press {
  char key;
  double seconds;
};

struct Options {
  std::optional<double> seconds;
  std::optional<int> loops;
  sim::ScenarioPace pace = sim::ScenarioPace::FULL;
  std::optional<bool> speak;  // absent: when Open JTalk is installed
  std::optional<fs::path> save_frames;
  std::vector<Press> presses;
};

// "KEY@SECONDS", the key one of REQUEST_NAMES.
std::optional<Press> parse_press(std::string_view text) {
  if (text.size() < 3 || text[1] != '@' || !REQUEST_NAMES.contains(text[0])) return std::nullopt;
  std::size_t used = 0;
  const std::string seconds(text.substr(2));
  const double value = std::stod(seconds, &used);
  if (used != seconds.size() || !(value >= 0)) return std::nullopt;
  return Press{text[0], value};
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool has_value = i + 1 < argc;
    try {
      if (argument == "--seconds" && has_value) {
        options.seconds = std::stod(argv[++i]);
        if (!(*options.seconds > 0)) return std::nullopt;
      } else if (argument == "--loops" && has_value) {
        options.loops = std::stoi(argv[++i]);
        if (*options.loops < 1) return std::nullopt;
      } else if (argument == "--short") {
        options.pace = sim::ScenarioPace::SHORT;
      } else if (argument == "--speak") {
        options.speak = true;
      } else if (argument == "--no-speak") {
        options.speak = false;
      } else if (argument == "--press" && has_value) {
        const std::optional<Press> press = parse_press(argv[++i]);
        if (!press) return std::nullopt;
        options.presses.push_back(*press);
      } else if (argument == "--save-frames" && has_value) {
        options.save_frames = argv[++i];
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {  // a number that does not parse
      return std::nullopt;
    }
  }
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

// Open JTalk from Debian's open-jtalk, open-jtalk-mecab-naist-jdic and
// hts-voice-nitech-jp-atr503-m001, played with aplay.
struct OpenJTalk {
  fs::path program;
  fs::path dictionary;
  fs::path voice;
  fs::path player;

  static std::optional<OpenJTalk> find() {
    const auto program = sim::find_program("open_jtalk");
    const auto player = sim::find_program("aplay");
    const fs::path dictionary = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
    const fs::path voice = "/usr/share/hts-voice/nitech-jp-atr503-m001/nitech_jp_atr503_m001.htsvoice";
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
      const auto frame = static_cast<std::size_t>(std::lround(planned_[i].seconds * 10.0));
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
    fmt::print(stderr,
               "--speak needs Open JTalk: sudo apt-get install open-jtalk open-jtalk-mecab-naist-jdic "
               "hts-voice-nitech-jp-atr503-m001 alsa-utils\n");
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
  // so a replay of the saved frames speaks exactly what it spoke.
  std::atomic<std::size_t> screenshots{0};
  sim::ObsServer obs({.password = std::string(OBS_PASSWORD)});
  obs.set_source(std::string(OBS_SOURCE), [&]() -> sim::NamedFrame {
    const std::size_t index = screenshots.fetch_add(1);
    if (index == 0 || scenario.label(index) != scenario.label(index - 1)) {
      console.line("screen", scenario.label(index));
    }
    return {scenario.label(index), scenario.frame(index)};
  });

  // The presses go through the control endpoint, on a port of its own.
  const std::uint16_t control_port = options.presses.empty() ? 0 : sim::free_loopback_port();
  std::ofstream(folder.path() / "settings.toml")
      << fmt::format("[obs]\nport = {}\npassword = \"{}\"\nsource = \"{}\"\n\n[bouyomichan]\nport = {}\n", obs.port(),
                     OBS_PASSWORD, OBS_SOURCE, speech.port())
      << (control_port != 0 ? fmt::format("\n[control]\nport = {}\n", control_port) : std::string());

  std::map<std::string, std::string> environment{{"OMP_THREAD_LIMIT", "1"}};
  const bool has_display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!has_display && std::getenv("QT_QPA_PLATFORM") == nullptr) environment["QT_QPA_PLATFORM"] = "offscreen";

  fmt::print("OBS Studio stand-in on [::1]:{}, Bouyomi-chan stand-in on 127.0.0.1:{}\n", obs.port(), speech.port());
  fmt::print("Working directory: {}\n", folder.path().string());
  fmt::print("{}\n", tts ? "Texts are spoken with Open JTalk."
                         : "Texts are printed only (install open-jtalk, open-jtalk-mecab-naist-jdic, "
                           "hts-voice-nitech-jp-atr503-m001 and alsa-utils to hear them).");
  fmt::print("The battle loops every {:.1f} s. {}\n\n", scenario.frame_count() / 10.0,
             environment.contains("QT_QPA_PLATFORM") ? "No display: the window is offscreen; press Ctrl+C to end."
                                                     : "Close the program's window or press Ctrl+C to end.");
  std::fflush(stdout);

  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  sim::ChildProcess child =
      sim::ChildProcess::spawn({.program = program, .working_directory = folder.path(), .environment = environment});

  Presses presses(options.presses, scenario.frame_count(), control_port, console);

  const auto deadline = options.seconds
                            ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(*options.seconds)))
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
      ending = fmt::format("{} s are over", *options.seconds);
      break;
    }
    if (last_screenshot && screenshots.load() >= *last_screenshot) {
      ending = fmt::format("the scenario was shown {} time(s)", *options.loops);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool ended_by_itself = status.has_value();
  if (!ended_by_itself) child.stop();

  const std::scoped_lock lock(spoken_mutex);
  fmt::print("\nDemo ended: {}. Spoken, in order ({}):\n", ending, spoken.size());
  for (std::size_t i = 0; i < spoken.size(); ++i) fmt::print("{:4}. {}\n", i + 1, spoken[i]);
  std::fflush(stdout);
  if (interrupted != 0) return 128 + interrupted;
  return ended_by_itself ? *status : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    const bool help = argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help");
    std::fputs(USAGE.data(), help ? stdout : stderr);
    return help ? 0 : 2;
  }
  const sim::BattleScenario scenario(options->pace);
  try {
    if (options->save_frames) return save_frames(scenario, *options->save_frames);
    return run_demo(*options, scenario);
  } catch (const std::exception& error) {
    fmt::print(stderr, "Demo failed: {}\n", error.what());
    return 1;
  }
}
