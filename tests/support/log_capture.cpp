/*
 * Swaps spdlog's default logger for one that stores formatted lines in memory, where tests can
 * search them. base_sink holds its mutex while it calls sink_it_, and snapshot() takes the same
 * mutex to copy the lines, so reading during logging is possible.
 */
#include "log_capture.hpp"

#include <algorithm>

namespace arenavox::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    // The formatter ends each record with a line break, which the loop below strips.
    std::string line = fmt::to_string(formatted);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture(spdlog::level::level_enum level)
    : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  // A warning with the text "low" is stored as "[warning] low".
  logger->set_pattern("[%l] %v");
  logger->set_level(level);
  spdlog::set_default_logger(std::move(logger));
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->snapshot(); }

bool LogCapture::contains(const std::string& text) const {
  const auto all = lines();
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace arenavox::testing
