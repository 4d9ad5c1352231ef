/*
 * Keeps the text spoken last for one repeat per request, and hands each new text to the listener.
 */
#include "app/notifications/history.hpp"

#include <utility>

namespace arenavox::app::notifications {

void SpeechHistory::set_listener(Listener listener) {
  const std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

void SpeechHistory::record(std::string text) {
  const SpokenText spoken{text, clock_()};
  last_ = std::move(text);
  const std::lock_guard lock(listener_mutex_);
  // Called with the lock held, so the listener must not call set_listener.
  if (listener_) listener_(spoken);
}

std::optional<std::string> SpeechHistory::take_repeat() {
  if (!repeat_requested_.exchange(false)) return std::nullopt;
  return last_;
}

}  // namespace arenavox::app::notifications
