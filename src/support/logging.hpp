#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

namespace arenavox::support {

// Where the one sink of the program's logger writes.
enum class LogSink { STDERR, FILE };

struct LoggingOptions {
  bool debug = false;
  LogSink sink = LogSink::STDERR;
  std::filesystem::path file = "log.txt";
};

// True when the environment variable is set to a non-empty value ("0" included).
bool is_debug_enabled(const char* value);

// True when the process has a usable standard error stream.
bool has_standard_error();

// Replaces every sink of the default logger with exactly one, at DEBUG or WARNING.
void configure_logging(const LoggingOptions& options);

// The text of an error for a log line: its type-free message, with nested causes.
std::string describe(const std::exception_ptr& error);
std::string describe(const std::exception& error);

// Logs `message` with the error appended, the way every attached error is written.
template <typename... Args>
void log_with_error(spdlog::level::level_enum level, const std::exception_ptr& error,
                    spdlog::format_string_t<Args...> format, Args&&... args) {
  auto* logger = spdlog::default_logger_raw();
  if (!logger->should_log(level)) return;
  logger->log(level, "{} | {}", fmt::format(format, std::forward<Args>(args)...), describe(error));
}

}  // namespace arenavox::support
