#include "services/images/hp.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "sim/capture.hpp"
#include "sim/hp.hpp"
#include "sim/screens.hpp"

namespace arenavox::services::images {
namespace {

using domains::HpScene;
using support::Region;
using namespace hp;

const cv::Vec3b GREEN(0, 200, 0);
const cv::Vec3b LIGHT(220, 220, 220);
const cv::Vec3b DARK(40, 40, 40);
const cv::Vec3b EMPTIED(50, 50, 50);

void paint(cv::Mat& image, const Region& region, const cv::Vec3b& colour) {
  image(region.rect()).setTo(cv::Scalar(colour[0], colour[1], colour[2]));
}

// A frame with a gauge drawn exactly where the reader looks: light frame bands, dark gap
// lines, and a bar area whose first `coloured` columns (of 278) are `colour`, the rest dark.
class Gauge {
 public:
  explicit Gauge(HpScene scene = HpScene::COMMAND) : scene_(scene) {
    const Region area = gauge_position(scene);
    paint(frame_, {area.top - 4, area.bottom + 4, area.left - 5, area.right + 5}, LIGHT);
    paint(frame_, {area.top - 2, area.bottom + 2, area.left - 3, area.right + 3}, DARK);
    fill(0);
  }

  Gauge& fill(int coloured, const cv::Vec3b& colour = GREEN) {
    const Region area = gauge_position(scene_);
    paint(frame_, area, EMPTIED);
    if (coloured > 0) paint(frame_, {area.top, area.bottom, area.left, area.left + coloured}, colour);
    return *this;
  }
  // Sets one pixel, by row and column of the bar area.
  Gauge& set_in_area(int row, int column, const cv::Vec3b& colour) {
    const Region area = gauge_position(scene_);
    frame_.at<cv::Vec3b>(area.top + row, area.left + column) = colour;
    return *this;
  }
  // The column of the bar area that is column k of the trimmed area the border is read in.
  static int of_trimmed(int k) { return k + 2; }

  std::optional<double> read() const { return recognize_opponent_hp(frame_, scene_); }
  cv::Mat& frame() { return frame_; }

