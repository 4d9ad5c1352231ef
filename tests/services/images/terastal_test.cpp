/*
 * Checks the two stages of Terastal recognition on full 1920 × 1080 frames: deciding that the omen
 * is on screen, and scoring the tera types by colour histograms. The omen tests go from the single
 * decision on a masked region, through its statistics, to the detector, which remembers from one
 * frame to the next whether an omen is running. The type tests go from histogram to matcher to
 * detector, and the models of both are also built from image files. Pixel counts on either side of
 * a threshold pin the limits, and plain OpenCV calls supply expected values for the hand-written
 * counting.
 */
#include "services/images/terastal.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "log_capture.hpp"
#include "sim/capture.hpp"
#include "sim/screens.hpp"
#include "sim/terastal.hpp"
#include "support/printers.hpp"
#include "support/temp_dir.hpp"
#include "terastal_pixels.hpp"

namespace arenavox::services::images {
namespace {

namespace fs = std::filesystem;
using domains::TeraType;
using domains::TeraTypeDetection;
using support::Frame;
using ::testing::ElementsAre;
using testing::frame_with;
using ::testing::HasSubstr;
using testing::hsv_pixel;
using testing::omen_pixels;
using testing::omen_pixels_with_band;
using testing::region_mask;
using testing::repeat;

// A 100 × 100 region: 10000 pixels, so that every threshold falls on a whole count or just off.
const cv::Rect REGION(700, 300, 100, 100);
const cv::Rect OUTER(100, 100, 100, 100);
constexpr int R = 10000;

const cv::Vec3b WHITE(255, 255, 255);
// Hue and saturation are those the omen allows, so V is what sets a dark pixel apart.
const cv::Vec3b DARK = hsv_pixel(105, 100, 100);

struct OmenCase {
  std::string label;
  std::vector<cv::Vec3b> pixels;  // of the region, R of them
  bool omen;
};

TEST(IsOmenInner, DecidesEachStepAtItsThreshold) {
  using testing::operator+;
  // The arguments of omen_pixels are the count, V and hue. Most limits are tried with a count that
  // just meets them and one a single pixel off, while the replaced pixels leave the other limits
  // met. Hue 125, for example, lies in the band 80–149 but outside the peak 100–114, so 1500 peak
  // pixels pass and 1499 fail with the band still full.
  const std::vector<OmenCase> cases = {
      {"the omen's look", omen_pixels(R), true},
      // At least 70 % of the region not white.
      {"exactly 70 % non-white", repeat(WHITE, 3000) + omen_pixels(7000), true},
      {"one non-white pixel fewer", repeat(WHITE, 3001) + omen_pixels(6999), false},
      {"all white", repeat(WHITE, R), false},
      // At most 1 % dark, at least half very bright.
      {"1 % dark", omen_pixels(R - 100) + repeat(DARK, 100), true},
      {"one dark pixel more", omen_pixels(R - 101) + repeat(DARK, 101), false},
      {"half very bright", omen_pixels(5000) + omen_pixels(5000, 200), true},
      {"one very bright pixel fewer", omen_pixels(4999) + omen_pixels(5001, 200), false},
      // At least 80 % of the hue in 80–149, at least 15 % in 100–114.
      {"80 % in the hue band", omen_pixels(8000) + omen_pixels(2000, 255, 40), true},
      {"one pixel fewer in the hue band", omen_pixels(7999) + omen_pixels(2001, 255, 40), false},
      {"H 149 is in the hue band",
       omen_pixels(7999) + repeat(hsv_pixel(149, 100, 255), 1) + omen_pixels(2000, 255, 160), true},
      {"H 150 is not", omen_pixels(7999) + repeat(hsv_pixel(150, 100, 255), 1) + omen_pixels(2000, 255, 160), false},
      {"15 % in the hue peak", omen_pixels(1500) + omen_pixels(8500, 255, 125), true},
      {"one pixel fewer in the hue peak", omen_pixels(1499) + omen_pixels(8501, 255, 125), false},
      // At most 3 % with S of 144 or more.
      {"3 % strongly saturated", omen_pixels(R - 300) + repeat(hsv_pixel(105, 144, 255), 300), true},
      {"one strongly saturated pixel more", omen_pixels(R - 301) + repeat(hsv_pixel(105, 144, 255), 301), false},
      // Each lower band of S needs R / 255 × 8 × 0.6 = 188.2 pixels.
      {"189 pixels in S 40–47", omen_pixels_with_band(R, 40, 189), true},
      {"188 pixels in S 40–47", omen_pixels_with_band(R, 40, 188), false},
      {"188 pixels in S 8–15", omen_pixels_with_band(R, 8, 188), false},
      {"188 pixels in S 80–87", omen_pixels_with_band(R, 80, 188), false},
      // No upper band of S over R / 255 × 8 / 0.6 = 522.9 pixels.
      {"522 pixels in S 96–103", omen_pixels_with_band(R, 96, 522), true},
      {"523 pixels in S 96–103", omen_pixels_with_band(R, 96, 523), false},
      {"523 pixels in S 136–143", omen_pixels_with_band(R, 136, 523), false},
      {"523 pixels in S 88–95", omen_pixels_with_band(R, 88, 523), false},
  };
  for (const OmenCase& c : cases) {
    ASSERT_EQ(c.pixels.size(), static_cast<std::size_t>(R)) << c.label;
    EXPECT_EQ(is_omen_inner(frame_with(REGION, c.pixels), region_mask(REGION)), c.omen) << c.label;
  }
}

TEST(IsOmenInner, RefusesFramesOfAnotherSizeOrKind) {
  const cv::Mat mask = region_mask(REGION);
  const std::vector<std::pair<std::string, cv::Mat>> frames = {
      {"1280 × 720", cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(200))},
      {"one column short", cv::Mat(1080, 1919, CV_8UC3, cv::Scalar::all(200))},
      {"grey", cv::Mat(1080, 1920, CV_8UC1, cv::Scalar::all(200))},
      {"empty", cv::Mat()},
  };
  for (const auto& [label, frame] : frames) {
    // A try block instead of EXPECT_THROW, because the message is checked too: it has to name the
    // expected kind of frame.
    try {
      is_omen_inner(frame, mask);
      ADD_FAILURE() << label << ": accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), HasSubstr("1920 × 1080 BGR frame")) << label;
    }
  }
  TerastalOmenDetector detector({region_mask(REGION), region_mask(OUTER)});
  EXPECT_THROW(detector.detect(frames[0].second), std::invalid_argument);
}

// The statistics only need the mask's pixels, so they are computed on its bounding box, and
// counted in a pass of our own rather than with inRange and calcHist: they are what OpenCV's
// operations give on the whole frame, whatever the mask and the frame, and so is the decision.
TEST(OmenStatistics, OnTheBoundingBoxAreOpenCVsOnTheWholeFrame) {
  cv::Mat noise(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3);
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat scattered(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC1);
  cv::randu(scattered, 0, 256);
  scattered = scattered > 250;
  cv::Mat corners = cv::Mat::zeros(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC1);
  // Two opposite corners make the bounding box as large as the frame while the region has only two
  // pixels.
  corners.at<std::uint8_t>(0, 0) = 255;
  corners.at<std::uint8_t>(1079, 1919) = 255;
  cv::Mat single = cv::Mat::zeros(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC1);
  // The value 1 checks that a mask pixel need not be 255 to belong to the region, and the box
  // shrinks to 1 × 1.
  single.at<std::uint8_t>(500, 700) = 1;
  const Frame omen = sim::jpeg_round_trip(sim::terastal_omen_frame({}, 0));
  const std::vector<std::pair<Frame, cv::Mat>> cases = {
      {omen, sim::omen_inner_region()},
      {omen, sim::omen_outer_region()},
      {noise, sim::omen_outer_region()},
      {noise, scattered},
      {noise, corners},
      {omen, single},
  };
  const cv::Rect whole(0, 0, support::FRAME_WIDTH, support::FRAME_HEIGHT);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const OmenRegion region(cases[i].second);
    EXPECT_LT(region.bounds().area(), whole.area() + 1) << i;
    // Counted by OpenCV over the whole frame, this is the value that the other ways must equal:
    // OpenCV on the box alone shows that the box loses no pixel, and the direct count shows that
    // its pass agrees with inRange and calcHist.
    const OmenStatistics reference = omen_statistics_by_opencv(cases[i].first, region, whole);
    EXPECT_EQ(omen_statistics_by_opencv(cases[i].first, region, region.bounds()), reference) << i;
    EXPECT_EQ(omen_statistics(cases[i].first, region), reference) << i;
    EXPECT_EQ(reference.region_count, region.size()) << i;
    EXPECT_EQ(is_omen_inner(cases[i].first, region), omen_decision(reference)) << i;
  }
  // The box runs over columns 600 to 1320 and rows 190 to 850, both ends included: 1320 - 600 + 1
  // = 721 and 850 - 190 + 1 = 661.
  EXPECT_EQ(OmenRegion(sim::omen_inner_region()).bounds(), cv::Rect(600, 190, 721, 661));
  EXPECT_TRUE(omen_decision(omen_statistics_by_opencv(omen, OmenRegion(sim::omen_inner_region()), whole)));
}

