#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "domains/general.hpp"

namespace arenavox::services::ocr {

// The colours of the text to be read.
enum class TextColor { WHITE, WHITE_AND_YELLOW, WHITE_AND_YELLOW_AND_RED, GRAY };

// Masks of a BGR image: 255 where a pixel has the text colour, 0 elsewhere (bounds inclusive).
cv::Mat mask_background_for_white_text(const cv::Mat& image);
cv::Mat mask_background_for_white_yellow_text(const cv::Mat& image);
cv::Mat mask_background_for_white_yellow_red_text(const cv::Mat& image);
cv::Mat mask_background_for_gray_text(const cv::Mat& image);

// A copy of the BGR image in which every pixel outside the text colour's mask is black.
cv::Mat mask_background(const cv::Mat& image, TextColor text_color = TextColor::WHITE);

// Prepares a BGR region for recognize_text: masked, grey, stretched to 0..255, optionally
// blurred (3×3 Gaussian), framed by a black border. One channel, 2 × padding larger each way.
// Fails (std::invalid_argument) on an empty image or one that is not 8-bit BGR.
cv::Mat optimize_for_ocr(const cv::Mat& image, TextColor text_color = TextColor::WHITE, bool use_blur = false,
                         int padding = 50);

// The image framed by a black border of `count` pixels on every side.
cv::Mat add_padding(const cv::Mat& trimmed, int count = 50);

// `text` with every occurrence of `from` replaced by `to`, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// NFKC, then every U+0020 removed: how every reader first cleans recognised text.
std::string normalize_ocr_text(std::string_view text);

// Reads "numerator/denominator" at the start of recognised text, after NFKC, space removal and
// the repairs of the usual misreadings of "5/" and "/1". Absent when there is no such pair, or
// when a number does not fit an int.
std::optional<domains::Fraction> parse_fraction(std::string_view text);

// Repairs misreadings that occur in any game text.
std::string fix_general(std::string_view text);
// Repairs misreadings of move names.
std::string fix_move_name(std::string_view text);

// Hiragana and katakana へ, べ and ぺ are the same glyph. The network often picks the wrong
// script, or emits both for one glyph; the neighbours within a recognised word tell which was
// printed. Applied to every word recognize_text gives.
std::string settle_look_alikes(std::string_view word);

}  // namespace arenavox::services::ocr
