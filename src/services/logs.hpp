#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domains/logs.hpp"
#include "services/images/scenes.hpp"
#include "services/ocr/logs.hpp"
#include "support/frame.hpp"

namespace arenavox::services::logs {

namespace asio = boost::asio;

// Reads the message box that a frame shows, if any: the general message box wherever it is
// seen, else the battle log band, but not on the screens that put other text or controls where
// the band would be (information views, the command, move and Pokémon screens, and any with
// the cancel icon at the right bottom); no OCR runs on those.
class SimpleLogReader {
 public:
  // `scene_recognizer` is shared with other readers and must outlive this one.
  SimpleLogReader(std::unique_ptr<ocr::LogReader> reader, const images::SceneImageRecognizer& scene_recognizer);

  // Fails (std::invalid_argument) on a frame that is not 1920×1080 BGR.
  asio::awaitable<std::optional<domains::Log>> read(support::Frame image);

 private:
  bool hides_battle_log(const support::Frame& image) const;

  std::unique_ptr<ocr::LogReader> reader_;
  const images::SceneImageRecognizer& scene_recognizer_;
};

// Lets a log through once it has been read alike on consecutive frames, and only once while it
// stays on screen. A message that the game types in character by character is held while each
// reading extends the one before it, and let through, whole, once it stops growing (or when it
// is gone before it did).
class LogStabilizer {
 public:
  explicit LogStabilizer(std::size_t buffer_size = 1);

  // Takes one frame's reading and gives the log to let through, if any.
  std::optional<domains::Log> handle(std::optional<domains::Log> log);

 private:
  std::optional<domains::Log> release_held();

  bool already_read_ = false;
  std::size_t buffer_size_;
  std::deque<std::optional<domains::Log>> buffer_;  // normalised readings; absent for no reading
  std::optional<domains::Log> held_;                // a growing reading, as read
};

// The log reader of the per-frame pipeline: one frame's reading, stabilised.
class StabilizedLogReader {
 public:
  StabilizedLogReader(SimpleLogReader reader, LogStabilizer stabilizer);

  // The reader for `reader` (from the OCR engine) and the shared scene recogniser, with a
  // stabiliser that compares each reading with the one frame before it.
  static StabilizedLogReader create(std::unique_ptr<ocr::LogReader> reader,
                                    const images::SceneImageRecognizer& scene_recognizer);

  // A new, stable log, if this frame brings one. An OCR error propagates; the stabiliser is then
  // left as it was.
  asio::awaitable<std::optional<domains::Log>> read(support::Frame image);

  // What the last frame read as, before stabilising (absent when nothing was read).
  const std::optional<domains::Log>& last_reading() const { return last_reading_; }

 private:
  SimpleLogReader reader_;
  LogStabilizer stabilizer_;
  std::optional<domains::Log> last_reading_;
};

// The form in which readings are compared, never shown: kana as half-width katakana without
// voicing marks, 八 as ﾊ and ｱ as ｵ, so that the usual misreadings between frames compare equal.
std::string normalize(std::string_view text);

// Whether two normalised readings are of one log: same type, the same number of lines (at least
// one), and a Ratcliff/Obershelp ratio above 0.5 between their joined lines.
bool match(const std::optional<domains::Log>& lhs, const std::optional<domains::Log>& rhs);

// Whether `current` (normalised) is `previous` (normalised) with more text typed in: the same
// type, at least as many lines, at least two characters more, and all of `previous` at its start
// but for the last four characters (a phrase typed in part is read as something else until it is
// whole).
bool extends(const domains::Log& previous, const domains::Log& current);

}  // namespace arenavox::services::logs
