#include "services/images/match_bounds.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "services/images/common.hpp"
#include "sim/icons.hpp"

namespace arenavox::services::images {
namespace {

cv::Mat grey_scaled(const cv::Mat& image, double ratio) {
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(), ratio, ratio);
  return to_match_grey(scaled);
}

cv::Mat checkerboard(cv::Size size) {
  cv::Mat board(size, CV_8UC1);
  for (int y = 0; y < board.rows; ++y) {
    for (int x = 0; x < board.cols; ++x) board.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>((x + y) % 2 * 255);
  }
  return board;
}

// A place of 102 × 90 with `inner` pasted at (x, y) on the light background.
cv::Mat place_with(const cv::Mat& inner, int x, int y) {
  cv::Mat place(90, 102, CV_8UC1, cv::Scalar(222));
  inner.copyTo(place(cv::Rect(x, y, inner.cols, inner.rows)));
  return place;
}

// Two templates bounded in one pass answer exactly as each does alone, whatever the floor: below
// and above the level where the search starts at 2 × 2 blocks, just around each score (where the
// answer turns on the last digits of the bound), with one template in doubt at once while the
// other goes on, with flat templates (never bounded), templates of different sizes and one that
// holds only the weights the search against thresholds needs.
TEST(BothMayReach, AnswersAsEachTemplateAlone) {
  const double ratio = 0.56;
  const cv::Mat first = grey_scaled(sim::pokemon_icon("0025-00"), ratio);
  const cv::Mat second = grey_scaled(sim::pokemon_icon("0150-00"), ratio);
  const cv::Mat third = grey_scaled(sim::pokemon_icon("0001-00"), ratio);
  const cv::Mat board = checkerboard(first.size());
  const cv::Mat flat(first.size(), CV_8UC1, cv::Scalar(180));
  const cv::Mat larger = grey_scaled(sim::pokemon_icon("0025-00"), 0.69);
  std::vector<std::pair<std::string, BoundedTemplate>> templates;
  for (const auto& [name, grey] : std::vector<std::pair<std::string, cv::Mat>>{{"first", first},
                                                                               {"second", second},
                                                                               {"third", third},
                                                                               {"board", board},
                                                                               {"flat", flat},
                                                                               {"larger", larger}}) {
    templates.emplace_back(name, bounded_template(grey));
  }
  // As a reference read from disk holds it: the finer weights made where they are needed.
  templates.emplace_back("second, read for one scan", bounded_template(second, THRESHOLD_LEVELS));

  std::vector<cv::Mat> icons;
  icons.push_back(to_match_grey(sim::pokemon_icon("0004-00"))(cv::Rect(8, 7, 102, 90)).clone());  // unrelated
  icons.push_back(place_with(first, 17, 13));   // holds the first template
  icons.push_back(place_with(second, 30, 25));  // holds the second
  icons.push_back(checkerboard(cv::Size(102, 90)));

  for (std::size_t i = 0; i < icons.size(); ++i) {
    IconBounds bounds(icons[i]);
    for (const auto& [name, ref] : templates) bounds.prepare(ref.grey.size());
    bounds.prepare_blockwise();
    for (const auto& [name_a, a] : templates) {
      for (const auto& [name_b, b] : templates) {
        const double score_a = match_grey_template(icons[i], a.grey);
        const double score_b = match_grey_template(icons[i], b.grey);
        for (const double floor : {0.0, 0.15, 0.25, 0.45, 0.6, 0.9, score_a - 0.004, score_a + 0.002, score_a + 0.006,
                                   score_b - 0.004, score_b + 0.002, score_b + 0.006}) {
          FinerWeights finer_a;
          FinerWeights finer_b;
          const auto both = bounds.both_may_reach(a, b, floor, &finer_a, &finer_b);
          const std::string where =
              "icon " + std::to_string(i) + ", " + name_a + " with " + name_b + ", floor " + std::to_string(floor);
          EXPECT_EQ(both.first, bounds.may_reach(a, floor)) << where;
          EXPECT_EQ(both.second, bounds.may_reach(b, floor)) << where;
          // And never rules out a score that reaches the floor.
          if (score_a >= floor) {
            EXPECT_TRUE(both.first) << where;
          }
          if (score_b >= floor) {
            EXPECT_TRUE(both.second) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace arenavox::services::images