TEST(TerastalOmenDetector, TestsTheOuterRegionOnlyWhenTheOmenIsNew) {
  using testing::operator+;
  TerastalOmenDetector detector({region_mask(REGION), region_mask(OUTER)});
  Frame inner_only = frame_with(REGION, omen_pixels(R));
  Frame both = inner_only.clone();
  testing::paint(both, OUTER, omen_pixels(R));
  const Frame none = frame_with(REGION, repeat(DARK, R));
  struct Step {
    const Frame* frame;
    bool omen;
    bool in_omen;
  };
  // The order matters, as one detector sees all the frames. `both` is refused at first because its
  // outer region looks like the omen too, but the same frame is accepted after `inner_only` has
  // started an omen. `none` ends the omen, and `both` is refused again.
  const std::vector<Step> steps = {
      {&both, false, false},                             // the outer region looks the same: no omen
      {&inner_only, true, true},                         // accepted
      {&both, true, true},                               // once accepted, the outer region is not asked again
      {&both, true, true},       {&none, false, false},  // the inner region fails: over
      {&both, false, false},                             // a new candidate is tested against the outer region again
      {&inner_only, true, true}, {&inner_only, true, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(detector.detect(*steps[i].frame), steps[i].omen) << "frame " << i;
    EXPECT_EQ(detector.in_omen(), steps[i].in_omen) << "frame " << i;
  }
}

TEST(TerastalOmenDetector, SeesTheSimulatedOmenAndNothingElse) {
  TerastalOmenDetector detector({sim::omen_inner_region(), sim::omen_outer_region()});
  // The detector keeps its state through the loop, so the order of the frames matters. The omen
  // frame starts an omen, the first type frame has to end it, and only then is the lookalike
  // tested against the outer region; during an omen it could pass on the inner region alone.
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const sim::TerastalShot shot{.background_seed = seed * 11, .pokemon_seed = seed * 7};
    EXPECT_FALSE(detector.detect(sim::jpeg_round_trip(sim::terastal_shot_frame(shot)))) << seed;
    EXPECT_TRUE(detector.detect(sim::jpeg_round_trip(sim::terastal_omen_frame(shot, static_cast<int>(seed))))) << seed;
    for (const TeraType type : {TeraType::WATER, TeraType::ICE, TeraType::STEEL, TeraType::FLYING}) {
      EXPECT_FALSE(detector.detect(sim::jpeg_round_trip(sim::tera_type_frame(shot, type, 0))))
          << seed << " " << domains::value_of(type);
    }
    // Bright, pale and blue all over: the outer region shows it too.
    EXPECT_FALSE(detector.detect(sim::jpeg_round_trip(sim::omen_lookalike_frame(seed)))) << seed;
    EXPECT_FALSE(detector.in_omen());
  }
}

