/*
 * Runs the frame-saving tool through the shell for a limited time and checks what it leaves in its
 * working directory. One test serves frames from a simulated OBS server and looks at the number
 * and names of the saved files; the other checks the error for a missing configuration file.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/obs_server.hpp"
#include "sim/test_pattern.hpp"
#include "support/platform.hpp"
#include "temp_dir.hpp"

namespace arenavox {
namespace {

using testing::TempDir;

// Runs the tool in `dir` with `arguments` for at most `seconds`; gives its exit status and
// standard error.
std::pair<int, std::string> run_tool(const TempDir& dir, const std::string& arguments, int seconds) {
  const auto tool = support::platform::executable_path().parent_path() / "arenavox-sv-save-frames";
  // The cd makes the saved frames and stderr.txt land in the test's directory. When the time is
  // up, timeout sends SIGINT and exits with 124 itself; a tool that ends sooner has its own status
  // passed on.
  const std::string command = "cd '" + dir.path().string() + "' && timeout -s INT " + std::to_string(seconds) + " '" +
                              tool.string() + "' " + arguments + " 2> stderr.txt";
  const int status = std::system(command.c_str());
  std::ifstream in(dir.path() / "stderr.txt");
  std::stringstream text;
  text << in.rdbuf();
  // std::system gives a wait status that must be decoded first; -1 stands for a shell that did not
  // exit normally.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(SaveFrames, SavesFetchedFramesUnderTimestampNamesFromTheGivenSettings) {
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", sim::test_pattern_frame());
  TempDir dir;
  dir.write("other.toml", "[obs]\nport = " + std::to_string(obs.port()) + "\npassword = \"pw\"\nsource = \"Game\"\n");
  const auto [status, errors] = run_tool(dir, "--config other.toml", 3);
  EXPECT_EQ(status, 124) << errors;  // still running when interrupted
  int saved = 0;
  const std::regex name(R"(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{6}\.jpg)");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".jpg") continue;
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(), name)) << entry.path();
    ++saved;
  }
  // About ten a second; the bounds leave room for a slow, loaded machine.
  EXPECT_GE(saved, 2);
  // Three seconds at ten frames a second make about 30 files, so 40 still catches a tool that
  // saves far too often.
  EXPECT_LE(saved, 40);
}

TEST(SaveFrames, AConfigurationErrorIsPrintedWithExitStatusOne) {
  TempDir dir;
  // The 20 seconds are only a limit: a tool that kept running would give 124 instead of 1.
  const auto [status, errors] = run_tool(dir, "-c missing.toml", 20);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("missing.toml が見つかりませんでした"), std::string::npos) << errors;
}

}  // namespace
}  // namespace arenavox
