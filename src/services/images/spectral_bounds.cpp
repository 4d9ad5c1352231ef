#include "services/images/spectral_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <fftw3.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace arenavox::services::images {

namespace {

// The transforms' size: at least an icon place, with no prime factor above 3.
constexpr int ROWS = 96;
constexpr int COLS = 108;
constexpr int HALF_COLS = COLS / 2 + 1;  // the complex columns of a real image's transform
constexpr std::size_t REALS = static_cast<std::size_t>(ROWS) * COLS;
constexpr std::size_t COMPLEX_FLOATS = 2 * static_cast<std::size_t>(ROWS) * HALF_COLS;
static_assert(ROWS >= SpectralBounds::ICON_ROWS && COLS >= SpectralBounds::ICON_COLS,
              "a correlation never wraps around");

constexpr double UNIT_ROUNDOFF = 0x1p-24;  // of a float
// The relative 2-norm error of one transform: log2 N butterflies deep, each within
// u + 4u (sqrt 2 + u) / (1 - 4u) < 7u, four times over.
const double TRANSFORM_ERROR = 4.0 * std::log2(static_cast<double>(REALS)) * 7.0 * UNIT_ROUNDOFF;

// FFTW's planner is not thread-safe, whatever plans it makes.
std::mutex& planner() {
  static std::mutex mutex;
  return mutex;
}

SpectralBounds::Buffer allocate(std::size_t floats) {
  SpectralBounds::Buffer buffer(fftwf_alloc_real(floats));
  if (!buffer) throw std::bad_alloc();
  std::fill_n(buffer.get(), floats, 0.0f);
  return buffer;
}

fftwf_complex* as_complex(float* values) { return reinterpret_cast<fftwf_complex*>(values); }

// What one thread needs for a correlation.
struct Scratch {
  SpectralBounds::Buffer product = allocate(COMPLEX_FLOATS);
  SpectralBounds::Buffer correlation = allocate(REALS);
};

Scratch& scratch() {
  thread_local Scratch buffers;
  return buffers;
}

// `values` (rows × cols of a padded image) less `mean`, with its norms; zero elsewhere.
void centred(const cv::Mat& grey, double mean, float* values, SpectralBounds::Spectrum& target) {
  std::fill_n(values, REALS, 0.0f);
  double squares = 0.0;
  double magnitudes = 0.0;
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    float* padded = values + static_cast<std::ptrdiff_t>(y) * COLS;
    for (int x = 0; x < grey.cols; ++x) {
      const double value = row[x] - mean;
      padded[x] = static_cast<float>(value);
      squares += value * value;
      magnitudes += std::abs(value);
    }
  }
  target.norm = std::sqrt(squares);
  target.sum_of_magnitudes = magnitudes;
}

// A · conj(B), the transform of the correlation of a with b, over `floats` (complex pairs).
void correlate_baseline(const float* a, const float* b, float* product, std::size_t floats) {
  for (std::size_t k = 0; k < floats; k += 2) {
    product[k] = a[k] * b[k] + a[k + 1] * b[k + 1];
    product[k + 1] = a[k + 1] * b[k] - a[k] * b[k + 1];
  }
}

// The highest (c_p / N + error) / |J_p| over the positions, with c_p / N = `scale` × correlation.
double most_baseline(const float* correlation, const WindowStats& stats, double scale, double error) {
  double most = -std::numeric_limits<double>::infinity();
  for (int py = 0; py < stats.positions_y; ++py) {
    const float* c = correlation + static_cast<std::ptrdiff_t>(py) * COLS;
    const double* inverse_deviation =
        stats.inverse_deviation.data() + static_cast<std::ptrdiff_t>(py) * stats.row_length;
    for (int px = 0; px < stats.positions_x; ++px)
      most = std::max(most, (c[px] * scale + error) * inverse_deviation[px]);
  }
  return most;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void correlate_avx2(const float* a, const float* b, float* product,
                                                        std::size_t floats) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (std::size_t k = 0; k < floats; k += 8) {
    const __m256 x = _mm256_loadu_ps(a + k);  // (a_re, a_im) pairs
    const __m256 y = _mm256_loadu_ps(b + k);
    const __m256 swapped = _mm256_permute_ps(x, 0xB1);                  // (a_im, a_re)
    const __m256 negated = _mm256_xor_ps(_mm256_movehdup_ps(y), sign);  // (-b_im, -b_im)
    // even: a_re b_re + a_im b_im; odd: a_im b_re - a_re b_im
    _mm256_storeu_ps(product + k, _mm256_fmaddsub_ps(x, _mm256_moveldup_ps(y), _mm256_mul_ps(swapped, negated)));
  }
}

// The same over whole groups of four positions: those past the last of a row have no inverse
// deviation (0), which adds a bound of 0 at most.
__attribute__((target("avx2,fma"))) double most_avx2(const float* correlation, const WindowStats& stats, double scale,
                                                     double error) {
  const __m256d scales = _mm256_set1_pd(scale);
  const __m256d errors = _mm256_set1_pd(error);
  __m256d most = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  for (int py = 0; py < stats.positions_y; ++py) {
    const float* c = correlation + static_cast<std::ptrdiff_t>(py) * COLS;
    const double* inverse_deviation =
        stats.inverse_deviation.data() + static_cast<std::ptrdiff_t>(py) * stats.row_length;
    for (int px = 0; px < stats.positions_x; px += 4) {
      const __m256d values = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(c + px)), scales, errors);
      most = _mm256_max_pd(most, _mm256_mul_pd(values, _mm256_loadu_pd(inverse_deviation + px)));
    }
  }
  const __m128d half = _mm_max_pd(_mm256_castpd256_pd128(most), _mm256_extractf128_pd(most, 1));
  return std::max(_mm_cvtsd_f64(half), _mm_cvtsd_f64(_mm_unpackhi_pd(half, half)));
}
#endif