TEST(TerastalOmenDetector, RefusesMasksThatMakeNoTest) {
  // A region without pixels has no shares to compare with the limits, so the mask is refused when
  // the detector is built, not at the first frame.
  const cv::Mat empty = cv::Mat::zeros(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC1);
  EXPECT_THROW(TerastalOmenDetector({empty, region_mask(OUTER)}), std::invalid_argument);
  EXPECT_THROW(TerastalOmenDetector({region_mask(REGION), cv::Mat::zeros(1080, 1919, CV_8UC1)}), std::invalid_argument);
}

TEST(CreateMask, MarksEverythingButPureRed) {
  cv::Mat image(2, 3, CV_8UC3);
  // Pixels are in BGR order, so {0, 0, 255} is pure red. A difference of one in a single channel
  // is enough to belong to the mask: nothing is rounded towards red.
  image.at<cv::Vec3b>(0, 0) = {0, 0, 255};
  image.at<cv::Vec3b>(0, 1) = {0, 0, 254};
  image.at<cv::Vec3b>(0, 2) = {1, 0, 255};
  image.at<cv::Vec3b>(1, 0) = {0, 1, 255};
  image.at<cv::Vec3b>(1, 1) = {0, 0, 255};
  image.at<cv::Vec3b>(1, 2) = {255, 255, 255};
  const cv::Mat mask = create_mask(image);
  EXPECT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(mask != (cv::Mat_<std::uint8_t>(2, 3) << 0, 255, 255, 255, 0, 255)), 0);
}

