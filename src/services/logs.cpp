#include "services/logs.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "services/images/logs.hpp"
#include "support/similarity.hpp"
#include "support/unicode.hpp"

namespace arenavox::services::logs {

namespace {

using domains::Log;
using domains::LogType;

// Full-width katakana U+30A1 (ァ) to U+30FA (ヺ), in code point order, as half-width katakana.
// A voiced or semi-voiced letter is its base letter and "ﾞ" or "ﾟ". Letters without a half-width
// form of their own take the nearest one: small ヮ, ヵ, ヶ the full-size ﾜ, ｶ, ｹ; the old ヰ, ヱ
// the ｲ, ｴ they are read as today.
constexpr std::array<std::u32string_view, 0x30FA - 0x30A1 + 1> HALF_WIDTH_KATAKANA = {
    U"ｧ",  U"ｱ",  U"ｨ",  U"ｲ",  U"ｩ",  U"ｳ",  U"ｪ",  U"ｴ",  U"ｫ",  U"ｵ",   // ァ … オ
    U"ｶ",  U"ｶﾞ", U"ｷ",  U"ｷﾞ", U"ｸ",  U"ｸﾞ", U"ｹ",  U"ｹﾞ", U"ｺ",  U"ｺﾞ",  // カ … ゴ
    U"ｻ",  U"ｻﾞ", U"ｼ",  U"ｼﾞ", U"ｽ",  U"ｽﾞ", U"ｾ",  U"ｾﾞ", U"ｿ",  U"ｿﾞ",  // サ … ゾ
    U"ﾀ",  U"ﾀﾞ", U"ﾁ",  U"ﾁﾞ", U"ｯ",  U"ﾂ",  U"ﾂﾞ", U"ﾃ",  U"ﾃﾞ", U"ﾄ",   // タ … ト
    U"ﾄﾞ", U"ﾅ",  U"ﾆ",  U"ﾇ",  U"ﾈ",  U"ﾉ",                               // ド … ノ
    U"ﾊ",  U"ﾊﾞ", U"ﾊﾟ", U"ﾋ",  U"ﾋﾞ", U"ﾋﾟ", U"ﾌ",  U"ﾌﾞ", U"ﾌﾟ",         // ハ … プ
    U"ﾍ",  U"ﾍﾞ", U"ﾍﾟ", U"ﾎ",  U"ﾎﾞ", U"ﾎﾟ",                              // ヘ … ポ
    U"ﾏ",  U"ﾐ",  U"ﾑ",  U"ﾒ",  U"ﾓ",  U"ｬ",  U"ﾔ",  U"ｭ",  U"ﾕ",  U"ｮ",   // マ … ョ
    U"ﾖ",  U"ﾗ",  U"ﾘ",  U"ﾙ",  U"ﾚ",  U"ﾛ",  U"ﾜ",  U"ﾜ",  U"ｲ",  U"ｴ",   // ヨ … ヱ
    U"ｦ",  U"ﾝ",  U"ｳﾞ", U"ｶ",  U"ｹ",  U"ﾜﾞ", U"ｲﾞ", U"ｴﾞ", U"ｦﾞ",         // ヲ … ヺ
};

// Marks and punctuation of Japanese text that have half-width forms.
constexpr std::array<std::pair<char32_t, std::u32string_view>, 10> HALF_WIDTH_MARKS = {{
    {U'ー', U"ｰ"},
    {U'・', U"･"},
    {U'、', U"､"},
    {U'。', U"｡"},
    {U'「', U"｢"},
    {U'」', U"｣"},
    {U'゛', U"ﾞ"},
    {U'゜', U"ﾟ"},
    {U'\u3099', U"ﾞ"},  // combining voiced mark
    {U'\u309A', U"ﾟ"},  // combining semi-voiced mark
}};

// A reading extends the one before it when it is at least MIN_GROWTH characters longer (one
// more can be a stray mark read on a message that is already whole) and begins with it. Only its
// last UNSURE_TAIL characters may differ: what the game typed last may be a phrase cut short,
// which OCR reads as something else (ダメ of ダメージ read as 人ダ) until it is whole.
constexpr std::size_t MIN_GROWTH = 2;
constexpr std::size_t UNSURE_TAIL = 4;

constexpr char32_t FIRST_HIRAGANA = U'ぁ';  // U+3041, the hiragana of U+30A1
constexpr char32_t LAST_HIRAGANA = U'ゖ';   // U+3096, the hiragana of U+30F6
constexpr char32_t FIRST_KATAKANA = U'ァ';
constexpr char32_t LAST_KATAKANA = U'ヺ';

std::u32string to_half_width_kana(std::u32string_view text) {
  std::u32string result;
  result.reserve(text.size() + text.size() / 2);
  for (char32_t c : text) {
    if (c >= FIRST_HIRAGANA && c <= LAST_HIRAGANA) c += FIRST_KATAKANA - FIRST_HIRAGANA;
    if (c >= FIRST_KATAKANA && c <= LAST_KATAKANA) {
      result += HALF_WIDTH_KATAKANA[c - FIRST_KATAKANA];
      continue;
    }
    const auto* mark = std::ranges::find(HALF_WIDTH_MARKS, c, &std::pair<char32_t, std::u32string_view>::first);
    if (mark != HALF_WIDTH_MARKS.end()) {
      result += mark->second;
    } else {
      result += c;
    }
  }
  return result;
}

std::u32string joined(const Log& log) {
  std::u32string text;
  for (const std::string& line : log.lines) text += support::unicode::to_utf32(line);
  return text;
}

Log normalized(const Log& log) {
  Log result{log.type, {}};
  result.lines.reserve(log.lines.size());
  for (const std::string& line : log.lines) result.lines.push_back(normalize(line));
  return result;
}

std::optional<Log> to_log(LogType type, const ocr::LogLines& lines) {
  if (lines.empty()) return std::nullopt;
  Log log{type, {}};
  for (const std::vector<std::string>& segments : lines) {
    std::string line;
    for (const std::string& segment : segments) line += segment;
    log.lines.push_back(std::move(line));
  }
  return log;
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------------------

SimpleLogReader::SimpleLogReader(std::unique_ptr<ocr::LogReader> reader,
                                 const images::SceneImageRecognizer& scene_recognizer)
    : reader_(std::move(reader)), scene_recognizer_(scene_recognizer) {}

bool SimpleLogReader::hides_battle_log(const support::Frame& image) const {
  return images::recognize_information_view(image) || scene_recognizer_.recognize_command(image) ||
         scene_recognizer_.recognize_command_move(image) || scene_recognizer_.recognize_command_pokemon(image) ||
         scene_recognizer_.recognize_cancel_icon(image, images::IconPosition::RIGHT_BOTTOM);
}

asio::awaitable<std::optional<Log>> SimpleLogReader::read(support::Frame image) {
  if (image.type() != CV_8UC3 || image.cols != support::FRAME_WIDTH || image.rows != support::FRAME_HEIGHT) {
    throw std::invalid_argument(
        fmt::format("message boxes are read from 1920×1080 BGR frames, not a {}×{} image", image.cols, image.rows));
  }
  if (images::recognize_general_log_box(image)) {
    const ocr::LogLines lines = co_await reader_->read_general_log(image);
    co_return to_log(LogType::GENERAL, lines);
  }
  if (hides_battle_log(image)) co_return std::nullopt;
  const ocr::LogLines lines = co_await reader_->read_battle_log(image);
  co_return to_log(LogType::BATTLE, lines);
}

// ---- Stabilising --------------------------------------------------------------------------------

LogStabilizer::LogStabilizer(std::size_t buffer_size) : buffer_size_(std::max<std::size_t>(buffer_size, 1)) {}

std::optional<Log> LogStabilizer::release_held() { return std::exchange(held_, std::nullopt); }

std::optional<Log> LogStabilizer::handle(std::optional<Log> log) {
  const auto remember = [this](std::optional<Log> entry) {
    buffer_.push_back(std::move(entry));
    if (buffer_.size() > buffer_size_) buffer_.pop_front();
  };
  if (!log) {
    remember(std::nullopt);
    return release_held();  // a message gone while it was still being typed
  }
  Log current = normalized(*log);
  const std::optional<Log> previous = buffer_.empty() ? std::nullopt : buffer_.back();
  const bool stable = !buffer_.empty() && std::ranges::all_of(buffer_, [&](const std::optional<Log>& entry) {
    return match(entry, current);
  });
  const bool grows = previous && extends(*previous, current);
  remember(std::move(current));

  if (grows) {  // still being typed in: wait for the whole of it
    already_read_ = false;
    held_ = std::move(log);
    return std::nullopt;
  }
  if (!stable) {
    already_read_ = false;
    return release_held();
  }
  held_.reset();
  if (already_read_) return std::nullopt;
  already_read_ = true;
  return log;
}

StabilizedLogReader::StabilizedLogReader(SimpleLogReader reader, LogStabilizer stabilizer)
    : reader_(std::move(reader)), stabilizer_(std::move(stabilizer)) {}

StabilizedLogReader StabilizedLogReader::create(std::unique_ptr<ocr::LogReader> reader,
                                                const images::SceneImageRecognizer& scene_recognizer) {
  return {SimpleLogReader(std::move(reader), scene_recognizer), LogStabilizer(1)};
}

asio::awaitable<std::optional<Log>> StabilizedLogReader::read(support::Frame image) {
  last_reading_ = co_await reader_.read(std::move(image));
  co_return stabilizer_.handle(last_reading_);
}

// ---- Comparing ----------------------------------------------------------------------------------

std::string normalize(std::string_view text) {
  std::u32string half_width = to_half_width_kana(support::unicode::to_utf32(text));
  std::u32string result;
  result.reserve(half_width.size());
  for (const char32_t c : half_width) {
    if (c == U'ﾞ' || c == U'ﾟ') continue;
    result += c == U'八' ? U'ﾊ' : c == U'ｱ' ? U'ｵ' : c;
  }
  return support::unicode::to_utf8(result);
}

bool match(const std::optional<Log>& lhs, const std::optional<Log>& rhs) {
  if (!lhs || !rhs) return false;
  if (lhs->type != rhs->type) return false;
  if (lhs->lines.empty()) return false;
  if (lhs->lines.size() != rhs->lines.size()) return false;
  return support::similarity_ratio(joined(*lhs), joined(*rhs)) > 0.5;
}

bool extends(const Log& previous, const Log& current) {
  if (previous.type != current.type || current.lines.size() < previous.lines.size()) return false;
  const std::u32string before = joined(previous);
  const std::u32string now = joined(current);
  if (before.empty() || now.size() < before.size() + MIN_GROWTH) return false;
  const auto [at, _] = std::ranges::mismatch(before, now);
  const auto common = static_cast<std::size_t>(at - before.begin());
  return common + std::min(before.size(), UNSURE_TAIL) >= before.size();
}

}  // namespace arenavox::services::logs
