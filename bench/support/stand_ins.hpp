// What the benchmarks that run the whole program share: a folder of its own, and the program
// started there against the stand-ins for OBS Studio and Bouyomi-chan.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/bouyomichan_server.hpp"
#include "sim/obs_server.hpp"
#include "sim/process.hpp"

namespace arenavox::bench {

// A folder of its own below the temporary folder, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(std::string_view name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real program in a folder of its own, against both stand-ins: the stand-in for OBS Studio
// serves `next_screen(index)` for the index-th screenshot asked for (from 0, start-up's test
// included). The program is stopped at the end.
class StandInRun {
 public:
  using Screens = std::function<sim::NamedFrame(std::size_t index)>;

  explicit StandInRun(Screens next_screen, std::optional<std::uint16_t> control_port = std::nullopt);
  StandInRun(const StandInRun&) = delete;
  StandInRun& operator=(const StandInRun&) = delete;

  // Waits until `count` screenshots have been served or the program has ended; false if it ended.
  bool wait_for_screenshots(std::size_t count);
  void stop() { child_->stop(); }

  sim::ObsServer& obs() { return obs_; }
  sim::BouyomichanServer& speech() { return speech_; }

 private:
  TempFolder folder_;
  std::atomic<std::size_t> served_{0};  // before the server whose thread counts on it
  sim::BouyomichanServer speech_;
  sim::ObsServer obs_;
  std::optional<sim::ChildProcess> child_;
};

// What the stand-ins saw of a run over a fixed script: each screen as it was first served, and
// each text spoken.
struct ScriptedRun {
  std::vector<sim::ScreenServed> screens;
  std::vector<sim::TalkRequest> talks;
};

// Runs the program over `script`, one frame a screenshot (the last one repeated), until every
// frame and five more have been served.
ScriptedRun run_over_script(const std::vector<sim::NamedFrame>& script);

}  // namespace arenavox::bench
