/*
 * Runs the real program as a child process against servers in this process and collects what they
 * recorded. The constructor writes the servers' ports into a settings file in a fresh folder, then
 * starts the program there. The screen callback raises an atomic counter, which
 * wait_for_screenshots polls from the caller's thread.
 */
#include "bench/support/stand_ins.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "support/platform.hpp"

namespace arenavox::bench {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view name)
    : path_(fs::temp_directory_path() / fmt::format("arnvx-bench-{}-{:08x}", name, std::random_device()())) {
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

namespace {

fs::path program_path() { return support::platform::executable_path().parent_path() / "arenavox-sv"; }

std::string settings(std::uint16_t obs, std::uint16_t speech, std::optional<std::uint16_t> control) {
  std::string text = fmt::format(
      "[obs]\nport = {}\npassword = \"bench\"\nsource = \"Game\"\n\n[bouyomichan]\nport = {}\n", obs, speech);
  if (control) text += fmt::format("\n[control]\nport = {}\n", *control);
  return text;
}

}  // namespace

StandInRun::StandInRun(Screens next_screen, std::optional<std::uint16_t> control_port)
    : folder_("run"), obs_({.password = "bench"}) {
  obs_.set_source("Game", [this, next_screen = std::move(next_screen)]() { return next_screen(served_++); });
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child starts.
  std::ofstream(folder_.path() / "settings.toml") << settings(obs_.port(), speech_.port(), control_port);
  child_.emplace(sim::ChildProcess::spawn({.program = program_path(),
                                           .working_directory = folder_.path(),
                                           .environment = {{"OMP_THREAD_LIMIT", "1"}, {"QT_QPA_PLATFORM", "offscreen"}},
                                           .quiet = true}));
}

bool StandInRun::wait_for_screenshots(std::size_t count) {
  while (served_.load() < count) {
    if (child_->poll()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ScriptedRun run_over_script(const std::vector<sim::NamedFrame>& script) {
  // The script must hold at least one frame. With 3 frames, requests get 0, 1, 2, 2 and so on, and
  // the wait is for 8.
  StandInRun run([&script](std::size_t index) { return script[std::min(index, script.size() - 1)]; });
  run.wait_for_screenshots(script.size() + 5);
  run.stop();
  return {run.obs().screens_served(), run.speech().talks()};
}

}  // namespace arenavox::bench
