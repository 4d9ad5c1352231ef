/*
 * Pins down the two halves of the OCR helpers: preparing an image region for recognition, and
 * repairing the text that comes back. The image tests use tiny synthetic matrices whose results
 * can be worked out by hand, covering colour masking, contrast stretching, blurring and padding.
 * The text tests are tables of input and expected output, in which the inputs that must stay
 * unchanged or be refused matter as much as the ones that get repaired.
 */
#include "services/ocr/common.hpp"
#include "support/unicode.hpp"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace arenavox::services::ocr {
namespace {

using domains::Fraction;

cv::Mat one_pixel(const cv::Vec3b& bgr) { return cv::Mat(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])); }

// The name becomes part of the generated test's name, so it must be unique within the table and
// use only letters, digits and underscores. The pixel is in OpenCV's channel order of blue, green,
// red.
struct MaskCase {
  const char* name;
  cv::Vec3b pixel;
  TextColor color;
  bool in_mask;
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, PixelIsInTheMaskExactlyWhenItHasTheTextColour) {
  const MaskCase& c = GetParam();
  const cv::Mat image = one_pixel(c.pixel);
  const cv::Mat masked = mask_background(image, c.color);
  // The mask keeps an accepted pixel in its own colour instead of turning it white, and makes a
  // rejected one black.
  const cv::Vec3b expected = c.in_mask ? c.pixel : cv::Vec3b(0, 0, 0);
  EXPECT_EQ(masked.at<cv::Vec3b>(0, 0), expected);
}

// White and gray need every channel at the bound, so one channel at 191 or 127 fails even beside
// two at 255. Yellow and red go by 8-bit HSV, where hue is half the angle and runs from 0 to 179.
// For {96, 56, 242} the angle is 60 × (56 - 96) / 186 = -12.9, or 347.1 degrees, which gives hue
// 174. Saturation is 255 × (max - min) / max: 255 × 55 / 200 = 70 passes, 255 × 45 / 200 = 57 does
// not.
INSTANTIATE_TEST_SUITE_P(
    Bounds, MaskTest,
    ::testing::Values(MaskCase{"white_lower_bound", {192, 192, 192}, TextColor::WHITE, true},
                      MaskCase{"white_one_below", {191, 255, 255}, TextColor::WHITE, false},
                      MaskCase{"gray_lower_bound", {128, 128, 128}, TextColor::GRAY, true},
                      MaskCase{"gray_one_below", {127, 255, 255}, TextColor::GRAY, false},
                      MaskCase{"yellow_hue26_value230", {0, 200, 230}, TextColor::WHITE_AND_YELLOW, true},
                      MaskCase{"yellow_hue26_value183", {0, 159, 183}, TextColor::WHITE_AND_YELLOW, false},
                      MaskCase{"yellow_not_in_white_mask", {0, 200, 230}, TextColor::WHITE, false},
                      MaskCase{"red_hue174", {96, 56, 242}, TextColor::WHITE_AND_YELLOW_AND_RED, true},
                      // Red reaches down to value 100 (a thin stroke after JPEG), but not when greyish.
                      MaskCase{"red_value100", {50, 23, 100}, TextColor::WHITE_AND_YELLOW_AND_RED, true},
                      MaskCase{"red_value99", {50, 23, 99}, TextColor::WHITE_AND_YELLOW_AND_RED, false},
                      MaskCase{"red_saturation70", {170, 145, 200}, TextColor::WHITE_AND_YELLOW_AND_RED, true},
                      MaskCase{"red_saturation57", {175, 155, 200}, TextColor::WHITE_AND_YELLOW_AND_RED, false},
                      MaskCase{"red_not_in_white_yellow_mask", {96, 56, 242}, TextColor::WHITE_AND_YELLOW, false},
                      MaskCase{"pure_red_hue0_is_outside_red", {0, 0, 255}, TextColor::WHITE_AND_YELLOW_AND_RED, false},
                      MaskCase{"white_in_every_mask", {255, 255, 255}, TextColor::WHITE_AND_YELLOW_AND_RED, true}),
    [](const auto& info) { return std::string(info.param.name); });