bool has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2;
#else
  return false;
#endif
}

void correlate(const float* a, const float* b, float* product) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) return correlate_avx2(a, b, product, COMPLEX_FLOATS);
#endif
  correlate_baseline(a, b, product, COMPLEX_FLOATS);
}

double most(const float* correlation, const WindowStats& stats, double scale, double error) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) return most_avx2(correlation, stats, scale, error);
#endif
  return most_baseline(correlation, stats, scale, error);
}

static_assert(COMPLEX_FLOATS % 8 == 0, "whole vectors of complex values");

}  // namespace

void SpectralBounds::Free::operator()(float* data) const { fftwf_free(data); }

const SpectralBounds& SpectralBounds::shared() {
  static const SpectralBounds bounds;
  return bounds;
}

SpectralBounds::SpectralBounds() {
  const std::lock_guard lock(planner());
  // FFTW_MEASURE writes into the arrays it plans for; the transforms then run on any arrays of
  // the same alignment (all come from fftwf_alloc).
  Buffer image = allocate(REALS);
  Buffer spectrum = allocate(COMPLEX_FLOATS);
  forward_plan_ = fftwf_plan_dft_r2c_2d(ROWS, COLS, image.get(), as_complex(spectrum.get()), FFTW_MEASURE);
  int length = ROWS;
  column_plan_ = fftwf_plan_many_dft(1, &length, HALF_COLS, as_complex(spectrum.get()), nullptr, HALF_COLS, 1,
                                     as_complex(spectrum.get()), nullptr, HALF_COLS, 1, FFTW_BACKWARD, FFTW_MEASURE);
  if (!forward_plan_ || !column_plan_) throw std::runtime_error("FFTW made no plan for the icon correlations");
}

SpectralBounds::~SpectralBounds() {
  const std::lock_guard lock(planner());
  for (fftwf_plan plan : row_plans_) {
    if (plan) fftwf_destroy_plan(plan);
  }
  fftwf_destroy_plan(column_plan_);
  fftwf_destroy_plan(forward_plan_);
}

fftwf_plan_s* SpectralBounds::row_plan(int rows) const {
  if (rows < 1 || rows > ICON_ROWS) throw std::invalid_argument("rows of positions past an icon place");
  std::call_once(row_plans_made_[static_cast<std::size_t>(rows)], [&] {
    const std::lock_guard lock(planner());
    Buffer spectrum = allocate(COMPLEX_FLOATS);
    Buffer image = allocate(REALS);
    int length = COLS;
    row_plans_[static_cast<std::size_t>(rows)] =
        fftwf_plan_many_dft_c2r(1, &length, rows, as_complex(spectrum.get()), nullptr, 1, HALF_COLS, image.get(),
                                nullptr, 1, COLS, FFTW_MEASURE);
  });
  fftwf_plan plan = row_plans_[static_cast<std::size_t>(rows)];
  if (!plan) throw std::runtime_error("FFTW made no plan for the icon correlations");
  return plan;
}

void SpectralBounds::forward(const float* image, float* spectrum) const {
  // FFTW takes a non-const input, which an out-of-place real transform leaves as it was.
  fftwf_execute_dft_r2c(forward_plan_, const_cast<float*>(image), as_complex(spectrum));
}

SpectralBounds::Spectrum SpectralBounds::icon(const cv::Mat& grey) const {
  if (grey.type() != CV_8UC1 || grey.rows > ICON_ROWS || grey.cols > ICON_COLS) {
    throw std::invalid_argument("an icon for the spectral bound is an 8-bit grey image of an icon place at most");
  }
  Spectrum result;
  result.values = allocate(COMPLEX_FLOATS);
  Buffer image = allocate(REALS);
  centred(grey, cv::mean(grey)[0], image.get(), result);
  forward(image.get(), result.values.get());
  return result;
}

void SpectralBounds::transform(const BoundedTemplate& ref, Spectrum& target) const {
  if (!target.values) target.values = allocate(COMPLEX_FLOATS);
  float* image = scratch().correlation.get();
  centred(ref.grey, ref.mean, image, target);
  forward(image, target.values.get());
}

double SpectralBounds::bound(const Spectrum& icon, const BoundedTemplate& ref, const Spectrum& transformed,
                             const WindowStats& stats) const {
  if (!IconBounds::boundable(ref, stats)) return 1.0;
  Scratch& buffers = scratch();
  // A · conj(B): the transform of the correlation of a with T'.
  float* product = buffers.product.get();
  correlate(icon.values.get(), transformed.values.get(), product);
  fftwf_execute_dft(column_plan_, as_complex(product), as_complex(product));
  fftwf_execute_dft_c2r(row_plan(stats.positions_y), as_complex(product), buffers.correlation.get());

  const double template_spread = transformed.sum_of_magnitudes / ref.norm;
  const double icon_spread = icon.norm > 0.0 ? icon.sum_of_magnitudes / icon.norm : 0.0;
  const double relative_error =
      TRANSFORM_ERROR * (2.0 * template_spread + icon_spread) + 3.0 * UNIT_ROUNDOFF * template_spread + UNIT_ROUNDOFF;
  const double error = relative_error * icon.norm * ref.norm;
  // The inverse transforms leave N times the correlation.
  const double scale = 1.0 / static_cast<double>(REALS);
  return std::min(most(buffers.correlation.get(), stats, scale, error) / ref.norm, 1.0);
}

}  // namespace arenavox::services::images
