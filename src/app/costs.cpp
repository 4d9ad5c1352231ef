/*
 * Turns the CPU cost of pipeline steps into per-step and per-frame figures and prints them as a
 * text table. Step costs arrive one at a time through on_step_cost, which adds them up until the
 * next frame's first step closes the current one. Histograms with fixed buckets keep the
 * distributions, so memory does not grow with the length of the run. Every publish_every_ frames a
 * finished, immutable report is stored in latest_.
 */
#include "app/costs.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "support/platform.hpp"

namespace arenavox::app {

namespace {

constexpr double BUCKET_GROWTH = 1.02;
constexpr double SMALLEST_NS = 1000;  // the first bucket holds everything up to 1 µs

// Bucket i above 0 covers the values from 1000 * 1.02^(i-1) ns, exclusive, to 1000 * 1.02^i ns.
// For 2000 ns the logarithms give about 35.003, so it lands in bucket 36. Values beyond the range
// share the last bucket.
std::size_t bucket_of(std::chrono::nanoseconds value, std::size_t buckets) {
  const auto ns = static_cast<double>(value.count());
  if (ns <= SMALLEST_NS) return 0;
  const auto index = static_cast<std::size_t>(std::ceil(std::log(ns / SMALLEST_NS) / std::log(BUCKET_GROWTH)));
  return std::min(index, buckets - 1);
}

// The middle of a bucket (geometrically), as its values' stand-in.
double bucket_value_ns(std::size_t index) {
  if (index == 0) return SMALLEST_NS;
  return SMALLEST_NS * std::pow(BUCKET_GROWTH, static_cast<double>(index) - 0.5);
}

double milliseconds(std::chrono::nanoseconds value) { return std::chrono::duration<double, std::milli>(value).count(); }

// The median and p90 are bucket estimates, while the mean and maximum are exact. An empty
// histogram gives default figures, which also avoids dividing by zero.
CostFigures figures_of(const CostHistogram& histogram) {
  if (histogram.count() == 0) return {};
  return {.frames = histogram.count(),
          .median_ms = milliseconds(histogram.quantile(0.5)),
          .p90_ms = milliseconds(histogram.quantile(0.9)),
          .mean_ms = milliseconds(histogram.total()) / static_cast<double>(histogram.count()),
          .max_ms = milliseconds(histogram.max())};
}

constexpr std::chrono::milliseconds LONG_FRAME{100};

}  // namespace

void CostHistogram::add(std::chrono::nanoseconds value) {
  // A negative duration counts as zero, so it cannot lower the total.
  value = std::max(value, std::chrono::nanoseconds::zero());
  ++buckets_[bucket_of(value, BUCKETS)];
  ++count_;
  total_ += value;
  max_ = std::max(max_, value);
}

std::chrono::nanoseconds CostHistogram::quantile(double q) const {
  if (count_ == 0) return {};
  // The rank of the value asked for, counted from 1.
  const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < BUCKETS; ++i) {
    seen += buckets_[i];
    if (seen >= rank) {
      const auto value = std::chrono::nanoseconds(std::llround(bucket_value_ns(i)));
      // A bucket's middle can exceed everything recorded: a lone 2000 ns value sits in bucket 36,
      // whose middle is about 2020 ns, and the cap brings it back to 2000.
      return std::min(value, max_);
    }
  }
  return max_;
}

std::string CostReport::text() const {
  std::string out = fmt::format("CPU time per processed frame, ms (all threads of the process):\n");
  out += fmt::format("  {:<18} {:>7} {:>8} {:>8} {:>8} {:>8}\n", "step", "frames", "median", "p90", "mean", "max");
  const auto line = [&out](std::string_view name, const CostFigures& f) {
    out += fmt::format("  {:<18} {:>7} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.1f}\n", name, f.frames, f.median_ms, f.p90_ms,
                       f.mean_ms, f.max_ms);
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].frames != 0) line(to_string(static_cast<PipelineStep>(i)), steps[i]);
  }
  line("whole frame", frame);
  out += fmt::format(
      "Frames without a team reading: at most {:.1f} ms, {} over 100 ms; team readings: {}\n"
      "{:.1f} frames per second over {:.1f} s; the process used {:.3f} of a core; peak resident memory {:.0f} MB\n",
      max_ms_without_team, over_100_ms_without_team, team_readings, frames_per_second, seconds, process_cores,
      static_cast<double>(peak_resident_bytes) / (1024.0 * 1024.0));
  return out;
}