// cv::Mat takes rows before columns while cv::Size takes width before height. The 180 by 36 region
// gains 50 pixels on each side, giving 280 by 136. With everything masked the brightest value is
// 0, and the contrast stretch has to leave such an image black.
TEST(OptimizeForOcrTest, RegionWithoutTextColourBecomesBlackOfThePaddedSize) {
  const cv::Mat region(36, 180, CV_8UC3, cv::Scalar(60, 50, 40));
  const cv::Mat prepared = optimize_for_ocr(region);
  EXPECT_EQ(prepared.size(), cv::Size(280, 136));
  EXPECT_EQ(prepared.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(prepared), 0);
}

TEST(OptimizeForOcrTest, StretchesTheTextAndLeavesTheInputAlone) {
  cv::Mat region(36, 180, CV_8UC3, cv::Scalar(30, 30, 30));
  region.at<cv::Vec3b>(10, 10) = {200, 200, 200};
  region.at<cv::Vec3b>(10, 20) = {230, 230, 230};
  // A plain assignment would share the pixels with region, and the comparison below would then
  // hold even if the input had been changed.
  const cv::Mat before = region.clone();

  const cv::Mat prepared = optimize_for_ocr(region);

  EXPECT_EQ(cv::norm(region, before, cv::NORM_INF), 0.0);
  // The border of 50 moves row 10, column 10 to (60, 60). The stretch starts from 0 because
  // masking has already blackened the background. Measured from the original background of 30, the
  // pixel would come out as 170 × 255 / 200 = 217 instead.
  EXPECT_EQ(prepared.at<unsigned char>(60, 60), 222);  // 200 × 255 / 230 = 221.7, rounded
  EXPECT_EQ(prepared.at<unsigned char>(60, 70), 255);
  EXPECT_EQ(prepared.at<unsigned char>(50, 50), 0);  // masked background and border
}

TEST(OptimizeForOcrTest, BlurSpreadsAPixelWithTheThreeTapKernel) {
  cv::Mat region = cv::Mat::zeros(20, 20, CV_8UC3);
  region.at<cv::Vec3b>(10, 10) = {255, 255, 255};
  // The last argument switches the border off, so input and output coordinates agree. The kernel
  // weighs 1/4, 1/2, 1/4 in each direction, and the two directions multiply: 1/4 at the centre,
  // 1/8 beside it and 1/16 on the diagonal.
  const cv::Mat prepared = optimize_for_ocr(region, TextColor::WHITE, true, 0);
  EXPECT_EQ(prepared.at<unsigned char>(10, 10), 64);  // 255 / 4
  EXPECT_EQ(prepared.at<unsigned char>(10, 11), 32);  // 255 / 8
  EXPECT_EQ(prepared.at<unsigned char>(11, 11), 16);  // 255 / 16
}

// The three inputs fail for different reasons: no pixels, one channel instead of three, and 16
// bits per channel instead of 8.
TEST(OptimizeForOcrTest, RejectsWhatIsNotAnEightBitBgrImage) {
  EXPECT_THROW(optimize_for_ocr(cv::Mat()), std::invalid_argument);
  EXPECT_THROW(optimize_for_ocr(cv::Mat::zeros(36, 180, CV_8UC1)), std::invalid_argument);
  EXPECT_THROW(optimize_for_ocr(cv::Mat::zeros(36, 180, CV_16UC3)), std::invalid_argument);
}

