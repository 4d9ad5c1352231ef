/*
 * Prepares screen regions for text recognition and repairs what comes back. On the image side, a
 * colour mask blacks out all but the text, then the result is turned grey, stretched to full
 * contrast and framed. On the text side, strings are normalised, known misreadings are replaced,
 * and number pairs are parsed. The functions keep no state between calls and leave the caller's
 * image as it was.
 */
#include "services/ocr/common.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/unicode.hpp"

namespace arenavox::services::ocr {

namespace {

const cv::Scalar WHITE_LOWER(192, 192, 192);
const cv::Scalar WHITE_UPPER(255, 255, 255);
const cv::Scalar GRAY_LOWER(128, 128, 128);
// OpenCV's 8-bit hue counts in steps of two degrees, 0 to 179, so 20–39 spans 40° to 78°.
// Saturation has no floor here, but pure greys get hue 0 and so stay outside.
const cv::Scalar YELLOW_HSV_LOWER(20, 0, 184);
const cv::Scalar YELLOW_HSV_UPPER(39, 255, 255);
// A PP count's red carries its brightness mostly in colour, which a capture's JPEG keeps at half
// resolution: thin strokes such as a solidus fall to value 120–180, so the bound is lower than
// yellow's. The saturation floor keeps dim, greyish panel pixels out at that value.
const cv::Scalar RED_HSV_LOWER(160, 64, 100);
const cv::Scalar RED_HSV_UPPER(179, 255, 255);

using MaskFunction = cv::Mat (*)(const cv::Mat&);

MaskFunction mask_function(TextColor text_color) {
  switch (text_color) {
    case TextColor::WHITE:
      return mask_background_for_white_text;
    case TextColor::WHITE_AND_YELLOW:
      return mask_background_for_white_yellow_text;
    case TextColor::WHITE_AND_YELLOW_AND_RED:
      return mask_background_for_white_yellow_red_text;
    case TextColor::GRAY:
      return mask_background_for_gray_text;
  }
  throw std::invalid_argument("unknown text colour");
}

// The masks compare three channels and the conversions expect BGR order, so the public entry
// points check this before any OpenCV call.
void require_bgr(const cv::Mat& image, const char* operation) {
  if (image.empty() || image.type() != CV_8UC3) {
    throw std::invalid_argument(std::string(operation) + " needs a non-empty 8-bit BGR image");
  }
}

cv::Mat in_range(const cv::Mat& image, const cv::Scalar& lower, const cv::Scalar& upper) {
  cv::Mat mask;
  cv::inRange(image, lower, upper, mask);
  return mask;
}

cv::Mat in_hsv_range(const cv::Mat& image, const cv::Scalar& lower, const cv::Scalar& upper) {
  cv::Mat hsv;
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
  return in_range(hsv, lower, upper);
}

// Reads a run of Unicode decimal digits (as a regex \d does) from `text` at `position`.
// Gives the value, or nothing when there is no digit there or the run overflows an int.
struct DigitRun {
  std::optional<int> value;
  std::size_t length = 0;  // bytes of the run; 0 when there is none
};

DigitRun read_digits(std::string_view text, std::size_t position) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(position);
  long long value = 0;
  bool overflow = false;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past a whole code point and makes c negative on ill-formed UTF-8. Hence the
    // saved start, which puts i back on the first byte that is not part of the run.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) {
      i = start;
      break;
    }
    value = value * 10 + u_charDigitValue(c);
    // Resetting the value keeps a run of any length from overflowing the long long, while the flag
    // remembers the failure. The run is still consumed: 2147483648 gives length 10 and no value.
    if (value > std::numeric_limits<int>::max()) {
      overflow = true;
      value = 0;
    }
  }
  DigitRun run;
  run.length = static_cast<std::size_t>(i) - position;
  if (run.length > 0 && !overflow) run.value = static_cast<int>(value);
  return run;
}

// The look-alike pairs: (hiragana, katakana).
constexpr std::array<std::pair<std::u32string_view, std::u32string_view>, 3> LOOK_ALIKES = {
    {{U"へ", U"ヘ"}, {U"べ", U"ベ"}, {U"ぺ", U"ペ"}}};

bool is_hiragana(char32_t c) { return c >= U'\u3041' && c <= U'\u309F'; }
// The long vowel mark lies outside the first range but counts as katakana, so it can settle a
// look-alike beside it.
bool is_katakana(char32_t c) { return (c >= U'\u30A1' && c <= U'\u30FA') || c == U'ー'; }

}  // namespace

cv::Mat mask_background_for_white_text(const cv::Mat& image) { return in_range(image, WHITE_LOWER, WHITE_UPPER); }

cv::Mat mask_background_for_white_yellow_text(const cv::Mat& image) {
  return mask_background_for_white_text(image) | in_hsv_range(image, YELLOW_HSV_LOWER, YELLOW_HSV_UPPER);
}

cv::Mat mask_background_for_white_yellow_red_text(const cv::Mat& image) {
  return mask_background_for_white_yellow_text(image) | in_hsv_range(image, RED_HSV_LOWER, RED_HSV_UPPER);
}

cv::Mat mask_background_for_gray_text(const cv::Mat& image) { return in_range(image, GRAY_LOWER, WHITE_UPPER); }

