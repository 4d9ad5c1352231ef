#include "app/errors.hpp"

namespace arenavox::app::errors {

std::string_view to_string(ErrorEvent event) {
  switch (event) {
    case ErrorEvent::ERROR_COUNT_WARNING:
      return "ERROR_COUNT_WARNING";
    case ErrorEvent::ERROR_COUNT_FATAL:
      return "ERROR_COUNT_FATAL";
    case ErrorEvent::RECOVERY_FAILED:
      return "RECOVERY_FAILED";
  }
  return "UNKNOWN";
}

ErrorHandler::ErrorHandler(ErrorHandlerOptions options) : options_(std::move(options)) {
  if (options_.warning_error_count < 1) {
    throw std::invalid_argument("warning_error_count must be at least 1");
  }
  if (!options_.event_handler) options_.event_handler = [](ErrorEvent) {};
}

asio::awaitable<void> ErrorHandler::on_failure() {
  ++failure_count_;
  // The fatal test comes first: a count at the fatal count raises only the fatal event.
  if (failure_count_ >= options_.fatal_error_count) {
    options_.event_handler(ErrorEvent::ERROR_COUNT_FATAL);
    throw FatalError();
  }
  if (failure_count_ % options_.warning_error_count != 0) co_return;
  options_.event_handler(ErrorEvent::ERROR_COUNT_WARNING);
  if (!options_.recovery_async) co_return;
  // Kept out of the if-condition: GCC 12 miscompiles a co_await there.
  const bool recovered = co_await options_.recovery_async();
  if (recovered) co_return;
  options_.event_handler(ErrorEvent::RECOVERY_FAILED);
  throw FatalError();
}

}  // namespace arenavox::app::errors
