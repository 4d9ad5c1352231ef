#include "sim/hp.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "services/images/hp.hpp"
#include "sim/capture.hpp"
#include "sim/screens.hpp"

namespace arenavox::sim {
namespace {

using domains::HpScene;

// What the reader makes of `filled` columns of the bar: it reads from the third column of its
// area (one column in from the bar's second) and counts a run to its end as the whole bar.
double expected_reading(int filled) {
  if (filled <= 5) return 0.0;
  if (filled >= 278) return 1.0;
  return (filled - 3) / 278.0;
}

TEST(OpponentHpGaugeTest, ReadsBackAfterCaptureAtBothPlacesInEveryColour) {
  const std::vector<double> ratios = {1.0, 0.99, 0.985, 0.8, 0.57, 0.51, 0.5, 0.35, 0.2, 0.19, 0.1, 0.03, 0.01, 0.0};
  const support::Frame background = battle_background(11);
  for (const HpScene scene : {HpScene::COMMAND, HpScene::MOVE}) {
    for (const double ratio : ratios) {
      SCOPED_TRACE(::testing::Message() << to_string(scene) << " " << ratio);
      support::Frame frame = background.clone();
      draw_opponent_hp_gauge(frame, scene, ratio);
      const auto reading = services::images::hp::recognize_opponent_hp(capture(frame), scene);
      ASSERT_TRUE(reading.has_value());
      EXPECT_NEAR(*reading, expected_reading(opponent_hp_filled_columns(ratio)), 0.5 / 278);
    }
  }
}

TEST(OpponentHpGaugeTest, TheColourFollowsTheGamesThresholds) {
  using services::images::hp::GaugeColor;
  // Green above one half, yellow down to one fifth, red below, each as the reader tells them:
  // the first colour in its order that the bar shows clearly.
  const std::vector<std::pair<double, GaugeColor>> cases = {
      {1.0, GaugeColor::GREEN},  {0.51, GaugeColor::GREEN}, {0.5, GaugeColor::YELLOW},
      {0.2, GaugeColor::YELLOW}, {0.19, GaugeColor::RED},   {0.01, GaugeColor::RED},
  };
  for (const auto& [ratio, expected] : cases) {
    SCOPED_TRACE(ratio);
    const cv::Scalar colour = opponent_hp_colour(ratio);
    const auto shows = [&](GaugeColor color) {
      return services::images::hp::color_ratio(color, static_cast<int>(colour[0]), static_cast<int>(colour[1]),
                                               static_cast<int>(colour[2])) > services::images::hp::COLOR_THRESHOLD;
    };
    for (const GaugeColor color : services::images::hp::GAUGE_COLORS) {
      EXPECT_EQ(shows(color), color == expected) << static_cast<int>(color);
      if (color == expected) break;
    }
  }
  EXPECT_EQ(opponent_hp_filled_columns(0.001), 1);
  EXPECT_EQ(opponent_hp_filled_columns(0.0), 0);
  EXPECT_EQ(opponent_hp_filled_columns(1.0), HP_BAR_COLUMNS);
}

}  // namespace
}  // namespace arenavox::sim
