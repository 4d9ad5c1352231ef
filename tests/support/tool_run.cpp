/*
 * Runs a program that lies beside the current executable, waits for it to end and returns its
 * status with the text of both output streams, which pass through files in the given folder.
 */
#include "tool_run.hpp"

#include <fstream>
#include <sstream>

#include "sim/process.hpp"
#include "support/platform.hpp"

namespace arenavox::testing {

namespace {

// A file that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ToolRun run_tool(const std::string& name, std::vector<std::string> arguments, const std::filesystem::path& folder) {
  ToolRun result;
  result.status = sim::ChildProcess::spawn({.program = support::platform::executable_path().parent_path() / name,
                                            .arguments = std::move(arguments),
                                            .working_directory = folder,
                                            .standard_output = folder / "out.txt",
                                            .standard_error = folder / "err.txt"})
                      .wait();
  // Read only after the wait above, when the process has ended.
  result.output = read(folder / "out.txt");
  result.errors = read(folder / "err.txt");
  return result;
}

}  // namespace arenavox::testing
