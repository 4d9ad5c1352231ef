/*
 * Runs real /bin/sh children through ChildProcess and checks what a caller sees: exit code, stream
 * files, polling, stopping and a failed start. Each script shows its outcome through its exit
 * status or through files in a TempDir, which read() loads back. A child ended by a signal is
 * expected to report 128 plus the signal number, as shells do. The last test looks programs up by
 * bare name.
 */
#include "sim/process.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace arenavox::sim {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessOptions shell(std::string script) { return {.program = "/bin/sh", .arguments = {"-c", std::move(script)}}; }

TEST(ChildProcess, RunsInItsFolderWithTheGivenEnvironmentAndWritesItsStreamsToFiles) {
  TempDir dir;
  ProcessOptions options = shell("pwd; echo \"$ARNVX_PROCESS_TEST\"; echo oops >&2; exit 3");
  options.working_directory = dir.path();
  options.environment = {{"ARNVX_PROCESS_TEST", "given"}};
  options.standard_output = dir.path() / "out.txt";
  options.standard_error = dir.path() / "err.txt";
  EXPECT_EQ(ChildProcess::spawn(options).wait(), 3);
  // canonical() resolves symbolic links, so the comparison also holds where the temporary folder
  // is reached through one.
  EXPECT_EQ(read(dir.path() / "out.txt"), std::filesystem::canonical(dir.path()).string() + "\ngiven\n");
  EXPECT_EQ(read(dir.path() / "err.txt"), "oops\n");
}

TEST(ChildProcess, PollsWhileRunningAndStopReportsTheSignalThatEndedIt) {
  // exec replaces the shell with sleep, so the signal reaches the long-running process itself and
  // no orphaned sleep outlives the test.
  ChildProcess child = ChildProcess::spawn(shell("exec sleep 30"));
  EXPECT_FALSE(child.poll().has_value());
  EXPECT_EQ(child.stop(), 128 + 15);  // SIGTERM
  EXPECT_EQ(child.poll(), 128 + 15);
}

TEST(ChildProcess, AChildThatIgnoresTerminationIsKilledAfterTheGracePeriod) {
  TempDir dir;
  ProcessOptions options = shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  options.standard_output = dir.path() / "out.txt";
  ChildProcess child = ChildProcess::spawn(options);
  // The trap must be set before the signal is sent.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The script sets its trap before it echoes, so any output proves that TERM is already ignored.
  // The deadline keeps a child that never writes from hanging the loop.
  while (read(dir.path() / "out.txt").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(child.stop(200ms), 128 + 9);  // SIGKILL
}

TEST(ChildProcess, AMissingProgramIsAnErrorNamingIt) {
  try {
    ChildProcess::spawn({.program = "/nonexistent/arnvx-program"});
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/arnvx-program"), std::string::npos) << error.what();
  }
}

TEST(FindProgram, FindsProgramsOnTheSearchPathOnly) {
  const auto shell_path = find_program("sh");
  ASSERT_TRUE(shell_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*shell_path));
  EXPECT_FALSE(find_program("arnvx-no-such-program").has_value());
}

}  // namespace
}  // namespace arenavox::sim
