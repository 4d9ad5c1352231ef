#include "services/terastal.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "sim/capture.hpp"
#include "sim/scenario.hpp"
#include "support/printers.hpp"
#include "support/temp_dir.hpp"
#include "terastal_pixels.hpp"

namespace arenavox::services::terastal {
namespace {

using domains::TeraType;
using domains::TeraTypeDetection;
using domains::TeraTypeDetectionSummary;
using support::Frame;
using ::testing::ElementsAre;
using testing::frame_with;
using ::testing::HasSubstr;
using testing::hsv_pixel;
using testing::region_mask;
using testing::repeat;

// The first detection becomes the primary and the rest are measured against it, so the cases list
// scores in descending order. The limit is strict: with a primary of 100, 76 stays and 75 goes.
// With a primary of 0 nothing can be above the limit, so an all-zero list keeps its first entry
// alone.
TEST(SummarizeTeraTypeDetections, KeepsRunnersUpAboveThreeQuartersOfThePrimary) {
  struct Case {
    std::string label;
    std::vector<TeraTypeDetection> detections;
    std::optional<TeraTypeDetectionSummary> summary;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"one", {{TeraType::FIRE, 100}}, TeraTypeDetectionSummary{{TeraType::FIRE, 100}, {}}},
      {"80 is above 75, 75 is not",
       {{TeraType::FIRE, 100}, {TeraType::WATER, 80}, {TeraType::GRASS, 75}},
       TeraTypeDetectionSummary{{TeraType::FIRE, 100}, {{TeraType::WATER, 80}}}},
      {"every close one, in order",
       {{TeraType::STELLA, 100}, {TeraType::DARK, 99}, {TeraType::FIRE, 76}, {TeraType::ICE, 10}},
       TeraTypeDetectionSummary{{TeraType::STELLA, 100}, {{TeraType::DARK, 99}, {TeraType::FIRE, 76}}}},
      {"all zero", {{TeraType::FIRE, 0}, {TeraType::WATER, 0}}, TeraTypeDetectionSummary{{TeraType::FIRE, 0}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_tera_type_detections(c.detections), c.summary) << c.label;
}

// Frames the detector tells apart: the omen fills a small inner region; a scored frame shows
// patches of two colours whose references are whole frames of each, so that a type's score is
// the number of its pixels.
const cv::Rect INNER(700, 300, 100, 100);
// Lies apart from INNER, and the omen frame paints nothing here.
const cv::Rect OUTER(100, 100, 100, 100);
const cv::Vec3b ORANGE = hsv_pixel(10, 220, 240);
const cv::Vec3b BLUE = hsv_pixel(110, 160, 240);

// The reference covers a full frame, 1920 * 1080 = 2,073,600 pixels of one colour, far more than a
// scored frame can show.
images::TeraTypeModel reference(TeraType type, const cv::Vec3b& colour) {
  return {type, *images::calc_terastal_histogram(frame_with({0, 0, 1920, 1080}, repeat(colour, 1920 * 1080)))};
}

// Defaults used by the tests below: four scored frames per summary and at most twenty omen frames.
// FIRE and WATER are the two types it knows.
TerastalDetector detector(int buffer_size = 4, int max_omen_wait_count = 20) {
  return TerastalDetector(
      images::TerastalOmenDetector({region_mask(INNER), region_mask(OUTER)}),
      images::TeraTypeDetector({reference(TeraType::FIRE, ORANGE), reference(TeraType::WATER, BLUE)}), buffer_size,
      max_omen_wait_count);
}

const Frame& omen() {
  // 10000 pixels fill the 100 by 100 INNER square exactly.
  static const Frame frame = frame_with(INNER, testing::omen_pixels(10000));
  return frame;
}

// `fire` orange pixels and `water` blue ones on black; fewer than 10000 in all scores nothing.
Frame scored(int fire, int water) {
  using testing::operator+;
  // The strip covers rows 1000 to 1079, clear of both omen regions, so a scored frame cannot pass
  // for an omen. It has room for 1920 * 80 = 153,600 pixels, which limits fire + water.
  return frame_with({0, 1000, 1920, 80}, repeat(ORANGE, fire) + repeat(BLUE, water));
}

const Frame& dark() {
  static const Frame frame = scored(0, 0);
  return frame;
}

// Runs the frames and gives the summaries by frame number.
std::vector<std::pair<std::size_t, std::optional<TeraTypeDetectionSummary>>> run(
    TerastalDetector& d, const std::vector<Frame>& frames, std::vector<bool>* detecting = nullptr) {
  std::vector<std::pair<std::size_t, std::optional<TeraTypeDetectionSummary>>> summaries;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto summary = d.detect(frames[i]);
    if (summary) summaries.emplace_back(i, std::move(summary));
    // Taken after the frame was handled, so the frame that yields a summary is already recorded as
    // idle.
    if (detecting != nullptr) detecting->push_back(d.is_detecting());
  }
  return summaries;
}

// Spells out a sequence as runs of a frame and its count: {{&dark(), 2}, {&omen(), 20}} gives 22
// frames. Pointers spare a copy of each frame in the initializer list.
std::vector<Frame> frames(std::initializer_list<std::pair<const Frame*, int>> runs) {
  std::vector<Frame> result;
  for (const auto& [frame, count] : runs) result.insert(result.end(), static_cast<std::size_t>(count), *frame);
  return result;
}

TEST(TerastalDetector, ScoresTheFourFramesAfterAnOmenOfAtMostTwentyFrames) {
  const Frame fire = scored(30000, 10000);
  TerastalDetector d = detector();
  std::vector<bool> detecting;
  // Frames 0 and 1 are dark, 2 to 21 show the omen and 22 to 27 are scored. Twenty omen frames are
  // still within the limit. Frames 26 and 27 come after the summary and find the detector idle, so
  // they add no second one.
  const auto summaries = run(d, frames({{&dark(), 2}, {&omen(), 20}, {&fire, 6}}), &detecting);
  // The summary comes on the fourth frame after the omen (frame 2 + 20 + 3), not earlier.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].first, 25u);
  // FIRE totals 4 * 30000 = 120000, which puts the limit for runners-up at 90000.
  EXPECT_EQ(summaries[0].second, (TeraTypeDetectionSummary{{TeraType::FIRE, 120000}, {}}));  // water 40000 is not close
  // Busy from the first omen frame up to, not including, the frame that gives the summary.
  for (std::size_t i = 0; i < detecting.size(); ++i) EXPECT_EQ(detecting[i], i >= 2 && i < 25) << i;
}

TEST(TerastalDetector, GivesUpOnTheTwentyFirstOmenFrame) {
  // Set up before the detector runs, so that the timeout warning is captured.
  const testing::LogCapture log;
  TerastalDetector d = detector();
  std::vector<bool> detecting;
  const Frame fire = scored(30000, 0);
  // An omen of 21 frames, still on screen after that; then a frame without it and a new omen.
  const auto summaries = run(d, frames({{&omen(), 30}, {&fire, 1}, {&omen(), 1}, {&fire, 4}}), &detecting);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_TRUE(detecting[i]) << i;
  // Frame 20 is the twenty-first with the omen, one more than the wait allows.
  EXPECT_FALSE(detecting[20]);
  EXPECT_TRUE(log.contains("[warning] Terastal omen timed out."));
  // The omen that outlasted the wait does not start a new run: the rest of each frame's work
  // goes on until a frame without it has been seen.
  for (std::size_t i = 21; i < 31; ++i) EXPECT_FALSE(detecting[i]) << i;
  // Frame 30 was the first without the omen, so the one on frame 31 counts as new. Frames 32 to 35
  // are then scored, and the summary falls on 35.
  EXPECT_TRUE(detecting[31]);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].first, 35u);
  EXPECT_EQ(summaries[0].second->primary, (TeraTypeDetection{TeraType::FIRE, 120000}));
}