TEST(AddPaddingTest, AddsABlackBorderOnEverySide) {
  const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(9, 9, 9));
  // Three pixels on each side turn 6 by 4 into 12 by 10. The checks below take the first and the
  // last corner of the border, then (3, 3), where the original image begins.
  const cv::Mat padded = add_padding(image, 3);
  EXPECT_EQ(padded.size(), cv::Size(12, 10));
  EXPECT_EQ(padded.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(padded.at<cv::Vec3b>(9, 11), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(padded.at<cv::Vec3b>(3, 3), cv::Vec3b(9, 9, 9));
  EXPECT_THROW(add_padding(image, -1), std::invalid_argument);
}

// GoogleTest picks up PrintTo and shows the text in its messages; without it the parameter would
// be printed as raw bytes.
struct FractionCase {
  const char* text;
  std::optional<Fraction> expected;
  friend void PrintTo(const FractionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class ParseFractionTest : public ::testing::TestWithParam<FractionCase> {};

TEST_P(ParseFractionTest, ReadsTheLeadingNumberPair) {
  EXPECT_EQ(parse_fraction(GetParam().text), GetParam().expected) << GetParam().text;
}

// Some glyphs stand for a misread slash together with a digit: 引 is taken as "5/", so 13引156 gives
// 135/156, while 卩, ハ and 八 are taken as "/1", so 45卩56 gives 45/156. Text after the pair is
// ignored, but text before it makes the parse fail. The values are not judged or reduced: 0/0 is
// returned as it stands, and 2147483647 is the largest value a 32-bit int holds.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFractionTest,
    ::testing::Values(FractionCase{"１２３／１５６", Fraction{123, 156}},
                      FractionCase{"12 3 / 156", Fraction{123, 156}}, FractionCase{"13引156", Fraction{135, 156}},
                      FractionCase{"45卩56", Fraction{45, 156}}, FractionCase{"8ハ5", Fraction{8, 15}},
                      FractionCase{"8八5", Fraction{8, 15}}, FractionCase{"123/156abc", Fraction{123, 156}},
                      FractionCase{"HP123/156", std::nullopt}, FractionCase{"123/", std::nullopt},
                      FractionCase{"/156", std::nullopt}, FractionCase{"", std::nullopt},
                      FractionCase{"0/0", Fraction{0, 0}}, FractionCase{"007/010", Fraction{7, 10}},
                      FractionCase{"12345678901/5", std::nullopt},  // does not fit an int
                      FractionCase{"2147483647/1", Fraction{2147483647, 1}}));

struct RepairCase {
  const char* text;
  const char* expected;
  friend void PrintTo(const RepairCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class FixGeneralTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(FixGeneralTest, Repairs) {
  // The text is normalised first, as fix_general expects. NFKC turns the full-width hyphen into
  // the ASCII one, so a single replacement rule covers both.
  EXPECT_EQ(fix_general(support::unicode::nfkc(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, FixGeneralTest,
                         ::testing::Values(RepairCase{"ハイパ-ボイス", "ハイパーボイス"},
                                           RepairCase{"ハイパ－ボイス", "ハイパーボイス"},  // U+FF0D via NFKC
                                           RepairCase{"△ーンフォース", "ムーンフォース"},
                                           RepairCase{"ヰノコのほうし", "キノコのほうし"}, RepairCase{"--", "ーー"},
                                           RepairCase{"じしん", "じしん"}));

class FixMoveNameTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(FixMoveNameTest, Repairs) { EXPECT_EQ(fix_move_name(GetParam().text), GetParam().expected); }

// The kanji 八 is repaired only as part of the whole word, followed by either 一 or ー, and at every
// occurrence. ハースト, with a katakana ハ, must stay as it is.
INSTANTIATE_TEST_SUITE_P(Texts, FixMoveNameTest,
                         ::testing::Values(RepairCase{"テラ八一スト", "テラバースト"},
                                           RepairCase{"テラ八ースト", "テラバースト"},
                                           RepairCase{"ハースト", "ハースト"},
                                           RepairCase{"八一スト八ースト", "バーストバースト"}));

class SettleLookAlikesTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(SettleLookAlikesTest, TakesTheScriptOfTheNeighbours) {
  EXPECT_EQ(settle_look_alikes(GetParam().text), GetParam().expected);
}

// へ, べ and ぺ look nearly the same in hiragana and katakana, so the script is chosen from the
// characters beside them: ル makes the first one katakana, while た and る make ベ hiragana. In ペぺン
// the pair collapses into one glyph. Where the neighbours disagree or are absent, the text is left
// alone.
INSTANTIATE_TEST_SUITE_P(Words, SettleLookAlikesTest,
                         ::testing::Values(RepairCase{"へルパー", "ヘルパー"}, RepairCase{"たベる", "たべる"},
                                           RepairCase{"ぺン", "ペン"},
                                           RepairCase{"ペぺン", "ペン"},    // one glyph read in both scripts
                                           RepairCase{"あへア", "あへア"},  // neighbours of both scripts
                                           RepairCase{"ヘ", "ヘ"},          // no neighbour to go by
                                           RepairCase{"ガブリアス", "ガブリアス"}));

TEST(NormalizeOcrTextTest, AppliesNfkcAndRemovesEverySpace) {
  // Half-width katakana become full-width and ！ becomes !, while both the ideographic and the
  // ASCII space disappear.
  EXPECT_EQ(normalize_ocr_text("ﾃﾗ　バースト ！"), "テラバースト!");
  EXPECT_EQ(normalize_ocr_text("\xff"), "\xef\xbf\xbd");  // ill-formed input becomes U+FFFD
}

}  // namespace
}  // namespace arenavox::services::ocr