 private:
  HpScene scene_;
  cv::Mat frame_ = cv::Mat(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3, cv::Scalar(30, 30, 30));
};

TEST(GaugeColourTest, RatiosTakeChannelsAsIntegersAndClamp) {
  struct Case {
    int b, g, r;
    double green, yellow, red;
  };
  const std::vector<Case> cases = {
      {0, 200, 0, 1.0, 0.5, 0.0},         // pure green; g above 144 rules out red
      {0, 145, 240, 0.0, 1.0, 0.0},       // pure yellow
      {0, 0, 220, 0.0, 0.4432, 1.0},      // pure red
      {0, 10, 0, 0.0, 0.0, 0.0},          // below the zero level, not wrapped round to a bright value
      {0, 132, 0, 0.5, 0.4197, 0.0},      // half way to green's full level
      {145, 200, 0, 0.0, 0.0, 0.0},       // too blue for any colour
      {144, 200, 144, 1.0, 0.7273, 0.0},  // 144 is not yet too bright
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.b << ", " << c.g << ", " << c.r << ")");
    EXPECT_NEAR(green_ratio(c.b, c.g, c.r), c.green, 1e-4);
    EXPECT_NEAR(yellow_ratio(c.b, c.g, c.r), c.yellow, 1e-4);
    EXPECT_NEAR(red_ratio(c.b, c.g, c.r), c.red, 1e-4);
  }
  EXPECT_TRUE(is_background(143, 143, 143));
  EXPECT_FALSE(is_background(144, 0, 0));
  EXPECT_FALSE(is_background(0, 0, 144));
}

TEST(OpponentHpTest, TheEndOfTheColouredRunGivesTheFraction) {
  Gauge gauge;
  // The run of the middle row ends at column k of the trimmed area: (k + 2) / 278.
  for (int k = 1; k <= 272; ++k) {
    SCOPED_TRACE(k);
    gauge.fill(Gauge::of_trimmed(k) + 1);
    ASSERT_EQ(gauge.read(), (k + 2) / 278.0);
  }
  // A run to the last column is the whole bar, not 275/278.
  EXPECT_EQ(gauge.fill(278).read(), 1.0);
  EXPECT_EQ(gauge.fill(Gauge::of_trimmed(273) + 1).read(), 1.0);
  // A dark bar, and a run of pixel 0 alone, are a present 0.
  EXPECT_EQ(gauge.fill(0).read(), 0.0);
  EXPECT_EQ(gauge.fill(Gauge::of_trimmed(0) + 1).read(), 0.0);
}

TEST(OpponentHpTest, ABlockThatDoesNotHoldItsColourMakesTheReadingAbsent) {
  struct Case {
    std::string what;
    int row, column;  // of the bar area
    cv::Vec3b colour;
    bool present;
  };
  const int end = Gauge::of_trimmed(100);  // the run ends here; the coloured block before end - 1
  const std::vector<Case> cases = {
      {"background pixel with a channel of 144", 10, end + 20, {144, 40, 40}, false},
      {"background pixel of (143, 143, 143)", 10, end + 20, {143, 143, 143}, true},
      {"coloured pixel with a green ratio of 0.79", 30, 50, {0, 171, 0}, false},
      {"coloured pixel with a green ratio of 0.8", 30, 50, {0, 173, 0}, true},
      {"dull pixel next to the border", 10, end - 1, {0, 100, 0}, true},
      {"light pixel next to the border", 10, end + 1, {200, 200, 200}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gauge gauge;
    gauge.fill(end + 1).set_in_area(c.row, c.column, c.colour);
    EXPECT_EQ(gauge.read().has_value(), c.present);
  }
}

TEST(OpponentHpTest, TheBarColourIsTheFirstThatTheTopRowsShowAboveTheThreshold) {
  // Green at exactly the threshold is not green; as red it is then no bar at all.
  const cv::Vec3b three_quarters_green(0, 166, 0);
  ASSERT_EQ(green_ratio(0, 166, 0), 0.75);
  Gauge gauge;
  gauge.fill(150, three_quarters_green);
  EXPECT_EQ(recognize_opponent_hp(gauge.frame(), HpScene::COMMAND, 0.75), std::nullopt);
  gauge.fill(150, {0, 167, 0});
  EXPECT_EQ(recognize_opponent_hp(gauge.frame(), HpScene::COMMAND, 0.75), 149 / 278.0);
  // Yellow and red bars read in their own colour.
  EXPECT_EQ(gauge.fill(150, {0, 145, 240}).read(), 149 / 278.0);
  EXPECT_EQ(gauge.fill(40, {0, 0, 220}).read(), 39 / 278.0);
  // A bar with no clear colour in its top rows is taken as red: a dark bar is still 0.
  EXPECT_EQ(gauge.fill(0).read(), 0.0);
}

TEST(OpponentHpTest, TheFrameTestNeedsLightBandsDarkGapsAndContrastOnEverySide) {
  const GaugeFrame frame = gauge_frame(HpScene::COMMAND);
  struct Case {
    std::string what;
    std::function<void(cv::Mat&)> change;
    bool gauge;
  };
  const auto at = [](const Region& region) { return cv::Point(region.left, region.top); };
  const std::vector<Case> cases = {
      {"as drawn", [](cv::Mat&) {}, true},
      {"top band pixel with a channel of 79",
       [&](cv::Mat& image) {
         image.at<cv::Vec3b>(at(frame.bands[0])) = {220, 79, 220};
       },
       false},
      {"top band pixel with channels of 80",
       [&](cv::Mat& image) {
         image.at<cv::Vec3b>(at(frame.bands[0])) = {220, 80, 220};
       },
       true},
      {"right gap pixel with a channel of 185",
       [&](cv::Mat& image) {
         image.at<cv::Vec3b>(at(frame.gaps[3])) = {40, 40, 185};
       },
       false},
      {"right gap pixel with a channel of 184",
       [&](cv::Mat& image) {
         image.at<cv::Vec3b>(at(frame.gaps[3])) = {40, 40, 184};
       },
       true},
      {"left side with a grey difference of 49.5",
       [&](cv::Mat& image) {
         paint(image, frame.bands[2], {100, 100, 100});
         paint(image, frame.gaps[2], {50, 50, 50});
         const Region half = {frame.gaps[2].top, frame.gaps[2].top + frame.gaps[2].height() / 2, frame.gaps[2].left,
                              frame.gaps[2].right};
         paint(image, half, {51, 51, 51});
       },
       false},
      {"left side with a grey difference of 50",
       [&](cv::Mat& image) {
         paint(image, frame.bands[2], {100, 100, 100});
         paint(image, frame.gaps[2], {50, 50, 50});
       },
       true},
      {"the rows and columns next to the bar area are not looked at",
       [&](cv::Mat& image) {
         const Region area = gauge_position(HpScene::COMMAND);
         paint(image, {area.top - 1, area.top, area.left, area.right}, {255, 255, 255});
         paint(image, {area.top, area.bottom, area.left - 2, area.left}, {255, 255, 255});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gauge gauge;
    gauge.fill(120);
    c.change(gauge.frame());
    EXPECT_EQ(recognize_hp_gauge(gauge.frame(), HpScene::COMMAND), c.gauge);
    EXPECT_EQ(gauge.read().has_value(), c.gauge);
  }
}

TEST(OpponentHpTest, BothPlacesAreReadInOneFrame) {
  support::Frame frame = sim::battle_background(7);
  sim::draw_opponent_hp_gauge(frame, HpScene::COMMAND, 0.57);
  sim::draw_opponent_hp_gauge(frame, HpScene::MOVE, 0.3);
  const OpponentHpMap map = recognize_opponent_hps(sim::jpeg_round_trip(frame));
  ASSERT_EQ(map.size(), 2U);
  EXPECT_NEAR(map.at(HpScene::COMMAND), 0.57, 0.01);
  EXPECT_NEAR(map.at(HpScene::MOVE), 0.3, 0.01);
  // An empty bar is an entry too.
  sim::draw_opponent_hp_gauge(frame, HpScene::MOVE, 0.0);
  EXPECT_EQ(recognize_opponent_hps(sim::jpeg_round_trip(frame)).at(HpScene::MOVE), 0.0);
  EXPECT_TRUE(recognize_opponent_hps(sim::battle_background(7)).empty());
}

TEST(OpponentHpTest, FramesThatCannotHoldAGaugeGiveNoEntry) {
  Gauge gauge;
  gauge.fill(120);
  cv::Mat grey;
  cv::extractChannel(gauge.frame(), grey, 1);
  const cv::Mat full = gauge.frame();
  const std::vector<std::pair<std::string, cv::Mat>> frames = {
      {"empty", cv::Mat()},
      {"one channel", grey},
      {"16-bit", cv::Mat(full.size(), CV_16UC3, cv::Scalar::all(200))},
      {"smaller", full(cv::Rect(0, 0, 1280, 720))},
      {"larger", cv::Mat(1440, 2560, CV_8UC3, cv::Scalar::all(200))},
      {"cut off through the bar", full(cv::Rect(0, 0, 1920, 170))},
      {"cut off left of the bar's end", full(cv::Rect(0, 0, 1700, 1080))},
  };
  for (const auto& [what, image] : frames) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(recognize_opponent_hps(image).empty());
    EXPECT_EQ(recognize_opponent_hp(image, HpScene::COMMAND), std::nullopt);
  }
}

}  // namespace
}  // namespace arenavox::services::images