TEST(TerastalDetector, AddsTheScoresOfTheFourFrames) {
  struct Case {
    std::string label;
    std::vector<Frame> scored_frames;
    std::optional<TeraTypeDetectionSummary> summary;
  };
  // In the first case FIRE has 50000 from a single frame and WATER 3 * 15000 = 45000, above the
  // limit of 37500, so WATER is a runner-up. In the second both reach 20000 + 10000 = 30000 and
  // FIRE stays first.
  const std::vector<Case> cases = {
      {"a type that scores on one frame only is summed and can win",
       {scored(50000, 0), scored(0, 15000), scored(0, 15000), scored(0, 15000)},
       TeraTypeDetectionSummary{{TeraType::FIRE, 50000}, {{TeraType::WATER, 45000}}}},
      {"equal totals keep the order of first appearance",
       {scored(20000, 20000), scored(10000, 10000), dark(), dark()},
       TeraTypeDetectionSummary{{TeraType::FIRE, 30000}, {{TeraType::WATER, 30000}}}},
      {"a dark frame adds nothing but counts as one of the four",
       {dark(), scored(0, 40000), dark(), dark()},
       TeraTypeDetectionSummary{{TeraType::WATER, 40000}, {}}},
      {"four dark frames: no summary", {dark(), dark(), dark(), dark()}, std::nullopt},
  };
  for (const Case& c : cases) {
    TerastalDetector d = detector();
    std::vector<Frame> sequence = frames({{&omen(), 3}});
    sequence.insert(sequence.end(), c.scored_frames.begin(), c.scored_frames.end());
    std::vector<bool> detecting;
    std::optional<TeraTypeDetectionSummary> last;
    // Keeps the result of the last frame alone, so an expected summary has to arrive exactly on
    // the fourth scored frame; one that came earlier would be overwritten.
    for (const Frame& frame : sequence) last = d.detect(frame);
    EXPECT_EQ(last, c.summary) << c.label;
    EXPECT_FALSE(d.is_detecting()) << c.label;
  }
}

