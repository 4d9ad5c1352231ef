/*
 * Draws the generated icons, puts them on a team preview frame and runs the recognizer over them.
 * An icon must depend on its id alone and fit its place at every ratio, and a place given no icon
 * must keep the plain background even after JPEG compression. The last test writes icons to a
 * temporary directory, builds a recognizer over it and looks for confusable pairs.
 */
#include "sim/icons.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "repository/pokemon_images.hpp"
#include "services/images/pokemons.hpp"
#include "support/icon_directory.hpp"

namespace arenavox::sim {
namespace {

// True only when every pixel has all three channels within 208 to 240, both ends included. inRange
// gives one mask value per pixel, so the count compares with total(), and a single stray pixel is
// enough for false.
bool within_background(const cv::Mat& place) {
  cv::Mat inside;
  cv::inRange(place, cv::Scalar::all(208), cv::Scalar::all(240), inside);
  return cv::countNonZero(inside) == static_cast<int>(place.total());
}

TEST(PokemonIcon, IsTheSameForAnIdAndDiffersBetweenIds) {
  const cv::Mat icon = pokemon_icon("0025-00");
  EXPECT_EQ(icon.size(), cv::Size(POKEMON_ICON_WIDTH, POKEMON_ICON_HEIGHT));
  EXPECT_EQ(icon.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(icon, pokemon_icon("0025-00"), cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(icon, pokemon_icon("0025-01"), cv::NORM_L1), 0.0);
  for (const double ratio : TEAM_PREVIEW_RATIOS) {  // every ratio fits the 102 × 90 place
    cv::Mat scaled;
    cv::resize(icon, scaled, cv::Size(), ratio, ratio);
    EXPECT_LE(scaled.cols, 102);
    EXPECT_LE(scaled.rows, 90);
  }
}

TEST(DrawOpponentIcons, EmptyPlacesStayInTheBackgroundRangeThroughJpeg) {
  // The empty Mat leaves place 1 bare between two drawn icons, and places 3 to 5 have no entry at
  // all: both count as empty.
  const std::vector<cv::Mat> icons = {pokemon_icon("0001-00"), cv::Mat(), pokemon_icon("0004-00")};
  for (const int quality : {100, 75}) {
    const auto frame = team_preview_frame(icons, 0.86, 3, quality);
    EXPECT_EQ(frame.size(), cv::Size(1920, 1080));
    for (int i = 0; i < 6; ++i) {
      // Three rows are trimmed at the top and bottom, as JPEG blocks across the edge can mix in
      // colours from outside the place.
      const cv::Mat inner = frame(opponent_icon_place(i).rect()).rowRange(3, 87);
      EXPECT_EQ(within_background(inner), i == 1 || i > 2) << "place " << i << ", quality " << quality;
    }
  }
  support::Frame frame(1080, 1920, CV_8UC3);
  const std::vector<cv::Mat> seven(7, pokemon_icon("0001-00"));
  EXPECT_THROW(draw_opponent_icons(frame, seven, 0.86), std::invalid_argument);
}

// How close a sample of icons comes to any other icon of the sample at every ratio; the tool
// arenavox-sv-icon-benchmark --closest does the same for the whole shipped set.
TEST(PokemonIcon, NoOtherIconComesClose) {
  testing::IconDirectory directory;
  std::vector<std::string> ids;
  for (int number = 1; number <= 16; ++number) {
    char id[16];
    // Spreads the sample over the numbers: 1 gives 0037-01 and 16 gives 0592-01.
    std::snprintf(id, sizeof id, "%04d-%02d", number * 37, number % 3);
    ids.emplace_back(id);
    directory.add("normal", id, pokemon_icon(id));
  }
  const services::images::PokemonImageRecognizer recognizer(repository::images::PokemonImageLoader(directory.path()),
                                                            2);
  for (const auto& id : ids) {
    for (const double ratio : TEAM_PREVIEW_RATIOS) {
      const std::vector<cv::Mat> team = {pokemon_icon(id)};
      // The fill of 224 is the middle of the range that counts as background above.
      support::Frame frame(1080, 1920, CV_8UC3, cv::Scalar::all(224));
      draw_opponent_icons(frame, team, ratio, 1);
      const cv::Mat place = frame(opponent_icon_place(0).rect());
      EXPECT_EQ(recognizer.closest_other(place, id, 0.6), std::nullopt) << id << " at " << ratio;
    }
  }
}

}  // namespace
}  // namespace arenavox::sim
