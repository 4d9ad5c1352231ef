#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "support/async.hpp"
#include "support/logging.hpp"
#include "support/result.hpp"

namespace arenavox::app::errors {

namespace asio = boost::asio;
using support::Result;

// A problem found at start-up, carrying a message for the user (Japanese).
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised only by ErrorHandler when it gives up; it ends the polling loop.
class FatalError : public std::exception {
 public:
  const char* what() const noexcept override { return "FatalError"; }
};

enum class ErrorEvent : std::uint8_t { ERROR_COUNT_WARNING = 1, ERROR_COUNT_FATAL, RECOVERY_FAILED };

std::string_view to_string(ErrorEvent event);

using ErrorEventHandler = std::function<void(ErrorEvent)>;
using Recovery = std::function<asio::awaitable<bool>()>;

struct ErrorHandlerOptions {
  ErrorEventHandler event_handler;
  int warning_error_count = 5;
  int fatal_error_count = 15;
  Recovery recovery_async;
};

// Turns failures of an outside service into failure Results, counts them over the whole run,
// raises error events at fixed counts, optionally tries a recovery and finally raises FatalError.
class ErrorHandler {
 public:
  explicit ErrorHandler(ErrorHandlerOptions options = {});

  // Awaits `operation` (a callable giving asio::awaitable<T>) and gives its value or its error.
  // Fails only with FatalError, when the failure step decides to stop.
  template <typename Operation>
  auto handle(Operation operation) -> asio::awaitable<Result<typename std::invoke_result_t<Operation>::value_type>> {
    Result<typename std::invoke_result_t<Operation>::value_type> result =
        co_await support::capture(std::move(operation));
    if (result) co_return result;
    support::log_with_error(spdlog::level::warn, result.error(), "Error count: {}", failure_count_);
    co_await on_failure();
    co_return result;
  }

  int failure_count() const { return failure_count_; }

 private:
  asio::awaitable<void> on_failure();

  ErrorHandlerOptions options_;
  int failure_count_ = 0;
};

}  // namespace arenavox::app::errors
