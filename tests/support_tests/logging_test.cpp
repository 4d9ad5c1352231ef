/*
 * Checks the debug switch and what the configured logger writes to a file. The main test logs the
 * same lines with debug off and on, then reads each file back and looks for them.
 */
#include "support/logging.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace arenavox::support {
namespace {

TEST(Logging, DebugSwitchIsAnyNonEmptyValue) {
  EXPECT_FALSE(is_debug_enabled(nullptr));
  EXPECT_FALSE(is_debug_enabled(""));
  EXPECT_TRUE(is_debug_enabled("0"));
  EXPECT_TRUE(is_debug_enabled("1"));
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Logging, FileSinkHonoursTheMinimumLevelAndAppendsAttachedErrors) {
  testing::TempDir dir;
  // The default logger is shared by the whole process, so it is put back at the end; EXPECT checks
  // do not return early and skip that.
  const auto previous = spdlog::default_logger();
  for (const bool debug : {false, true}) {
    // A file for each setting keeps one round's lines out of the other's search.
    const auto file = dir.path() / (debug ? "debug.txt" : "warning.txt");
    configure_logging({.debug = debug, .sink = LogSink::FILE, .file = file});
    spdlog::trace("trace line");
    spdlog::debug("debug line {}", 1);
    spdlog::info("info line");
    try {
      try {
        throw std::runtime_error("inner cause");
      } catch (...) {
        std::throw_with_nested(std::runtime_error("outer error"));
      }
    } catch (...) {
      log_with_error(spdlog::level::warn, std::current_exception(), "Error count: {}", 3);
    }
    // Lines may still be buffered, so they are flushed before the file is read.
    spdlog::default_logger()->flush();
    const std::string text = read_all(file);
    EXPECT_EQ(text.find("trace line"), std::string::npos);
    EXPECT_EQ(text.find("debug line 1") != std::string::npos, debug);
    EXPECT_EQ(text.find("info line") != std::string::npos, debug);
    EXPECT_NE(text.find("[warning] Error count: 3 | outer error (caused by: inner cause)"), std::string::npos) << text;
    // Still one in the second round: configuring again must not add to the earlier sink.
    EXPECT_EQ(spdlog::default_logger()->sinks().size(), 1u);
  }
  spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace arenavox::support