TEST(TerastalOmenDetector, BuildsItsModelFromRedPaintedTrainingImages) {
  const testing::TempDir dir;
  fs::create_directories(dir.path() / "omen");
  for (const auto& [name, region] : {std::pair{"inner", REGION}, std::pair{"outer", OUTER}}) {
    Frame painted = sim::terastal_omen_frame({}, 0);
    // Everything outside the region becomes pure red, so create_mask gives the region back. PNG
    // keeps the colour exact; a lossy format could turn 255 into 254 and let the pixel into the
    // mask.
    painted.setTo(cv::Scalar(0, 0, 255), ~region_mask(region));
    ASSERT_TRUE(cv::imwrite((dir.path() / "omen" / (std::string("terastal-omen-") + name + ".png")).string(), painted));
  }
  const testing::LogCapture log;
  const TerastalOmenModel model = TerastalOmenDetector::build_model(dir.path());
  EXPECT_EQ(cv::countNonZero(model.mask_inner != region_mask(REGION)), 0);
  EXPECT_EQ(cv::countNonZero(model.mask_outer != region_mask(OUTER)), 0);
  EXPECT_TRUE(log.contains("[debug] Load Terastal omen model: " + (dir.path() / "omen").string()));
  EXPECT_THROW(TerastalOmenDetector::build_model(dir.path() / "elsewhere"), std::runtime_error);
}

// --- The tera type ---------------------------------------------------------------------------

Frame solid(const cv::Scalar& colour) { return Frame(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3, colour); }

// A black frame with `n` pixels of `colour` in its first rows.
Frame patch(const cv::Vec3b& colour, int n) { return frame_with({0, 0, 1920, 1080}, repeat(colour, n)); }

TEST(CalcTerastalHistogram, CountsTheBrightEnoughPixelsOfTheWholeFrame) {
  const cv::Vec3b red = hsv_pixel(0, 255, 32);  // V 32 counts
  EXPECT_TRUE(calc_terastal_histogram(patch(red, 10000)).has_value());
  EXPECT_FALSE(calc_terastal_histogram(patch(red, 9999)).has_value());

  // Colourful pixels of V 31 never count: the histogram is that of the V 32 pixels alone.
  Frame frame = patch(red, 12000);
  // Three channels from 0 to 31, as randu leaves out the upper limit, so V, the largest of them,
  // is 31 at most. The noise starts at row 540, well below the red pixels, which end in row 6:
  // 12000 / 1920 = 6.25.
  cv::Mat dim(540, 1920, CV_8UC3);
  cv::randu(dim, cv::Scalar::all(0), cv::Scalar::all(32));
  dim.copyTo(frame(cv::Rect(0, 540, 1920, 540)));
  const auto histogram = calc_terastal_histogram(frame);
  ASSERT_TRUE(histogram.has_value());
  EXPECT_EQ(histogram->type(), CV_32FC1);
  EXPECT_EQ(histogram->size(), cv::Size(256, 256));
  EXPECT_EQ(cv::sum(*histogram)[0], 12000.0);
  // Full-range hue: pure red is row 0, S 255 is column 255.
  EXPECT_EQ(histogram->at<float>(0, 255), 12000.0f);

  const Frame blue = solid(cv::Scalar(255, 0, 0));  // 240° is 170.7 of 256
  // A count of 1920 × 1080 = 2073600 is below 2^24, up to which a float holds each whole number
  // exactly, so the test for equality is sound.
  EXPECT_EQ(calc_terastal_histogram(blue)->at<float>(171, 255), 1920.0f * 1080.0f);
}