cv::Mat mask_background(const cv::Mat& image, TextColor text_color) {
  require_bgr(image, "mask_background");
  // The masked copy writes only pixels where the mask is set, so the rest keep this black.
  cv::Mat masked = cv::Mat::zeros(image.size(), image.type());
  image.copyTo(masked, mask_function(text_color)(image));
  return masked;
}

cv::Mat optimize_for_ocr(const cv::Mat& image, TextColor text_color, bool use_blur, int padding) {
  require_bgr(image, "optimize_for_ocr");
  cv::Mat grey;
  cv::cvtColor(mask_background(image, text_color), grey, cv::COLOR_BGR2GRAY);
  cv::Mat stretched;
  // The darkest grey goes to 0 and the brightest to 255, so text that peaks at 200 over black is
  // lifted to 255. A region of one single grey, such as one where nothing passed the mask, comes
  // out black.
  cv::normalize(grey, stretched, 0, 255, cv::NORM_MINMAX, CV_8U);
  if (use_blur) cv::GaussianBlur(stretched, stretched, cv::Size(3, 3), 0);
  // The border comes last, so that the blur works on the region's own pixels only.
  return add_padding(stretched, padding);
}

cv::Mat add_padding(const cv::Mat& trimmed, int count) {
  if (count < 0) throw std::invalid_argument("add_padding: the border cannot be negative");
  cv::Mat padded;
  cv::copyMakeBorder(trimmed, padded, count, count, count, count, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return padded;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  // `from` must not be empty, or the search would never advance. It resumes behind each match in
  // the source, so text just inserted is not searched again.
  for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
    result.append(text, start, found - start).append(to);
  }
  result.append(text, start, std::string::npos);
  return result;
}

// NFKC comes first because it turns the ideographic space U+3000 into U+0020, which the removal
// then catches.
std::string normalize_ocr_text(std::string_view text) { return replace_all(support::unicode::nfkc(text), " ", ""); }

std::optional<domains::Fraction> parse_fraction(std::string_view text) {
  std::string repaired = normalize_ocr_text(text);
  // One character stands for a digit and the solidus together: "17引175" becomes "175/175", and
  // "175ハ75" does too. NFKC has already widened a half-width ﾊ, so the katakana repair covers it.
  repaired = replace_all(std::move(repaired), "引", "5/");
  repaired = replace_all(std::move(repaired), "卩", "/1");
  repaired = replace_all(std::move(repaired), "ハ", "/1");
  repaired = replace_all(std::move(repaired), "八", "/1");

  const DigitRun numerator = read_digits(repaired, 0);
  if (numerator.length == 0 || numerator.length >= repaired.size() || repaired[numerator.length] != '/') {
    return std::nullopt;
  }
  const DigitRun denominator = read_digits(repaired, numerator.length + 1);
  // A missing denominator and an overflow on either side both end here. Text after the denominator
  // is ignored, and a denominator of 0 is passed on, so callers that divide must check it.
  if (!numerator.value || !denominator.value) return std::nullopt;
  return domains::Fraction{*numerator.value, *denominator.value};
}

std::string fix_general(std::string_view text) {
  std::string fixed = replace_all(std::string(text), "-", "ー");
  fixed = replace_all(std::move(fixed), "△", "ム");
  return replace_all(std::move(fixed), "ヰ", "キ");
}

std::string fix_move_name(std::string_view text) {
  // This pattern has the kanji 一 where the next has the long vowel mark. Whole sequences are
  // matched because 八 and 一 can be right elsewhere.
  std::string fixed = replace_all(std::string(text), "八一スト", "バースト");
  return replace_all(std::move(fixed), "八ースト", "バースト");
}

std::string settle_look_alikes(std::string_view word) {
  std::u32string text = support::unicode::to_utf32(word);
  // Gives the address of the table entry, so two characters belong to the same glyph exactly when
  // their pointers are equal.
  const auto pair_of = [](char32_t c) -> const std::pair<std::u32string_view, std::u32string_view>* {
    for (const auto& pair : LOOK_ALIKES) {
      if (pair.first[0] == c || pair.second[0] == c) return &pair;
    }
    return nullptr;
  };
  if (std::ranges::none_of(text, [&](char32_t c) { return pair_of(c) != nullptr; })) return std::string(word);
  for (std::size_t i = 0; i + 1 < text.size();) {  // one glyph read twice, once in each script
    const auto* pair = pair_of(text[i]);
    if (pair != nullptr && pair_of(text[i + 1]) == pair && text[i] != text[i + 1]) {
      // The index stays put, so the survivor is compared with its new neighbour: へヘへ shrinks to
      // one へ. A double in the same script, へへ, is kept as two characters.
      text.erase(i, 1);
    } else {
      ++i;
    }
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto* pair = pair_of(text[i]);
    if (pair == nullptr) continue;
    const char32_t before = i > 0 ? text[i - 1] : U'\0';
    const char32_t after = i + 1 < text.size() ? text[i + 1] : U'\0';
    // Neighbours decide only when they agree: すヘる becomes すへる, while カへる, with one of each script,
    // stays as read. So does a character without kana beside it. The left neighbour has already
    // been settled by this loop.
    const bool katakana_near = is_katakana(before) || is_katakana(after);
    const bool hiragana_near = is_hiragana(before) || is_hiragana(after);
    if (katakana_near && !hiragana_near) text[i] = pair->second[0];
    if (hiragana_near && !katakana_near) text[i] = pair->first[0];
  }
  return support::unicode::to_utf8(text);
}

}  // namespace arenavox::services::ocr