// Orange pixels that would score after an omen are ignored without one, and the detector does not
// become busy.
TEST(TerastalDetector, StaysIdleWithoutAnOmen) {
  TerastalDetector d = detector();
  const Frame fire = scored(30000, 0);
  std::vector<bool> detecting;
  EXPECT_TRUE(run(d, frames({{&dark(), 5}, {&fire, 5}}), &detecting).empty());
  EXPECT_THAT(detecting, ::testing::Each(false));
}

TEST(TerastalDetector, ReturnsToIdleAfterAnError) {
  TerastalDetector d = detector();
  d.detect(omen());
  d.detect(scored(30000, 0));  // scoring began
  // A single-channel 10 by 10 image is refused in the middle of scoring. The exception reaches the
  // caller, and the run is dropped with it.
  EXPECT_THROW(d.detect(Frame(10, 10, CV_8UC1)), std::invalid_argument);
  EXPECT_FALSE(d.is_detecting());
  // A fresh run afterwards counts from nothing.
  const auto summaries = run(d, frames({{&omen(), 1}, {&dark(), 3}}));
  // Three scored frames are one short of a summary. Had the frame scored before the error still
  // counted, the summary would have come here.
  EXPECT_TRUE(summaries.empty());
  EXPECT_TRUE(d.is_detecting());
  // WATER alone confirms that the old scores are gone: a leftover FIRE 30000 would have been the
  // primary, with WATER's 20000 below its limit of 22500.
  EXPECT_EQ(d.detect(scored(0, 20000)), (TeraTypeDetectionSummary{{TeraType::WATER, 20000}, {}}));
  // A frame of another size while waiting for the omen to end: refused, and idle again.
  d.detect(omen());
  EXPECT_THROW(d.detect(Frame(720, 1280, CV_8UC3)), std::invalid_argument);
  EXPECT_FALSE(d.is_detecting());
}

