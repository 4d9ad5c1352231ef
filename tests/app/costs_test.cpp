#include "app/costs.hpp"

#include <chrono>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace arenavox::app {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(CostHistogram, QuantilesLieWithinTwoPercentOfTheExactOnes) {
  std::mt19937 random(7);
  std::lognormal_distribution<double> spread(std::log(5000.0), 1.0);  // around 5 ms, in µs
  std::vector<long> values;
  CostHistogram histogram;
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::lround(spread(random)));
    histogram.add(microseconds(values.back()));
  }
  std::ranges::sort(values);
  for (const double q : {0.5, 0.9, 0.99}) {
    SCOPED_TRACE(q);
    const auto exact = static_cast<double>(values[static_cast<std::size_t>(q * values.size()) - 1]);
    const auto approximate =
        static_cast<double>(std::chrono::duration_cast<microseconds>(histogram.quantile(q)).count());
    EXPECT_NEAR(approximate, exact, exact * 0.02);
  }
  EXPECT_EQ(histogram.max(), microseconds(values.back()));
  EXPECT_EQ(histogram.count(), 20000U);
}

TEST(CostHistogram, EmptySmallAndHugeValues) {
  CostHistogram histogram;
  EXPECT_EQ(histogram.quantile(0.5), std::chrono::nanoseconds::zero());
  histogram.add(std::chrono::nanoseconds(-5));  // a clock that went back counts as nothing
  histogram.add(std::chrono::nanoseconds(300));
  histogram.add(std::chrono::hours(2));                 // beyond the last bucket: counted there, max exact
  EXPECT_LE(histogram.quantile(0.5), microseconds(1));  // the first bucket holds everything up to 1 µs
  EXPECT_EQ(histogram.max(), std::chrono::hours(2));
  EXPECT_GT(histogram.quantile(1.0), std::chrono::seconds(60));
}

StepCost cpu(milliseconds value) { return {.wall = value, .cpu = value}; }

TEST(CostRecorder, SumsEachFramesStepsAndLeavesTeamReadingsOutOfTheLongFrames) {
  CostRecorder recorder;
  // Frame 1: fetched, three steps; frame 2: a team reading of 150 ms; frame 3: 120 ms without;
  // frame 4 handed to the pipeline without a fetch (as a replay does).
  recorder.on_step_cost(PipelineStep::FETCH, cpu(milliseconds(15)));
  recorder.on_step_cost(PipelineStep::SCREENSHOTS, cpu(milliseconds(1)));
  recorder.on_step_cost(PipelineStep::LOG, cpu(milliseconds(4)));
  recorder.on_step_cost(PipelineStep::FETCH, cpu(milliseconds(15)));
  recorder.on_step_cost(PipelineStep::SCREENSHOTS, cpu(milliseconds(1)));
  recorder.on_step_cost(PipelineStep::TEAM, cpu(milliseconds(134)));
  recorder.on_opponent_team({});
  recorder.on_step_cost(PipelineStep::FETCH, cpu(milliseconds(15)));
  recorder.on_step_cost(PipelineStep::ALLY_HP, cpu(milliseconds(105)));
  recorder.on_step_cost(PipelineStep::SCREENSHOTS, cpu(milliseconds(2)));
  const CostReport report = recorder.report();
  EXPECT_EQ(report.frame.frames, 4U);
  EXPECT_NEAR(report.frame.max_ms, 150, 0.01);
  EXPECT_NEAR(report.max_ms_without_team, 120, 0.01);
  EXPECT_EQ(report.over_100_ms_without_team, 1U);
  EXPECT_EQ(report.team_readings, 1U);
  EXPECT_EQ(report.steps[static_cast<std::size_t>(PipelineStep::FETCH)].frames, 3U);
  EXPECT_EQ(report.steps[static_cast<std::size_t>(PipelineStep::SCREENSHOTS)].frames, 3U);
  EXPECT_NEAR(report.steps[static_cast<std::size_t>(PipelineStep::LOG)].median_ms, 4, 0.05);
  EXPECT_EQ(report.steps[static_cast<std::size_t>(PipelineStep::MOVES)].frames, 0U);
  EXPECT_GT(report.peak_resident_bytes, 0U);
  // Every step that ran has its line, and the whole frame and the totals follow.
  const std::string text = report.text();
  EXPECT_NE(text.find("fetch and decode"), std::string::npos);
  EXPECT_EQ(text.find("moves"), std::string::npos);
  EXPECT_NE(text.find("whole frame"), std::string::npos);
  EXPECT_NE(text.find("1 over 100 ms"), std::string::npos);
}

TEST(CostRecorder, PublishesItsReportEveryFewFrames) {
  CostRecorder recorder(2);
  EXPECT_EQ(recorder.latest(), nullptr);
  for (int frame = 0; frame < 3; ++frame) recorder.on_step_cost(PipelineStep::FETCH, cpu(milliseconds(10)));
  // Two frames have ended (the third is in progress).
  ASSERT_NE(recorder.latest(), nullptr);
  EXPECT_EQ(recorder.latest()->frame.frames, 2U);
}

}  // namespace
}  // namespace arenavox::app
