#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace arenavox::app::notifications {

// One text as it was spoken.
struct SpokenText {
  std::string text;
  std::chrono::system_clock::time_point time;
};

// The texts the notifier has spoken, as they are spoken: the last one, to be said again when
// the user asks, and each one handed to a listener (the window's list). Texts are recorded on the
// thread that speaks them, the polling thread.
class SpeechHistory {
 public:
  using Listener = std::function<void(const SpokenText&)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit SpeechHistory(Clock clock = std::chrono::system_clock::now) : clock_(std::move(clock)) {}

  // From any thread; replaces the listener before (empty: none). It is called on the speaking
  // thread with every text recorded from then on and must not block: the window posts the text
  // to its own thread.
  void set_listener(Listener listener);

  // On the speaking thread, for every text delivered.
  void record(std::string text);

  // From any thread: the last text is spoken once more with the next frame handled.
  void request_repeat() { repeat_requested_.store(true); }
  // On the speaking thread: the text to speak again when asked since the last call; nothing when
  // not asked or when nothing has been spoken yet (the request is used up either way).
  std::optional<std::string> take_repeat();

 private:
  Clock clock_;
  std::optional<std::string> last_;  // the speaking thread's alone
  std::atomic<bool> repeat_requested_{false};
  std::mutex listener_mutex_;  // the listener is set on one thread and called on another
  Listener listener_;
};

}  // namespace arenavox::app::notifications