TEST(TerastalDetector, TellsWhatItSawOnEachFrame) {
  const testing::LogCapture log;
  TerastalDetector d = detector();
  d.detect(dark());
  EXPECT_FALSE(d.last_observation().omen);
  d.detect(omen());
  EXPECT_TRUE(d.last_observation().omen);
  // While the omen is showing no frame is scored, so the scores are absent rather than zero.
  EXPECT_FALSE(d.last_observation().scores.has_value());
  d.detect(scored(30000, 0));
  EXPECT_FALSE(d.last_observation().omen);
  // The observation lists a known type even when it scored 0, unlike a summary, which drops it as
  // a runner-up.
  EXPECT_THAT(*d.last_observation().scores,
              ElementsAre(TeraTypeDetection{TeraType::FIRE, 30000}, TeraTypeDetection{TeraType::WATER, 0}));
  EXPECT_TRUE(log.contains("[debug] Terastal omen detected."));
  EXPECT_TRUE(log.contains("[trace] Currently detected tera types: [FIRE 30000.0, WATER 0.0]"));
  // Together with the frame scored above these make four, so the logged total is 4 * 30000 =
  // 120000.
  for (int i = 0; i < 3; ++i) d.detect(scored(30000, 0));
  EXPECT_TRUE(log.contains("[debug] Tera type detected: [FIRE 120000.0, WATER 0.0]"));
}

TEST(TerastalDetector, IsCreatedFromTheStoredModelsOrFailsNamingTheFile) {
  const testing::TempDir dir;
  const repository::ArrayRepository repository(dir.path());
  // Caught by hand instead of with EXPECT_THROW because the test looks into the error. Neither
  // model file exists yet, and the omen's is the one reported.
  try {
    TerastalDetector::create(repository);
    ADD_FAILURE() << "created without model files";
  } catch (const repository::ArrayFileError& error) {
    EXPECT_EQ(error.file(), dir.path() / "terastal-omen.npz");
  }
  // An all-zero outer mask has the right size but marks no pixel. The type models are stored as
  // well, so the mask is the one thing left to refuse.
  repository.save_terastal_omen_model({region_mask(INNER), cv::Mat::zeros(1080, 1920, CV_8UC1)});
  repository.save_tera_type_models(std::vector{reference(TeraType::FIRE, ORANGE)});
  try {
    TerastalDetector::create(repository);
    ADD_FAILURE() << "created with an empty outer region";
  } catch (const repository::ArrayFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("terastal-omen.npz: the omen's outer mask marks no region"));
  }
  // Replaces the stored omen model with a usable one; the type model saved earlier is still there.
  repository.save_terastal_omen_model({region_mask(INNER), region_mask(OUTER)});
  TerastalDetector d = TerastalDetector::create(repository);
  d.detect(omen());
  for (int i = 0; i < 3; ++i) d.detect(scored(20000, 0));
  // The detector made by create also sums four frames after the omen: 4 * 20000 = 80000. FIRE is
  // the one type stored, so there is no runner-up.
  EXPECT_EQ(d.detect(scored(20000, 0)), (TeraTypeDetectionSummary{{TeraType::FIRE, 80000}, {}}));
}

// The demo's battle through the shipped models, frame by frame as captured: the omen is seen on
// the frames of its one terastallisation and nowhere else, and that one is spoken, steel.
TEST(TerastalDetector, FollowsTheDemoBattleSeeingItsOneTerastallisationOnly) {
  TerastalDetector detector = TerastalDetector::create();
  const sim::BattleScenario scenario(sim::ScenarioPace::SHORT);
  std::vector<std::string> stray;
  std::vector<TeraType> spoken;
  for (std::size_t index = 0; index < scenario.frame_count(); ++index) {
    const auto summary = detector.detect(sim::jpeg_round_trip(scenario.frame(index)));
    const bool omen_shown = scenario.label(index) == "terastal omen";
    if (detector.last_observation().omen != omen_shown && !detector.last_observation().scores) {
      stray.push_back(scenario.label(index));
    }
    if (summary) spoken.push_back(summary->primary.type);
  }
  EXPECT_THAT(stray, ::testing::IsEmpty());
  EXPECT_EQ(spoken, std::vector{sim::SCENARIO_TERA_TYPE});
}

}  // namespace
}  // namespace arenavox::services::terastal
