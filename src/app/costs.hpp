#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/pipeline.hpp"

namespace arenavox::app {

// Durations in logarithmic buckets 2 % wide (from 1 µs to beyond a minute), so that an hours-long
// run keeps a fixed 8 KB: its quantiles are within 1 % of the exact ones; the largest and the sum
// are exact.
class CostHistogram {
 public:
  void add(std::chrono::nanoseconds value);

  std::uint64_t count() const { return count_; }
  std::chrono::nanoseconds total() const { return total_; }
  std::chrono::nanoseconds max() const { return max_; }
  // The value below which the fraction `q` (0 … 1) of the values lie; 0 when there are none.
  std::chrono::nanoseconds quantile(double q) const;

 private:
  static constexpr std::size_t BUCKETS = 1024;
  std::array<std::uint64_t, BUCKETS> buckets_{};
  std::uint64_t count_ = 0;
  std::chrono::nanoseconds total_{};
  std::chrono::nanoseconds max_{};
};

// The CPU time of one step (or of whole frames), in milliseconds, over the frames it ran on.
struct CostFigures {
  std::uint64_t frames = 0;
  double median_ms = 0;
  double p90_ms = 0;
  double mean_ms = 0;
  double max_ms = 0;
};

// What a run has cost so far: CPU time per processed frame by step and in all, the frame rate,
// the share of a core the process used, and its peak resident memory.
struct CostReport {
  std::array<CostFigures, PIPELINE_STEP_COUNT> steps;  // by PipelineStep
  CostFigures frame;                                   // every step of a frame together
  // Frames without a team reading (which alone may take long): the largest and how many took
  // more than 100 ms of CPU.
  double max_ms_without_team = 0;
  std::uint64_t over_100_ms_without_team = 0;
  std::uint64_t team_readings = 0;
  double seconds = 0;            // since the first frame began
  double frames_per_second = 0;  // processed frames over those seconds
  double process_cores = 0;      // the process's CPU time over those seconds (every thread, idle time too)
  std::uint64_t peak_resident_bytes = 0;

  // The report as printed: one line per step that ran, then the whole frame and the totals.
  std::string text() const;
};

// Collects what each frame costs from the pipeline's reports (and the polling cycle's fetch). A
// frame begins with its fetch, or with the screenshot step when there is no fetch (a replay
// that hands frames to the pipeline itself). Used on the polling thread; `latest` may be read
// from any thread.
class CostRecorder final : public PipelineObserver {
 public:
  // `publish_every` frames the report is made anew for `latest`.
  explicit CostRecorder(std::size_t publish_every = 10);

  void on_step_cost(PipelineStep step, const StepCost& cost) override;
  void on_opponent_team(const std::vector<services::RecognizedPlace>& places) override;

  // The figures up to now (the frame in progress counted as it stands).
  CostReport report() const;
  // The report made last on the polling thread; null before the first; safe from any thread.
  std::shared_ptr<const CostReport> latest() const { return latest_.load(); }

 private:
  // What whole frames add up to.
  struct FrameTotals {
    CostHistogram frames;
    std::chrono::nanoseconds max_without_team{};
    std::uint64_t team_readings = 0;
    std::uint64_t over_100_ms_without_team = 0;

    void add(std::chrono::nanoseconds cpu, bool reads_team);
  };

  void end_frame();

  std::size_t publish_every_;
  std::array<CostHistogram, PIPELINE_STEP_COUNT> steps_;
  FrameTotals totals_;  // of the frames that have ended
  // The frame in progress.
  bool in_frame_ = false;
  bool frame_reads_team_ = false;
  std::chrono::nanoseconds frame_cpu_{};
  PipelineStep last_step_ = PipelineStep::TEAM;
  // When the first frame began.
  bool started_ = false;
  std::chrono::steady_clock::time_point start_wall_;
  std::chrono::nanoseconds start_cpu_{};
  std::atomic<std::shared_ptr<const CostReport>> latest_;
};

}  // namespace arenavox::app
