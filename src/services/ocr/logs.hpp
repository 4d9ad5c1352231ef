#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <opencv2/core.hpp>

#include "services/ocr/common.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/last_results.hpp"
#include "services/ocr/messages.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::services::ocr {

// What one box holds: its display lines, top to bottom, each a list of text segments, left to
// right. Empty when nothing was read.
using LogLines = std::vector<std::vector<std::string>>;

// Reads the text of the two message boxes from one frame. Keeps no state between frames.
class LogReader {
 public:
  virtual ~LogReader() = default;

  // The general message box (a dark box with yellow corner marks).
  virtual asio::awaitable<LogLines> read_general_log(support::Frame image) = 0;
  // The battle log band.
  virtual asio::awaitable<LogLines> read_battle_log(support::Frame image) = 0;

  // A reader for a machine without Japanese OCR: it reads nothing.
  static std::unique_ptr<LogReader> of_no_engine();
  // A reader on recognize_text for `lang`, its lines snapped to the shipped message vocabulary.
  static std::unique_ptr<LogReader> of_win_ocr(std::string lang = "ja", OcrReuse reuse = OcrReuse::UNCHANGED_INPUT);
};

// Whether the program's log reader (of_win_ocr) reads with the message vocabulary's characters only.
// It does not: lines as read gain much on fonts unlike ours, but after the vocabulary the worst font
// loses a line and our own font reads phantom kana (docs/ocr.md, "Character sets").
inline constexpr bool LOGS_READ_WITH_CHARACTERS = false;

class EmptyLogReader final : public LogReader {
 public:
  asio::awaitable<LogLines> read_general_log(support::Frame image) override;
  asio::awaitable<LogLines> read_battle_log(support::Frame image) override;
};

// Each box's last cut-out with its lines, and its last prepared image with its result, are kept: a
// message that stays is read once, and a box whose pixels did not change is not prepared again.
// With `messages`, every repaired line is then snapped to the closed vocabulary of battle messages.
// A non-empty `characters` is all that recognition may read in a box.
class WinOcrLogReader final : public LogReader {
 public:
  explicit WinOcrLogReader(std::string lang = "ja", RecognizeText recognize = recognize_text,
                           OcrReuse reuse = OcrReuse::UNCHANGED_INPUT,
                           std::shared_ptr<const MessageVocabulary> messages = nullptr, CharacterSet characters = {});

  asio::awaitable<LogLines> read_general_log(support::Frame image) override;
  asio::awaitable<LogLines> read_battle_log(support::Frame image) override;

  const std::string& lang() const { return lang_; }
  const CharacterSet& characters() const { return characters_; }
  RecognitionCounts counts() const;

 private:
  // The OCR call for the box at `region`, through its last result.
  RecognizeText recognize_at(support::Region region);
  asio::awaitable<LogLines> read_box(support::Frame image, support::Region region, TextColor text_color);

  // The lines snapped, when there is a vocabulary.
  LogLines snapped(LogLines lines) const;

  std::string lang_;
  OcrReuse reuse_;
  LastReadings<LogLines> readings_;
  std::uint64_t same_region_ = 0;
  LastResults results_;
  std::shared_ptr<const MessageVocabulary> messages_;
  CharacterSet characters_;
};

// The text regions of the boxes in a 1920×1080 frame: the two lines below the first line's
// band of ruby characters.
inline constexpr support::Region GENERAL_LOG_REGION{827, 941, 535, 1388};
inline constexpr support::Region BATTLE_LOG_REGION{798, 912, 285, 1650};

// Each cuts its box out of a 1920×1080 frame and reads it with `recognize`. Fail
// (std::invalid_argument) on a frame of another size or kind.
asio::awaitable<LogLines> read_general_log(support::Frame image, std::string lang = "ja",
                                           RecognizeText recognize = recognize_text);
asio::awaitable<LogLines> read_battle_log(support::Frame image, std::string lang = "ja",
                                          RecognizeText recognize = recognize_text);

// ---- The steps of a reading, shared with the tools that measure them ---------------------------

// Rows between the two text lines of a box, and the band of small ruby characters above a line.
inline constexpr int LOG_LINE_HEIGHT = 65;
inline constexpr int MAX_RUBY_HEIGHT = 16;
inline constexpr int LOG_PADDING = 50;
inline constexpr int LOG_SORT_OFFSET = -10;

// What OCR is given of a box's text region: a copy with the second line's ruby band painted
// black, prepared in the box's text colours with a border of `padding`, and only the ink that
// can be the game's text kept: pieces of glyph size, drawn with strokes at the text's full
// brightness, in lines of a glyph's height. Filled shapes, grain and slivers of scenery (a
// bright sky or a white Pokémon behind the battle log band) become black, so that they are
// neither read nor spoken. The region is not changed.
cv::Mat prepare_log(const cv::Mat& trimmed, TextColor text_color, int padding = LOG_PADDING);

// The recognised words as display lines, top to bottom, each sorted by x. A word's line is
// floor((y + height − padding + sort_offset) / line_height) of its box; words with equal keys
// keep the recogniser's order, and lines without words are left out.
std::vector<std::vector<OcrWord>> reorder(const OcrResult& result, int line_height = LOG_LINE_HEIGHT,
                                          int sort_offset = LOG_SORT_OFFSET, int padding = LOG_PADDING);

// The segment texts of one display line: a word joins the segment of the word before it when
// it starts less than 20 pixels right of that word's right edge. The texts are not repaired.
std::vector<std::string> reorder_line(const std::vector<OcrWord>& words);

// Repairs one segment: NFKC without spaces, the general repairs, "/" read for "!", lost
// voicing marks of the usual words, move names, the names of the battle modes and surrender.
std::string fix(std::string_view text);

// Repairs a line whose segments are read together the wrong way (a message whose every voicing
// mark was lost, say); any other line is given back unchanged.
std::vector<std::string> fix_line(std::vector<std::string> segments);

}  // namespace arenavox::services::ocr