// What OpenCV's own operations give: the mask of V 32 or more, calcHist over H and S.
cv::Mat histogram_by_opencv(const Frame& image) {
  cv::Mat hsv;
  // The _FULL conversion spreads the hue over 0 to 255 instead of 0 to 179, so that each of the
  // 256 bins holds one value.
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV_FULL);
  cv::Mat mask;
  cv::inRange(hsv, cv::Scalar(0, 0, 32), cv::Scalar(255, 255, 255), mask);
  const int channels[] = {0, 1};
  const int bins[] = {256, 256};
  // calcHist leaves out the upper end of a range, so 256 is needed for the value 255 to be
  // counted.
  const float range[] = {0.0f, 256.0f};
  const float* ranges[] = {range, range};
  cv::Mat histogram;
  cv::calcHist(&hsv, 1, channels, mask, histogram, 2, bins, ranges);
  return histogram;
}

TEST(CalcTerastalHistogram, IsCalcHistWithTheMaskOfBrightEnoughPixels) {
  cv::Mat noise(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3);
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
  const sim::TerastalShot shot = sim::evaluation_shot(TeraType::ROCK, 1);
  for (const Frame& frame : {noise, sim::jpeg_round_trip(sim::tera_type_frame(shot, TeraType::ROCK, 2)),
                             sim::jpeg_round_trip(sim::tera_type_frame(shot, TeraType::STELLA, 0))}) {
    EXPECT_EQ(cv::countNonZero(*calc_terastal_histogram(frame) != histogram_by_opencv(frame)), 0);
  }
}

// The frame needs at least 10000 pixels with V of 32 or more: below that there is no histogram and
// the optional must not be dereferenced.
TeraTypeModel reference(TeraType type, const Frame& frame) { return {type, *calc_terastal_histogram(frame)}; }

TEST(HistMatcher, GivesCompareHistsIntersection) {
  const sim::TerastalShot shot = sim::evaluation_shot(TeraType::BUG, 0);
  const cv::Mat frame = *calc_terastal_histogram(sim::jpeg_round_trip(sim::tera_type_frame(shot, TeraType::BUG, 0)));
  const HistMatcher match(frame);
  for (const TeraType type : {TeraType::BUG, TeraType::GRASS, TeraType::STELLA}) {
    const cv::Mat other = *calc_terastal_histogram(sim::tera_type_frame(sim::training_shot(type, 1), type, 1));
    // The intersection adds the smaller of the two counts in each cell. The counts are whole
    // numbers, so the sums are exact in a double and can be compared without a tolerance.
    const auto [scored_type, score] = match({type, other});
    EXPECT_EQ(scored_type, type);
    EXPECT_EQ(score, cv::compareHist(frame, other, cv::HISTCMP_INTERSECT)) << domains::value_of(type);
  }
}

TEST(TeraTypeDetector, ScoresEachTypeByItsBestReference) {
  const cv::Vec3b orange = hsv_pixel(10, 220, 240);
  const cv::Vec3b blue = hsv_pixel(110, 160, 240);
  // Two fire references that each match part of a frame: the score is the larger, not the sum.
  const TeraTypeDetector detector({reference(TeraType::WATER, patch(blue, 50000)),
                                   reference(TeraType::FIRE, patch(orange, 30000)),
                                   reference(TeraType::FIRE, patch(orange, 20000))});
  using testing::operator+;
  // Fire gets min(40000, 30000) = 30000 from one reference and min(40000, 20000) = 20000 from the
  // other, so 30000 and not 50000. Water gets min(25000, 50000) = 25000; it comes first because
  // its reference does, not because of its score.
  const Frame frame = frame_with({0, 0, 1920, 1080}, repeat(orange, 40000) + repeat(blue, 25000));
  // Types in the order of their first reference.
  EXPECT_THAT(detector.detect(frame),
              ElementsAre(TeraTypeDetection{TeraType::WATER, 25000.0}, TeraTypeDetection{TeraType::FIRE, 30000.0}));
  // A type whose references all miss is still listed, with 0.
  EXPECT_THAT(detector.detect(patch(orange, 15000)),
              ElementsAre(TeraTypeDetection{TeraType::WATER, 0.0}, TeraTypeDetection{TeraType::FIRE, 15000.0}));
  // Too dark to score: nothing.
  EXPECT_TRUE(detector.detect(patch(orange, 9999)).empty());

  // A strategy may give the scores back in any order; only the types' order follows it.
  const TeraTypeDetector::MapFunc reversed = [](const HistMatcher& match, std::span<const TeraTypeModel> models) {
    std::vector<TeraTypeScore> scores;
    for (auto model = models.rbegin(); model != models.rend(); ++model) scores.push_back(match(*model));
    return scores;
  };
  // The scores come back as fire, fire, water, so fire is now the first type to appear; its result
  // is still 30000 although the smaller score, 20000, comes first.
  EXPECT_THAT(detector.detect(frame, reversed),
              ElementsAre(TeraTypeDetection{TeraType::FIRE, 30000.0}, TeraTypeDetection{TeraType::WATER, 25000.0}));
  EXPECT_EQ(detector.reference_bytes(), 3u * 256 * 256 * 4);
}

