#include "services/images/match_bounds.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exact_score.hpp"
#include "services/images/common.hpp"
#include "sim/icons.hpp"

namespace arenavox::services::images {
namespace {

using testing::exact_best_score;
using testing::grey_place_with;
using testing::grey_scaled;

// The direct bound is the score itself at the largest ratio (four positions), wherever the best
// position lies, and for a template with an odd number of positions each way (blocks of 2 × 2
// positions overhanging the last row and column).
TEST(DirectBound, IsTheExactScore) {
  const cv::Mat largest = grey_scaled(sim::pokemon_icon("0025-00"), 0.86);
  const cv::Mat odd = grey_scaled(sim::pokemon_icon("0150-00"), 0.69)(cv::Rect(0, 0, 77, 69)).clone();
  const cv::Mat unrelated = to_match_grey(sim::pokemon_icon("0004-00"))(cv::Rect(8, 7, 102, 90)).clone();
  cv::Mat inverted;
  cv::bitwise_not(grey_place_with(largest, 1, 1), inverted);
  const std::vector<std::pair<std::string, std::pair<cv::Mat, cv::Mat>>> cases = {
      {"unrelated", {unrelated, largest}},
      {"at the first position", {grey_place_with(largest, 0, 0), largest}},
      {"at the last position", {grey_place_with(largest, 1, 1), largest}},
      {"inverted", {inverted, largest}},
      {"five by seven positions, unrelated", {unrelated, odd}},
      {"five by seven positions, at the last", {grey_place_with(odd, 25, 21), odd}},
  };
  for (const auto& [name, pair] : cases) {
    const auto& [icon, templ] = pair;
    IconBounds bounds(icon);
    bounds.prepare(templ.size());
    const BoundedTemplate ref = bounded_template(templ);
    WidenedTemplate widened;
    widen(ref, widened);
    EXPECT_NEAR(bounds.direct_bound(ref, widened), std::min(exact_best_score(icon, templ), 1.0), 1e-9) << name;
  }
  // Nearly flat: not bounded.
  const cv::Mat flat(largest.size(), CV_8UC1, cv::Scalar(180));
  IconBounds bounds(unrelated);
  bounds.prepare(flat.size());
  WidenedTemplate widened;
  widen(bounded_template(flat), widened);
  EXPECT_EQ(bounds.direct_bound(bounded_template(flat), widened), 1.0);
}

}  // namespace
}  // namespace arenavox::services::images
