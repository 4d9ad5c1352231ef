// The screenshot controller's ring and its saving.
//
// BM_HeldMemory: the resident memory the ring takes when buffer_size frames have been handled,
// for 1, 100 and 10000, measured in a child process each (so that what the allocator keeps from
// one measurement does not hide the next). Each frame comes, as from OBS Studio, with its own
// copy of a quality-100 JPEG of the simulator's command screen; "pixels" holds the decoded
// frames instead, as the ring did before (what a frame without its JPEG still costs).
// Counters: held (frames), held_MB (their bytes), resident_MB (the growth of the process).
//
// BM_Save: saving 100 held frames into a fresh folder, as the polling thread does on request:
// the JPEGs written as they are, or (pixels) each frame encoded with OpenCV at quality 100.
// Run it pinned: `taskset -c 4,5 bench_screenshots` (it uses one thread).

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "app/screenshots/controllers.hpp"
#include "sim/screens.hpp"
#include "support/async.hpp"

namespace {

namespace asio = boost::asio;
using namespace arenavox;
using app::screenshots::FetchedFrame;
using app::screenshots::ScreenshotController;

const support::Frame& command_frame() {
  static const support::Frame frame = sim::draw_screen(sim::Screen::COMMAND, {.seed = 3});
  return frame;
}

const std::vector<std::uint8_t>& command_jpeg() {
  static const std::vector<std::uint8_t> jpeg = [] {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", command_frame(), bytes, {cv::IMWRITE_JPEG_QUALITY, 100});
    return bytes;
  }();
  return jpeg;
}

// A frame as the fetcher hands it over: pixels of their own and, unless `pixels_only`, a JPEG of
// its own.
FetchedFrame fetched(bool pixels_only) {
  if (pixels_only) return FetchedFrame(command_frame().clone());
  return FetchedFrame(command_frame(), std::make_shared<const std::vector<std::uint8_t>>(command_jpeg()));
}

ScreenshotController controller(int buffer_size) {
  return ScreenshotController(buffer_size, [](bool) -> asio::awaitable<void> { co_return; });
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Held {
  double frames = 0;
  double megabytes = 0;
  double resident_megabytes = 0;
};

Held held_in_child(int buffer_size, bool pixels_only) {
  command_jpeg();  // made before the measurement
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    asio::io_context loop;
    const long before = resident_kib();
    auto ring = controller(buffer_size);
    for (int i = 0; i < buffer_size; ++i)
      support::run_to_completion(loop, ring.handle_screenshot(fetched(pixels_only)));
    const Held held{static_cast<double>(ring.held_frames()), ring.held_bytes() / 1048576.0,
                    (resident_kib() - before) / 1024.0};
    [[maybe_unused]] const auto written = write(channel[1], &held, sizeof held);
    _exit(0);
  }
  close(channel[1]);
  Held held;
  if (read(channel[0], &held, sizeof held) != sizeof held) held = {};
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return held;
}

void BM_HeldMemory(benchmark::State& state) {
  const bool pixels_only = state.range(1) != 0;
  for (auto _ : state) {
    const Held held = held_in_child(static_cast<int>(state.range(0)), pixels_only);
    state.counters["held"] = held.frames;
    state.counters["held_MB"] = held.megabytes;
    state.counters["resident_MB"] = held.resident_megabytes;
  }
  state.SetLabel(pixels_only ? "pixels" : "jpeg");
}
BENCHMARK(BM_HeldMemory)
    ->ArgNames({"buffer_size", "pixels"})
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({10000, 0})
    ->Args({1, 1})
    ->Args({100, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  constexpr int FRAMES = 100;
  const bool pixels_only = state.range(0) != 0;
  asio::io_context loop;
  int saved = 0;
  ScreenshotController ring(FRAMES, [&saved](bool result) -> asio::awaitable<void> {
    saved += result ? 1 : 0;
    co_return;
  });
  for (int i = 0; i < FRAMES - 1; ++i) support::run_to_completion(loop, ring.handle_screenshot(fetched(pixels_only)));
  const auto folder = std::filesystem::temp_directory_path() / "arnvx-bench-screenshots";
  const auto previous = std::filesystem::current_path();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    ring.request_saving();
    const FetchedFrame frame = fetched(pixels_only);
    state.ResumeTiming();
    support::run_to_completion(loop, ring.handle_screenshot(frame));
    state.PauseTiming();
    std::filesystem::current_path(previous);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  if (saved != static_cast<int>(state.iterations())) state.SkipWithError("a saving failed");
  state.SetLabel(pixels_only ? "pixels" : "jpeg");
}
BENCHMARK(BM_Save)->ArgName("pixels")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
