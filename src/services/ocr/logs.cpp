#include "services/ocr/logs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "support/unicode.hpp"

namespace arenavox::services::ocr {

namespace {

// A word joins the segment before it when it starts less than this right of it.
constexpr double SEGMENT_GAP = 20;

// ---- Repairs ----------------------------------------------------------------------------------

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// A regular expression over characters (ICU), compiled once; matchers are made per use, as a
// matcher is not safe to share between threads and a compiled pattern is.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    pattern_.reset(icu::RegexPattern::compile(to_icu(pattern), error, status));
    if (U_FAILURE(status)) throw std::logic_error("bad log repair pattern: " + std::string(pattern));
  }

  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU cannot match a log repair pattern");
    return matcher;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

struct RegexReplacePattern {
  Pattern pattern;
  std::string replacement;
};

// Misreadings of the names of the battle modes and of the surrender message, matched wherever
// they stand in a segment. "八" is the kanji for eight, which OCR confuses with katakana "ハ".
const std::array<RegexReplacePattern, 4>& regex_replace_patterns() {
  static const std::array<RegexReplacePattern, 4> REGEX_REPLACE_PATTERNS = {{
      {Pattern("シン[クグ]ル[ハバ八]トル"), "シングルバトル"},
      {Pattern("[タダ][フブ]ル[ハバ八]トル"), "ダブルバトル"},
      {Pattern("マルチ[ハバ八]トル"), "マルチバトル"},
      {Pattern("降参[かが]選[はば]れました"), "降参が選ばれました"},
  }};
  return REGEX_REPLACE_PATTERNS;
}

// Replaces every non-overlapping match, scanning from the left.
std::string apply_replacement(const std::string& text, const RegexReplacePattern& entry) {
  const icu::UnicodeString input = to_icu(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString replaced = entry.pattern.matcher(input)->replaceAll(to_icu(entry.replacement), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU cannot apply a log repair pattern");
  return from_icu(replaced);
}

template <std::size_t N>
std::string apply_all_regex_replace(std::string text, const std::array<RegexReplacePattern, N>& patterns) {
  for (const RegexReplacePattern& entry : patterns) text = apply_replacement(text, entry);
  return text;
}

// Lines read in separate segments whose every voicing mark was lost: each segment must match
// its pattern whole, and the line must have exactly as many segments.
struct FullLineReplacePattern {
  std::vector<Pattern> patterns;
  std::vector<std::string> replacement;
};

const std::array<FullLineReplacePattern, 2>& full_line_replace_patterns() {
  static const std::array<FullLineReplacePattern, 2> FULL_LINE_REPLACE_PATTERNS = [] {
    std::array<FullLineReplacePattern, 2> table;
    table[0].patterns.emplace_back("^効果は$");
    table[0].patterns.emplace_back("^[八ハ][ツッ]クンた!$");
    table[0].replacement = {"効果は", "バツグンだ!"};
    table[1].patterns.emplace_back("^降参[かが]$");
    table[1].patterns.emplace_back("^選[はば]れました$");
    table[1].replacement = {"降参が", "選ばれました"};
    return table;
  }();
  return FULL_LINE_REPLACE_PATTERNS;
}

bool matches_whole(const Pattern& pattern, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const bool found = pattern.matcher(to_icu(text))->matches(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU cannot match a log repair pattern");
  return found;
}

// ---- Ink ----------------------------------------------------------------------------------------

// The game's text at its one size: glyphs at most 40 pixels high and wide, strokes at most about
// 10 pixels thick (a pixel deep inside a stroke is at most 5 from its edge); a dot of a voicing
// mark is the smallest piece. Touching glyphs make wider pieces, never thicker ones.
constexpr int MIN_PIECE_AREA = 8;
constexpr int MAX_PIECE_WIDTH = 120;
constexpr int MAX_PIECE_HEIGHT = 46;
constexpr float MAX_STROKE_DEPTH = 6.5F;
// A line of text has ink at least this many rows high, whatever its characters, and strokes at
// least 4 pixels thick somewhere: a regular weight has them, a bold one 5 and more; slivers of
// scenery have none.
constexpr int MIN_LINE_INK_HEIGHT = 20;
constexpr float MIN_LINE_STROKE_DEPTH = 2.0F;
// The game draws its text at full brightness (white 248, yellow at a value of 250); every piece
// of text has pixels this bright at the heart of its strokes, grain that only just passes the
// text colour's bounds has none.
constexpr int TEXT_BRIGHTNESS = 232;

// ---- Reading ------------------------------------------------------------------------------------

void require_frame(const support::Frame& image) {
  if (image.type() != CV_8UC3 || image.cols != support::FRAME_WIDTH || image.rows != support::FRAME_HEIGHT) {
    throw std::invalid_argument("the message boxes are read from 1920×1080 BGR frames, not a " +
                                std::to_string(image.cols) + "×" + std::to_string(image.rows) + " image of " +
                                std::to_string(image.channels()) + " channels");
  }
}

asio::awaitable<LogLines> read_log(cv::Mat trimmed, TextColor text_color, std::string lang, RecognizeText recognize,
                                   CharacterSet characters = {}) {
  const cv::Mat prepared = prepare_log(trimmed, text_color);
  if (cv::countNonZero(prepared) == 0) co_return LogLines{};
  const OcrResult result = co_await recognize(prepared, std::move(lang), OcrLayout::BLOCK, std::move(characters));
  LogLines lines;
  for (const std::vector<OcrWord>& words : reorder(result)) {
    std::vector<std::string> segments = reorder_line(words);
    for (std::string& segment : segments) segment = fix(segment);
    lines.push_back(fix_line(std::move(segments)));
  }
  co_return lines;
}

}  // namespace

// ---- Readers ------------------------------------------------------------------------------------

std::unique_ptr<LogReader> LogReader::of_no_engine() { return std::make_unique<EmptyLogReader>(); }

std::unique_ptr<LogReader> LogReader::of_win_ocr(std::string lang, OcrReuse reuse) {
  std::shared_ptr<const MessageVocabulary> messages = load_message_vocabulary();
  CharacterSet characters = LOGS_READ_WITH_CHARACTERS ? messages->characters() : CharacterSet{};
  return std::make_unique<WinOcrLogReader>(std::move(lang), recognize_text, reuse, std::move(messages),
                                           std::move(characters));
}

asio::awaitable<LogLines> EmptyLogReader::read_general_log(support::Frame) { co_return LogLines{}; }

asio::awaitable<LogLines> EmptyLogReader::read_battle_log(support::Frame) { co_return LogLines{}; }

WinOcrLogReader::WinOcrLogReader(std::string lang, RecognizeText recognize, OcrReuse reuse,
                                 std::shared_ptr<const MessageVocabulary> messages, CharacterSet characters)
    : lang_(std::move(lang)),
      reuse_(reuse),
      results_(std::move(recognize), reuse),
      messages_(std::move(messages)),
      characters_(std::move(characters)) {}

LogLines WinOcrLogReader::snapped(LogLines lines) const {
  if (messages_) {
    for (auto& line : lines) line = messages_->snap(line);
  }
  return lines;
}

RecognitionCounts WinOcrLogReader::counts() const {
  RecognitionCounts counts = results_.counts();
  counts.same_region = same_region_;
  return counts;
}

RecognizeText WinOcrLogReader::recognize_at(support::Region region) {
  return [this, region](cv::Mat image, std::string lang, OcrLayout hint, CharacterSet characters) {
    return results_.recognize(region, std::move(image), std::move(lang), hint, std::move(characters));
  };
}

asio::awaitable<LogLines> WinOcrLogReader::read_box(support::Frame image, support::Region region,
                                                    TextColor text_color) {
  require_frame(image);
  const cv::Mat cut = support::cut(image, region);
  if (reuse_ == OcrReuse::NEVER) {
    co_return snapped(co_await read_log(cut, text_color, lang_, recognize_at(region), characters_));
  }
  if (const LogLines* last = readings_.find(region, cut)) {
    ++same_region_;
    co_return *last;
  }
  LogLines lines = snapped(co_await read_log(cut, text_color, lang_, recognize_at(region), characters_));
  readings_.keep(region, cut, lines);
  co_return lines;
}

asio::awaitable<LogLines> WinOcrLogReader::read_general_log(support::Frame image) {
  return read_box(std::move(image), GENERAL_LOG_REGION, TextColor::WHITE);
}

asio::awaitable<LogLines> WinOcrLogReader::read_battle_log(support::Frame image) {
  return read_box(std::move(image), BATTLE_LOG_REGION, TextColor::WHITE_AND_YELLOW);
}

asio::awaitable<LogLines> read_general_log(support::Frame image, std::string lang, RecognizeText recognize) {
  require_frame(image);
  return read_log(support::cut(image, GENERAL_LOG_REGION), TextColor::WHITE, std::move(lang), std::move(recognize));
}

asio::awaitable<LogLines> read_battle_log(support::Frame image, std::string lang, RecognizeText recognize) {
  require_frame(image);
  return read_log(support::cut(image, BATTLE_LOG_REGION), TextColor::WHITE_AND_YELLOW, std::move(lang),
                  std::move(recognize));
}

// ---- Steps --------------------------------------------------------------------------------------

namespace {

// The pieces of ink of `prepared` (without its border) that can be the game's text; `bright`
// marks where the region has the text's full brightness.
cv::Mat keep_text_ink(const cv::Mat& prepared, const cv::Mat& bright) {
  const cv::Mat ink = prepared >= INK_LEVEL;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  cv::Mat distance;
  cv::distanceTransform(ink, distance, cv::DIST_L2, cv::DIST_MASK_3);
  std::vector<float> thickest(static_cast<std::size_t>(count), 0.0F);
  std::vector<bool> brightest(static_cast<std::size_t>(count), false);
  for (int y = 0; y < labels.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    const float* depth = distance.ptr<float>(y);
    const unsigned char* full = bright.ptr<unsigned char>(y);
    for (int x = 0; x < labels.cols; ++x) {
      const auto piece = static_cast<std::size_t>(label[x]);
      thickest[piece] = std::max(thickest[piece], depth[x]);
      if (full[x] != 0) brightest[piece] = true;
    }
  }
  // Pieces that can be glyphs, or parts of a few touching ones; their rows, per line.
  std::vector<bool> kept(static_cast<std::size_t>(count), false);
  std::vector<std::pair<int, int>> line_rows;  // the top and bottom of each line's kept ink
  for (int i = 1; i < count; ++i) {
    const int width = stats.at<int>(i, cv::CC_STAT_WIDTH);
    const int height = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    kept[static_cast<std::size_t>(i)] = stats.at<int>(i, cv::CC_STAT_AREA) >= MIN_PIECE_AREA &&
                                        brightest[static_cast<std::size_t>(i)] && width <= MAX_PIECE_WIDTH &&
                                        height <= MAX_PIECE_HEIGHT &&
                                        thickest[static_cast<std::size_t>(i)] <= MAX_STROKE_DEPTH;
  }
  // A line whose kept ink is lower than a glyph, or has no stroke of the text's thickness, is a
  // sliver or an edge of something else. A piece belongs
  // to the line its middle is in (a voicing mark's dot stands high in its line).
  const auto line_of = [&](int i) {
    const int middle = stats.at<int>(i, cv::CC_STAT_TOP) + stats.at<int>(i, cv::CC_STAT_HEIGHT) / 2;
    return middle / LOG_LINE_HEIGHT;
  };
  struct LineInk {
    int top = 0;
    int bottom = 0;
    float deepest = 0;  // its thickest stroke
  };
  std::map<int, LineInk> lines;
  for (int i = 1; i < count; ++i) {
    const auto piece = static_cast<std::size_t>(i);
    if (!kept[piece]) continue;
    const int top = stats.at<int>(i, cv::CC_STAT_TOP);
    const int bottom = top + stats.at<int>(i, cv::CC_STAT_HEIGHT);
    auto [at, fresh] = lines.try_emplace(line_of(i), LineInk{top, bottom, thickest[piece]});
    LineInk& line = at->second;
    if (!fresh)
      line = {std::min(line.top, top), std::max(line.bottom, bottom), std::max(line.deepest, thickest[piece])};
  }
  for (int i = 1; i < count; ++i) {
    const auto piece = static_cast<std::size_t>(i);
    if (!kept[piece]) continue;
    const LineInk& line = lines.at(line_of(i));
    kept[piece] = line.bottom - line.top >= MIN_LINE_INK_HEIGHT && line.deepest >= MIN_LINE_STROKE_DEPTH;
  }
  cv::Mat result = cv::Mat::zeros(prepared.size(), prepared.type());
  for (int y = 0; y < labels.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    const unsigned char* source = prepared.ptr<unsigned char>(y);
    unsigned char* target = result.ptr<unsigned char>(y);
    for (int x = 0; x < labels.cols; ++x) {
      if (kept[static_cast<std::size_t>(label[x])]) target[x] = source[x];
    }
  }
  return result;
}

}  // namespace

cv::Mat prepare_log(const cv::Mat& trimmed, TextColor text_color, int padding) {
  cv::Mat copy = trimmed.clone();  // the frame is shared with the other recognisers
  cv::rectangle(copy, cv::Point(0, LOG_LINE_HEIGHT - MAX_RUBY_HEIGHT), cv::Point(copy.cols, LOG_LINE_HEIGHT),
                cv::Scalar::all(0), cv::FILLED);
  // The same as preparing with the border at once (the border is black and the stretch comes
  // before it), but the ink is looked at without it.
  const cv::Mat prepared = optimize_for_ocr(copy, text_color, false, 0);
  if (cv::countNonZero(prepared >= INK_LEVEL) == 0) return add_padding(prepared, padding);
  std::vector<cv::Mat> channels;
  cv::split(copy, channels);
  const cv::Mat brightness = cv::max(cv::max(channels[0], channels[1]), channels[2]);
  return add_padding(keep_text_ink(prepared, brightness >= TEXT_BRIGHTNESS), padding);
}

std::vector<std::vector<OcrWord>> reorder(const OcrResult& result, int line_height, int sort_offset, int padding) {
  struct Placed {
    double row;
    const OcrWord* word;
  };
  std::vector<Placed> placed;
  for (const OcrLine& line : result.lines) {
    for (const OcrWord& word : line.words) {
      const OcrRect& box = word.bounding_rect;
      placed.push_back({std::floor((box.y + box.height - padding + sort_offset) / line_height), &word});
    }
  }
  std::ranges::stable_sort(placed, [](const Placed& a, const Placed& b) {
    if (a.row != b.row) return a.row < b.row;
    return a.word->bounding_rect.x < b.word->bounding_rect.x;
  });
  std::vector<std::vector<OcrWord>> lines;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (i == 0 || placed[i].row != placed[i - 1].row) lines.emplace_back();
    lines.back().push_back(*placed[i].word);
  }
  return lines;
}

std::vector<std::string> reorder_line(const std::vector<OcrWord>& words) {
  std::vector<std::string> segments;
  const OcrWord* previous = nullptr;
  for (const OcrWord& word : words) {
    const bool joins = previous != nullptr &&
                       word.bounding_rect.x < previous->bounding_rect.x + previous->bounding_rect.width + SEGMENT_GAP;
    if (joins) {
      segments.back() += word.text;
    } else {
      segments.push_back(word.text);
    }
    previous = &word;
  }
  return segments;
}

std::string fix(std::string_view text) {
  std::string fixed = fix_general(normalize_ocr_text(text));
  fixed = replace_all(std::move(fixed), "/", "!");
  fixed = replace_all(std::move(fixed), "上かった", "上がった");
  fixed = replace_all(std::move(fixed), "下かった", "下がった");
  fixed = replace_all(std::move(fixed), "遊ひます", "遊びます");
  fixed = fix_move_name(fixed);
  return apply_all_regex_replace(std::move(fixed), regex_replace_patterns());
}

std::vector<std::string> fix_line(std::vector<std::string> segments) {
  for (const FullLineReplacePattern& entry : full_line_replace_patterns()) {
    if (entry.patterns.size() != segments.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < segments.size() && fits; ++i) fits = matches_whole(entry.patterns[i], segments[i]);
    if (fits) return entry.replacement;
  }
  return segments;
}

}  // namespace arenavox::services::ocr
