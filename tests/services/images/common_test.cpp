#include "services/images/common.hpp"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sim/textures.hpp"

namespace arenavox::services::images {
namespace {

cv::Mat pattern(cv::Size size, std::uint64_t seed) { return sim::grained_plate(size, cv::Scalar::all(128), seed, 60); }

TEST(MatchTemplate, ScoresACopyOfTheImageAsOne) {
  const cv::Mat image = pattern({40, 30}, 1);
  EXPECT_NEAR(match_template(image, image.clone()), 1.0, 1e-5);
  EXPECT_NEAR(match_template(image, image(cv::Rect(7, 5, 20, 12)).clone()), 1.0, 1e-5);
}

TEST(MatchTemplate, WithATemplateAsLargeAsTheImageGivesItsOnePosition) {
  const cv::Mat image = pattern({34, 34}, 2);
  cv::Mat inverted;
  cv::bitwise_not(image, inverted);
  EXPECT_NEAR(match_template(image, inverted), -1.0, 1e-5);
}

TEST(MatchTemplate, GivesZeroForATemplateTallerOrWiderThanTheImage) {
  const cv::Mat image = pattern({34, 34}, 3);
  // Even a template that holds the whole image is not matched once it is one pixel larger.
  cv::Mat taller = pattern({34, 35}, 4), wider = pattern({35, 34}, 5);
  image.copyTo(taller(cv::Rect(0, 0, 34, 34)));
  image.copyTo(wider(cv::Rect(0, 0, 34, 34)));
  EXPECT_EQ(match_template(image, taller), 0.0);
  EXPECT_EQ(match_template(image, wider), 0.0);
}

// The grey conversion weighs channel 0 (blue) with 0.299 and channel 2 (red) with 0.114.
TEST(MatchTemplate, TurnsBgrDataGreyWithTheRgbWeights) {
  EXPECT_EQ(to_match_grey(cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 0, 0))).at<std::uint8_t>(0, 0), 76);
  EXPECT_EQ(to_match_grey(cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 255))).at<std::uint8_t>(0, 0), 29);

  // Blue carries the pattern, red its negative: the RGB weights keep the pattern's sign, the
  // BGR weights would invert it.
  const cv::Mat grey = pattern({30, 30}, 6);
  cv::Mat channels[3];
  cv::split(grey, channels);
  cv::Mat negative;
  cv::bitwise_not(channels[0], negative);
  cv::Mat image;
  cv::merge(std::vector<cv::Mat>{channels[0], cv::Mat(30, 30, CV_8U, cv::Scalar(128)), negative}, image);
  EXPECT_GT(match_template(image, grey), 0.99);
}

// Small score maps are computed directly rather than through OpenCV's transforms; both roads
// must give OpenCV's TM_CCOEFF_NORMED maximum.
TEST(MatchTemplate, AgreesWithOpenCvOnSmallAndLargeScoreMaps) {
  const cv::Size cases[][2] = {{{40, 40}, {34, 34}},  {{436, 51}, {430, 45}}, {{102, 90}, {88, 77}},
                               {{102, 90}, {57, 50}}, {{37, 5}, {3, 5}},      {{20, 20}, {1, 1}}};
  std::uint64_t seed = 10;
  for (const auto& [image_size, templ_size] : cases) {
    const cv::Mat image = to_match_grey(pattern(image_size, ++seed));
    cv::Mat templ = to_match_grey(pattern(templ_size, ++seed));
    // Half of the template also appears in the image, so the maximum is a real match.
    const cv::Point place(std::min(3, image_size.width - templ_size.width),
                          std::min(2, image_size.height - templ_size.height));
    cv::addWeighted(templ, 0.6, image(cv::Rect(place, templ_size)), 0.4, 0, templ);
    cv::Mat scores;
    cv::matchTemplate(image, templ, scores, cv::TM_CCOEFF_NORMED);
    double expected = 0.0;
    cv::minMaxLoc(scores, nullptr, &expected);
    EXPECT_NEAR(match_template(image, templ), expected, 1e-5) << templ_size << " in " << image_size;
  }
}

TEST(MatchTemplate, ScoresFlatInputsAsOpenCvDoes) {
  const cv::Mat image = pattern({40, 40}, 20);
  // A flat template matches everywhere; a flat window matches nothing.
  EXPECT_EQ(match_template(image, cv::Mat(34, 34, CV_8UC3, cv::Scalar::all(90))), 1.0);
  EXPECT_EQ(match_template(cv::Mat(40, 40, CV_8UC3, cv::Scalar::all(90)), pattern({34, 34}, 21)), 0.0);
}

TEST(MatchTemplate, RefusesAnEmptyImageOrTemplate) {
  EXPECT_THROW(match_template(cv::Mat(), pattern({4, 4}, 7)), std::invalid_argument);
  EXPECT_THROW(match_template(pattern({4, 4}, 7), cv::Mat()), std::invalid_argument);
}

TEST(RequireReference, NamesTheFileOfAnEmptyImage) {
  EXPECT_NO_THROW(require_reference(pattern({4, 4}, 8), "piece.webp"));
  try {
    require_reference(cv::Mat(), "/resources/image/scene/selection-timer.webp");
    FAIL() << "an empty reference image was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("/resources/image/scene/selection-timer.webp"));
  }
}

}  // namespace
}  // namespace arenavox::services::images