TEST(TeraTypeDetector, RefusesReferencesThatAreNoHistogramsOfCounts) {
  cv::Mat negative = cv::Mat::zeros(256, 256, CV_32FC1);
  negative.at<float>(3, 3) = -1.0f;
  cv::Mat not_a_number = cv::Mat::zeros(256, 256, CV_32FC1);
  // NaN has to be caught separately from negative counts, since a test such as value < 0 is false
  // for it.
  not_a_number.at<float>(9, 9) = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat wide = cv::Mat::zeros(256, 512, CV_32FC1);
  // A view of the left half of a wider matrix has gaps between its rows, and the CV_64FC1 matrix
  // has the right size but the wrong type. The good reference comes first, so checking only the
  // first would let the bad one through.
  for (const cv::Mat& histogram :
       {negative, not_a_number, cv::Mat(wide, cv::Rect(0, 0, 256, 256)), cv::Mat(cv::Mat::zeros(256, 256, CV_64FC1))}) {
    EXPECT_THROW(TeraTypeDetector({{TeraType::FIRE, cv::Mat::zeros(256, 256, CV_32FC1)}, {TeraType::ICE, histogram}}),
                 std::invalid_argument);
  }
}

TEST(TeraTypeDetector, BuildsReferencesFromOneFolderPerType) {
  const testing::TempDir dir;
  const auto write = [&](const std::string& type, const std::string& name, const Frame& frame) {
    fs::create_directories(dir.path() / type);
    ASSERT_TRUE(cv::imwrite((dir.path() / type / name).string(), frame));
  };
  // b.png is written before a.png and water before fire, so the order of writing differs from the
  // order expected. The sums tell the files apart: 30000 is a.png.
  write("water", "b.png", patch(hsv_pixel(110, 160, 240), 20000));
  write("water", "a.png", patch(hsv_pixel(110, 160, 240), 30000));
  write("fire", "only.png", patch(hsv_pixel(10, 220, 240), 40000));
  fs::create_directories(dir.path() / "fire" / "not-a-file");
  fs::create_directories(dir.path() / "sparkle");  // no tera type: not looked at

  const testing::LogCapture log;
  const auto models = TeraTypeDetector::build_model(dir.path());
  ASSERT_EQ(models.size(), 3u);
  // Types in their order, files in name order.
  EXPECT_EQ(models[0].first, TeraType::FIRE);
  EXPECT_EQ(models[1].first, TeraType::WATER);
  EXPECT_EQ(cv::sum(models[1].second)[0], 30000.0);
  EXPECT_EQ(cv::sum(models[2].second)[0], 20000.0);
  EXPECT_TRUE(log.contains("[warning] Not a directory: " + (dir.path() / "normal").string()));
  EXPECT_TRUE(log.contains("[debug] Load tera type model: " + (dir.path() / "water" / "a.png").string()));

  // An image that cannot be scored stops the build.
  write("grass", "dark.png", patch(hsv_pixel(60, 200, 240), 9999));
  EXPECT_THROW(TeraTypeDetector::build_model(dir.path()), std::runtime_error);
}

}  // namespace
}  // namespace arenavox::services::images
