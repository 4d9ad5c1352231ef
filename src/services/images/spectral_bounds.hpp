#pragma once

#include <array>
#include <memory>
#include <mutex>

#include <opencv2/core.hpp>

#include "services/images/match_bounds.hpp"

struct fftwf_plan_s;  // FFTW's plan, whose header the users of this one do not need

namespace arenavox::services::images {

// An upper bound of a template's best TM_CCOEFF_NORMED score in an icon from the correlation
// <T', I_p> at every position at once, computed by FFT. Its cost does not grow with the
// template's size or positions, where the block correlations of IconBounds cost positions ×
// blocks at every level they refine: for a team that no reference passes, these bounds and
// direct_bound together take some 40 % of the time the block bounds took.
// The search for the best candidate, which has to bound every position of every reference when
// no reference passes, uses it; IconBounds remains the cheaper bound against a threshold, which
// settles most positions at its coarsest level.
//
// The correlation is computed in single precision. Where A, B are the transforms of the centred
// icon a and of T', the computed correlation differs from the exact one by at most
//   |a| |T'| (e (2 |T'|_1 / |T'| + |a|_1 / |a|) + 3u |T'|_1 / |T'| + u)
// in every position: e bounds the relative 2-norm error of one transform of length N (the
// classic bound for FFTs, log2 N times the error of one butterfly, with a factor of four to
// spare), |B|_max <= |T'|_1 and |A|_max <= |a|_1 bound the errors that the product passes on,
// 3u its own rounding and u that of the inputs. The bound adds it before dividing by |T'| |J_p|:
// a few thousandths of the score, where the rounding itself is some ten thousand times smaller.
// A template or window that IconBounds cannot bound (nearly flat) gets 1.0.
class SpectralBounds {
 public:
  // The largest icon: an icon place.
  static constexpr int ICON_ROWS = 90;
  static constexpr int ICON_COLS = 102;

  // Frees what FFTW allocated (aligned for its vector code).
  struct Free {
    void operator()(float* data) const;
  };
  using Buffer = std::unique_ptr<float, Free>;

  // A centred image, transformed: the icon once per icon, each template once for all icons.
  struct Spectrum {
    Buffer values;                   // complex, (real, imaginary) pairs
    double norm = 0.0;               // |x|
    double sum_of_magnitudes = 0.0;  // |x|_1
  };

  // The transforms' plans, made once for the process: FFTW's planner times candidate algorithms
  // (about 0.2 s), and is not safe to call from several threads.
  static const SpectralBounds& shared();
  ~SpectralBounds();
  SpectralBounds(const SpectralBounds&) = delete;
  SpectralBounds& operator=(const SpectralBounds&) = delete;

  // `grey`: an 8-bit icon of at most ICON_ROWS × ICON_COLS.
  Spectrum icon(const cv::Mat& grey) const;
  // The template's transform into `target`, whose buffer is reused when it has one.
  void transform(const BoundedTemplate& ref, Spectrum& target) const;

  // Plans the transforms for templates with `rows` rows of positions ahead of their first bound,
  // which otherwise plans them.
  void prepare(int rows) const { row_plan(rows); }

  // The most that `ref` can score for the icon over all positions; `stats` are the icon's for
  // the template's size (IconBounds::stats). Safe to call from several threads.
  double bound(const Spectrum& icon, const BoundedTemplate& ref, const Spectrum& transformed,
               const WindowStats& stats) const;

 private:
  SpectralBounds();
  // The inverse transform along the rows for the first `rows` rows only: the positions of a
  // template never reach further down.
  fftwf_plan_s* row_plan(int rows) const;
  void forward(const float* image, float* spectrum) const;

  fftwf_plan_s* forward_plan_ = nullptr;
  fftwf_plan_s* column_plan_ = nullptr;
  mutable std::array<fftwf_plan_s*, ICON_ROWS + 1> row_plans_{};
  mutable std::array<std::once_flag, ICON_ROWS + 1> row_plans_made_;
};

}  // namespace arenavox::services::images
