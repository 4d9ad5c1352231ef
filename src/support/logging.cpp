/*
 * Sets up the logger that the program's log calls share and renders exceptions as text.
 * configure_logging builds a logger around a single sink and installs it as spdlog's default,
 * which log_with_error then looks up. Both describe overloads end in append_description, which
 * walks the chain of nested causes.
 */
#include "support/logging.hpp"

#include <cstdio>
#include <memory>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "support/platform.hpp"

namespace arenavox::support {

bool is_debug_enabled(const char* value) { return value != nullptr && *value != '\0'; }

bool has_standard_error() { return platform::has_standard_error(); }

void configure_logging(const LoggingOptions& options) {
  spdlog::sink_ptr sink;
  if (options.sink == LogSink::STDERR) {
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  } else {
    // False appends to an existing file instead of truncating it.
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(options.file.string(), false);
  }
  auto logger = std::make_shared<spdlog::logger>("arenavox", sink);
  logger->set_level(options.debug ? spdlog::level::debug : spdlog::level::warn);
  // Trace is the lowest level, so each record is flushed as soon as it is written.
  logger->flush_on(spdlog::level::trace);
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
  spdlog::set_default_logger(std::move(logger));
}

namespace {

// Calls itself for each nested cause, so brackets nest too: "a (caused by: b (caused by: c))".
void append_description(std::string& text, const std::exception& error) {
  text += error.what();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    text += " (caused by: ";
    append_description(text, cause);
    text += ")";
  } catch (...) {
    text += " (caused by an unknown error)";
  }
}

}  // namespace

std::string describe(const std::exception& error) {
  std::string text;
  append_description(text, error);
  return text;
}

std::string describe(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describe(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace arenavox::support