// At least 1, because end_frame takes the frame count modulo this value.
CostRecorder::CostRecorder(std::size_t publish_every) : publish_every_(std::max<std::size_t>(1, publish_every)) {}

void CostRecorder::on_step_cost(PipelineStep step, const StepCost& cost) {
  if (!started_) {
    started_ = true;
    // A step's cost arrives after the step has run, so both clocks are set back by it to include
    // the first step.
    start_wall_ =
        std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(cost.wall);
    start_cpu_ = support::platform::process_cpu_time() - cost.cpu;
  }
  // FETCH opens a frame; SCREENSHOTS does so only when no FETCH came just before it. FETCH,
  // SCREENSHOTS is thus one frame, while a SCREENSHOTS after any other step starts a new one.
  const bool begins_frame =
      step == PipelineStep::FETCH || (step == PipelineStep::SCREENSHOTS && last_step_ != PipelineStep::FETCH);
  if (begins_frame && in_frame_) end_frame();
  in_frame_ = true;
  frame_cpu_ += cost.cpu;
  last_step_ = step;
  steps_[static_cast<std::size_t>(step)].add(cost.cpu);
}

void CostRecorder::on_opponent_team(const std::vector<services::RecognizedPlace>& /*places*/) {
  // Holds for the frame in progress until end_frame clears it, and keeps that frame out of the
  // figures without a team reading.
  frame_reads_team_ = true;
}

void CostRecorder::FrameTotals::add(std::chrono::nanoseconds cpu, bool reads_team) {
  frames.add(cpu);
  if (reads_team) {
    ++team_readings;
  } else {
    max_without_team = std::max(max_without_team, cpu);
    // A frame of exactly 100 ms is not counted.
    if (cpu > LONG_FRAME) ++over_100_ms_without_team;
  }
}

void CostRecorder::end_frame() {
  totals_.add(frame_cpu_, frame_reads_team_);
  in_frame_ = false;
  frame_reads_team_ = false;
  frame_cpu_ = {};
  // Comes after the resets: with in_frame_ still set, report() would count this frame twice.
  if (totals_.frames.count() % publish_every_ == 0) latest_.store(std::make_shared<const CostReport>(report()));
}

CostReport CostRecorder::report() const {
  CostReport report;
  for (std::size_t i = 0; i < steps_.size(); ++i) report.steps[i] = figures_of(steps_[i]);
  // The frame in progress counts as it stands.
  FrameTotals totals = totals_;
  // Added to the copy only, so asking for a report midway leaves the running totals unchanged.
  if (in_frame_) totals.add(frame_cpu_, frame_reads_team_);
  report.frame = figures_of(totals.frames);
  report.max_ms_without_team = milliseconds(totals.max_without_team);
  report.over_100_ms_without_team = totals.over_100_ms_without_team;
  report.team_readings = totals.team_readings;
  if (totals.frames.count() != 0) {
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_wall_).count();
    const double cpu_seconds =
        std::chrono::duration<double>(support::platform::process_cpu_time() - start_cpu_).count();
    if (report.seconds > 0) {
      report.frames_per_second = static_cast<double>(totals.frames.count()) / report.seconds;
      report.process_cores = cpu_seconds / report.seconds;
    }
  }
  report.peak_resident_bytes = support::platform::peak_resident_bytes();
  return report;
}

}  // namespace arenavox::app
