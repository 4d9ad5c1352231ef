#include "services/images/match_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace arenavox::services::images {

namespace {

// The icon's block sums must fit in 16 bits: 255 × side² <= 32767.
static_assert(std::ranges::all_of(BLOCK_SIDES, [](int side) { return 255 * side * side <= 32767; }));
// The tile of positions (rows × columns) that one pass over a template's weights bounds together.
constexpr int ROWS = 4;
constexpr int LANES = 8;
constexpr int TILE = ROWS * LANES;
// The 16-bit values of the direct correlation that one register holds.
constexpr int DIRECT_VECTOR = 16;
// matchTemplate correlates in single precision: its error is a small multiple of 2^-24 |T| |I_p|
// (uncentred norms). Where |T'| |J_p| falls below this fraction of |T| |I_p| (a template or a
// window nearly flat for its brightness) that error could exceed BOUND_SLACK, so no bound is given.
constexpr double CONDITIONING = 1e-3;

// The icon's residual norms over side × side blocks are at most 127.5 side; scaled by this they
// stay within 2^11, so that correlations with weights of up to 2^31 / (2^11 blocks) fit in int32.
double residual_scale_of_icon(int side) { return 2040.0 / (127.5 * side); }
constexpr double RESIDUAL_MAX = 2041.0;

// The integer at or above x, with a margin for the rounding of the double that x is.
std::int32_t rounded_up(double x) { return static_cast<std::int32_t>(std::ceil(x * (1.0 + 1e-12) + 1e-9)); }

// Two neighbouring blocks' weights in one word.
PairedWeights paired(int side, int rows, int cols, const std::vector<std::int32_t>& weights) {
  PairedWeights result;
  result.side = side;
  result.rows = rows;
  result.cols = cols;
  result.pair_cols = (cols + 1) / 2;
  result.pairs.assign(static_cast<std::size_t>(rows * result.pair_cols), 0);
  for (int j = 0; j < rows; ++j) {
    const std::int32_t* row = weights.data() + static_cast<std::ptrdiff_t>(j) * cols;
    std::uint32_t* target = result.pairs.data() + static_cast<std::ptrdiff_t>(j) * result.pair_cols;
    for (int i = 0; i < cols; ++i) {
      const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(row[i])));
      target[i / 2] |= i % 2 == 0 ? half : half << 16;
    }
  }
  return result;
}

// One pixel a block: the template itself, whose correlation is exact without rounding; the
// template's mean comes off through the weight sum, and no rest is left.
BlockWeights pixel_weights(const cv::Mat& grey) {
  std::vector<std::int32_t> values(grey.total());
  std::int64_t sum = 0;
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    std::int32_t* target = values.data() + static_cast<std::ptrdiff_t>(y) * grey.cols;
    for (int x = 0; x < grey.cols; ++x) {
      target[x] = row[x];
      sum += row[x];
    }
  }
  BlockWeights weights;
  static_cast<PairedWeights&>(weights) = paired(1, grey.rows, grey.cols, values);
  weights.weight_sum = static_cast<double>(sum);
  return weights;
}

// From the template's integral images (of T and of T^2, the latter only for the blockwise level):
// a block mean of T' is that of T less mean T.
BlockWeights block_weights(const cv::Mat& integral, const cv::Mat& squares, double mean, double norm, int side) {
  BlockWeights weights;
  weights.rows = (integral.rows - 1) / side;
  weights.cols = (integral.cols - 1) / side;
  const int blocks = weights.rows * weights.cols;
  const double area = side * side;
  const double inverse_area = 1.0 / area;
  std::vector<double> means(static_cast<std::size_t>(blocks));
  double low_energy = 0.0;
  double largest = 0.0;
  for (int j = 0; j < weights.rows; ++j) {
    const std::int32_t* top = integral.ptr<std::int32_t>(j * side);
    const std::int32_t* bottom = integral.ptr<std::int32_t>((j + 1) * side);
    double* row_means = means.data() + static_cast<std::ptrdiff_t>(j) * weights.cols;
    for (int i = 0; i < weights.cols; ++i) {
      const int x = i * side;
      const double block = (bottom[x + side] - bottom[x] - top[x + side] + top[x]) * inverse_area - mean;
      row_means[i] = block;
      low_energy += block * block * area;
      largest = std::max(largest, std::abs(block));
    }
  }
  weights.rest_norm = std::sqrt(std::max(0.0, norm * norm - low_energy));
  // An icon block sum is at most 255 × area: weights up to `limit` keep every correlation within
  // int32, whatever the template's size.
  const double limit = std::min(32767.0, std::floor(2147483647.0 / (std::max(blocks, 1) * 255.0 * area)));
  const double scale = largest > 0.0 ? limit / largest : 1.0;
  const double inverse_scale = 1.0 / scale;
  std::vector<std::int32_t> rounded(means.size());
  double rounding = 0.0;
  double weight_sum = 0.0;
  for (std::size_t b = 0; b < means.size(); ++b) {
    const double exact = means[b];
    // Any rounding will do: what it loses is accounted for in |E|.
    const auto weight = static_cast<std::int32_t>(exact * scale + (exact < 0.0 ? -0.5 : 0.5));
    weight_sum += static_cast<double>(weight);
    const double error = exact - static_cast<double>(weight) * inverse_scale;
    rounding += error * error * area;
    rounded[b] = weight;
  }
  static_cast<PairedWeights&>(weights) = paired(side, weights.rows, weights.cols, rounded);
  weights.scale = scale;
  weights.weight_sum = weight_sum;
  weights.rounding_norm = std::sqrt(rounding);
  if (side == BLOCKWISE_SIDE) {
    std::vector<double> residuals(static_cast<std::size_t>(blocks));
    double most = 0.0;
    for (int j = 0; j < weights.rows; ++j) {
      const std::int32_t* top = integral.ptr<std::int32_t>(j * side);
      const std::int32_t* bottom = integral.ptr<std::int32_t>((j + 1) * side);
      const double* square_top = squares.ptr<double>(j * side);
      const double* square_bottom = squares.ptr<double>((j + 1) * side);
      double* row_residuals = residuals.data() + static_cast<std::ptrdiff_t>(j) * weights.cols;
      for (int i = 0; i < weights.cols; ++i) {
        const int x = i * side;
        const double energy = square_bottom[x + side] - square_bottom[x] - square_top[x + side] + square_top[x];
        const double sum = bottom[x + side] - bottom[x] - top[x + side] + top[x];
        row_residuals[i] = std::sqrt(std::max(0.0, energy - sum * sum * inverse_area));
        most = std::max(most, row_residuals[i]);
      }
    }
    // Rounded up, a weight may exceed `residual_limit` by one.
    const double residual_limit =
        std::min(32766.0, std::floor(2147483647.0 / (std::max(blocks, 1) * RESIDUAL_MAX)) - 1.0);
    weights.residual_scale = most > 0.0 ? residual_limit / most : 1.0;
    std::vector<std::int32_t> scaled(residuals.size());
    for (std::size_t b = 0; b < residuals.size(); ++b) scaled[b] = rounded_up(residuals[b] * weights.residual_scale);
    weights.residuals = paired(side, weights.rows, weights.cols, scaled);
    // T' off the full blocks: what the whole template has less what the blocks cover.
    const int covered_y = weights.rows * side, covered_x = weights.cols * side;
    const double strip_energy =
        squares.at<double>(squares.rows - 1, squares.cols - 1) - squares.at<double>(covered_y, covered_x);
    const double strip_sum = integral.at<std::int32_t>(integral.rows - 1, integral.cols - 1) -
                             integral.at<std::int32_t>(covered_y, covered_x);
    const double strip_area = static_cast<double>((integral.rows - 1) * (integral.cols - 1)) - blocks * area;
    weights.strip_norm = std::sqrt(std::max(0.0, strip_energy - 2.0 * mean * strip_sum + strip_area * mean * mean));
  }
  return weights;
}

// A reference icon at one ratio: the grey template that matching uses and what the bound needs

// --- Icon side of the bound --------------------------------------------------------------------

// Where the four rows of a tile start in `pairs`, for block row offset `y`.
inline std::array<const std::int16_t*, 4> tile_rows(const cv::Mat& pairs, int y, int px) {
  return {pairs.ptr<std::int16_t>(y) + 2 * px, pairs.ptr<std::int16_t>(y + 1) + 2 * px,
          pairs.ptr<std::int16_t>(y + 2) + 2 * px, pairs.ptr<std::int16_t>(y + 3) + 2 * px};
}

// The sums Σ_B w_B S_B(p) of a tile of positions from (py, px), exact: S_B(p) is the icon's sum
// over block B of the template placed at p. `pairs` holds (S(y, x), S(y, x + side)) at (y, x), so
// that one multiply-add takes two neighbouring blocks at four positions. The tile's sums stay
// in registers while the template's weights pass once.
TileSums tile_correlation_baseline(const PairedWeights& weights, const cv::Mat& pairs, int py, int px) {
  TileSums sums{};
  const int side = weights.side;
#if CV_SIMD128
  static_assert(ROWS == 4 && LANES == 8, "the tile is spelt out in eight registers");
  cv::v_int32x4 t0 = cv::v_setzero_s32(), t1 = t0, t2 = t0, t3 = t0, t4 = t0, t5 = t0, t6 = t0, t7 = t0;
  for (int j = 0; j < weights.rows; ++j) {
    const std::uint32_t* row_weights = weights.pairs.data() + static_cast<std::ptrdiff_t>(j) * weights.pair_cols;
    const auto [s0, s1, s2, s3] = tile_rows(pairs, py + j * side, px);
    for (int k = 0; k < weights.pair_cols; ++k) {
      const cv::v_int16x8 w = cv::v_reinterpret_as_s16(cv::v_setall_u32(row_weights[k]));
      const int x = 4 * k * side;  // two values per offset, two blocks per word
      t0 += cv::v_dotprod(cv::v_load(s0 + x), w);
      t1 += cv::v_dotprod(cv::v_load(s0 + x + 8), w);
      t2 += cv::v_dotprod(cv::v_load(s1 + x), w);
      t3 += cv::v_dotprod(cv::v_load(s1 + x + 8), w);
      t4 += cv::v_dotprod(cv::v_load(s2 + x), w);
      t5 += cv::v_dotprod(cv::v_load(s2 + x + 8), w);
      t6 += cv::v_dotprod(cv::v_load(s3 + x), w);
      t7 += cv::v_dotprod(cv::v_load(s3 + x + 8), w);
    }
  }
  std::int32_t* target = sums.data();
  for (const cv::v_int32x4& t : {t0, t1, t2, t3, t4, t5, t6, t7}) {
    cv::v_store(target, t);
    target += 4;
  }
#else
  for (int row = 0; row < ROWS; ++row) {
    for (int j = 0; j < weights.rows; ++j) {
      const std::int16_t* source = pairs.ptr<std::int16_t>(py + row + j * side) + 2 * px;
      const std::uint32_t* row_weights = weights.pairs.data() + static_cast<std::ptrdiff_t>(j) * weights.pair_cols;
      for (int k = 0; k < weights.pair_cols; ++k) {
        const auto low = static_cast<std::int16_t>(row_weights[k] & 0xFFFF);
        const auto high = static_cast<std::int16_t>(row_weights[k] >> 16);
        for (int lane = 0; lane < LANES; ++lane) {
          const std::int16_t* pair = source + 4 * k * side + 2 * lane;
          sums[row * LANES + lane] += pair[0] * low + pair[1] * high;
        }
      }
    }
  }
#endif
  return sums;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with AVX2 where the processor has it: a register holds a whole row of the tile, which
// halves the instructions of the loop that dominates a recognition.
__attribute__((target("avx2"))) TileSums tile_correlation_avx2(const PairedWeights& weights, const cv::Mat& pairs,
                                                               int py, int px) {
  static_assert(ROWS == 4 && LANES == 8, "a row of the tile is one register");
  const int side = weights.side;
  __m256i t0 = _mm256_setzero_si256(), t1 = t0, t2 = t0, t3 = t0;
  for (int j = 0; j < weights.rows; ++j) {
    const std::uint32_t* row_weights = weights.pairs.data() + static_cast<std::ptrdiff_t>(j) * weights.pair_cols;
    const auto [s0, s1, s2, s3] = tile_rows(pairs, py + j * side, px);
    for (int k = 0; k < weights.pair_cols; ++k) {
      const __m256i w = _mm256_set1_epi32(static_cast<int>(row_weights[k]));
      const int x = 4 * k * side;
      t0 = _mm256_add_epi32(t0, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + x)), w));
      t1 = _mm256_add_epi32(t1, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + x)), w));
      t2 = _mm256_add_epi32(t2, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + x)), w));
      t3 = _mm256_add_epi32(t3, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s3 + x)), w));
    }
  }
  TileSums sums;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data()), t0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data() + 8), t1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data() + 16), t2);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data() + 24), t3);
  return sums;
}
#endif

TileSums tile_correlation(const PairedWeights& weights, const cv::Mat& pairs, int py, int px) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return tile_correlation_avx2(weights, pairs, py, px);
#endif
  return tile_correlation_baseline(weights, pairs, py, px);
}

static_assert(std::tuple_size_v<TileSums> == TILE);

// The direct correlation: a template's rows as 16-bit values, `length` of them a row in whole
// vectors of DIRECT_VECTOR, zero past its last column, against the icon's widened rows; Σ T(x) I(p + x) for the block
// of 2 × 2 positions from p, (p, p + (0, 1), p + (1, 0), p + (1, 1)), where one load of the template serves the four.
// The sums stay within int32: 255² times the pixels of an icon place.
using BlockOfSums = std::array<std::int32_t, 4>;

BlockOfSums direct_block_baseline(const std::int16_t* templ, int rows, int length, const std::int16_t* icon,
                                  std::ptrdiff_t icon_stride) {
  BlockOfSums sums{};
  for (int y = 0; y < rows; ++y) {
    const std::int16_t* t = templ + static_cast<std::ptrdiff_t>(y) * length;
    const std::int16_t* top = icon + y * icon_stride;
    const std::int16_t* bottom = top + icon_stride;
    for (int x = 0; x < length; ++x) {
      sums[0] += t[x] * top[x];
      sums[1] += t[x] * top[x + 1];
      sums[2] += t[x] * bottom[x];
      sums[3] += t[x] * bottom[x + 1];
    }
  }
  return sums;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::int32_t sum_of_lanes(__m256i v) {
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return _mm_cvtsi128_si32(half);
}

__attribute__((target("avx2"))) BlockOfSums direct_block_avx2(const std::int16_t* templ, int rows, int length,
                                                              const std::int16_t* icon, std::ptrdiff_t icon_stride) {
  static_assert(DIRECT_VECTOR == 16, "one register of 16-bit values");
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (int y = 0; y < rows; ++y) {
    const std::int16_t* t = templ + static_cast<std::ptrdiff_t>(y) * length;
    const std::int16_t* top = icon + y * icon_stride;
    const std::int16_t* bottom = top + icon_stride;
    for (int x = 0; x < length; x += DIRECT_VECTOR) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x + 1));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + x));
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + x + 1));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(a, w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(b, w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(c, w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(d, w));
    }
  }
  return {sum_of_lanes(s0), sum_of_lanes(s1), sum_of_lanes(s2), sum_of_lanes(s3)};
}
#endif

BlockOfSums direct_block(const std::int16_t* templ, int rows, int length, const std::int16_t* icon,
                         std::ptrdiff_t icon_stride) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return direct_block_avx2(templ, rows, length, icon, icon_stride);
#endif
  return direct_block_baseline(templ, rows, length, icon, icon_stride);
}

double box(const cv::Mat& integral, int y, int x, int h, int w) {
  return integral.at<double>(y + h, x + w) - integral.at<double>(y, x + w) - integral.at<double>(y + h, x) +
         integral.at<double>(y, x);
}

// Lowers the bounds of a tile's positions to what one level gives: with the rest bounded as a
// whole,
//   (C / s - mean I_p × area × sum W / s + |E| |P J_p| + |T' - T_b| |J_p - P J_p|) / (|T'| |J_p|),
// where C / s - ... = <W / s, J_p>; or, with the blockwise correlation `blockwise`, its last term
// replaced by the rest block by block and the strip the blocks leave over.
[[gnu::always_inline]] inline void refine(std::array<double, TILE>& values, const TileSums& correlation,
                                          const BlockWeights& weights, const WindowStats& stats, int level, int py,
                                          int px, double inverse_norm, const TileSums* blockwise = nullptr) {
  const WindowStats::Level& level_stats = stats.levels[level];
  const double correlation_factor = inverse_norm / weights.scale;
  const double mean_factor = -weights.side * weights.side * weights.weight_sum * correlation_factor;
  const double projected_factor = weights.rounding_norm * inverse_norm;
  const double rest_factor = blockwise ? inverse_norm / (weights.residual_scale * residual_scale_of_icon(weights.side))
                                       : weights.rest_norm * inverse_norm;
  const double strip_factor = weights.strip_norm * inverse_norm;
  // The rows of a tile for either form of the rest: the choice is made once, outside the loop.
  const auto rows_with = [&](auto blockwise_form) {
    for (int row = 0; row < ROWS; ++row) {
      const std::size_t p = static_cast<std::size_t>((py + row) * stats.row_length + px);
      const double* mean = stats.mean.data() + p;
      const double* projected = level_stats.projected.data() + p;
      const double* inverse_deviation = stats.inverse_deviation.data() + p;
      const std::int32_t* sums = correlation.data() + row * LANES;
      double* target = values.data() + row * LANES;
      if constexpr (decltype(blockwise_form)::value) {
        const double* strip = level_stats.strip.data() + p;
        const std::int32_t* rest = blockwise->data() + row * LANES;
        for (int lane = 0; lane < LANES; ++lane) {
          const double value =
              (sums[lane] * correlation_factor + mean[lane] * mean_factor + projected[lane] * projected_factor +
               rest[lane] * rest_factor + strip[lane] * strip_factor) *
              inverse_deviation[lane];
          target[lane] = std::min(target[lane], value);
        }
      } else {
        const double* rest = level_stats.rest.data() + p;
        for (int lane = 0; lane < LANES; ++lane) {
          const double value = (sums[lane] * correlation_factor + mean[lane] * mean_factor +
                                projected[lane] * projected_factor + rest[lane] * rest_factor) *
                               inverse_deviation[lane];
          target[lane] = std::min(target[lane], value);
        }
      }
    }
  };
  if (blockwise) {
    rows_with(std::true_type{});
  } else {
    rows_with(std::false_type{});
  }
}

// The highest value of a tile's first `rows` rows and `lanes` lanes; whole rows pairwise, which
// keeps the chain of comparisons short.
double best_in_tile(const std::array<double, TILE>& values, int rows, int lanes) {
  double most = -std::numeric_limits<double>::infinity();
  for (int row = 0; row < rows; ++row) {
    const double* v = values.data() + row * LANES;
    if (lanes == LANES) {
      static_assert(LANES == 8);
      const double a = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
      const double b = std::max(std::max(v[4], v[5]), std::max(v[6], v[7]));
      most = std::max(most, std::max(a, b));
    } else {
      for (int lane = 0; lane < lanes; ++lane) most = std::max(most, v[lane]);
    }
  }
  return most;
}

}  // namespace

std::size_t BoundedTemplate::bytes() const {
  std::size_t bytes = grey.total();
  for (const auto& level : levels) bytes += (level.pairs.size() + level.residuals.pairs.size()) * sizeof(std::uint32_t);
  return bytes;
}

namespace {

// Makes `ref` hold the weights of its first `held_levels` levels.
void hold_levels(BoundedTemplate& ref, int held_levels) {
  // The integral of squares only for the blockwise level.
  const bool blockwise = held_levels > BLOCKWISE_LEVEL;
  cv::Mat integral;
  cv::Mat integral_of_squares;
  if (blockwise) {
    cv::integral(ref.grey, integral, integral_of_squares, CV_32S, CV_64F);
  } else {
    cv::integral(ref.grey, integral, CV_32S);
  }
  for (int level = ref.held_levels; level < held_levels; ++level) {
    ref.levels[level] = block_weights(integral, integral_of_squares, ref.mean, ref.norm, BLOCK_SIDES[level]);
  }
  ref.held_levels = held_levels;
}

}  // namespace

BoundedTemplate bounded_template(const cv::Mat& grey, int held_levels) {
  BoundedTemplate ref;
  ref.grey = grey;
  std::int64_t sum = 0;
  std::int64_t squares = 0;
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) {
      sum += row[x];
      squares += row[x] * row[x];
    }
  }
  const double n = static_cast<double>(grey.total());
  ref.mean = static_cast<double>(sum) / n;
  ref.norm = std::sqrt(std::max(0.0, static_cast<double>(squares) - static_cast<double>(sum) * ref.mean));
  ref.magnitude = std::sqrt(static_cast<double>(squares));
  hold_levels(ref, std::clamp(held_levels, 0, MOST_HELD_LEVELS));
  return ref;
}

IconBounds::IconBounds(const cv::Mat& grey) : grey_(grey) {
  // Room for a block of 2 × 2 positions and a whole last vector of a template's row.
  widened_ = cv::Mat::zeros(grey.rows + 1, grey.cols + 1 + DIRECT_VECTOR, CV_16S);
  grey.convertTo(widened_(cv::Rect(0, 0, grey.cols, grey.rows)), CV_16S);
  cv::integral(grey, sums_, squares_, CV_64F, CV_64F);
  for (int level = 0; level < LEVELS; ++level) block_pairs_[level] = block_pairs(BLOCK_SIDES[level]);
}

void IconBounds::prepare(cv::Size size) {
  const auto key = std::pair(size.height, size.width);
  if (stats_.contains(key)) return;
  WindowStats& stats = stats_.emplace(key, make_stats(size)).first->second;
  if (!residuals_[BLOCKWISE_LEVEL].empty()) add_strips(size, stats);
}

double IconBounds::bound(const BoundedTemplate& ref, double floor, FinerWeights* finer) const {
  return bound_until(ref, floor, finer, false);
}

bool IconBounds::may_reach(const BoundedTemplate& ref, double floor, FinerWeights* finer) const {
  return bound_until(ref, floor, finer, true) + BOUND_SLACK >= floor;
}

namespace {

// The weights of a level: held by the template, or made from it on first use and kept in
// `finer`.
inline const BlockWeights& weights_of(const BoundedTemplate& ref, FinerWeights& finer, int level) {
  if (level < ref.held_levels) [[likely]]
    return ref.levels[level];
  auto& weights = finer.levels[level];
  if (weights) return *weights;
  if (BLOCK_SIDES[level] == 1) {
    weights = pixel_weights(ref.grey);
  } else {
    cv::Mat integral;
    cv::Mat integral_of_squares;
    cv::integral(ref.grey, integral, integral_of_squares, CV_32S, CV_64F);
    weights = block_weights(integral, integral_of_squares, ref.mean, ref.norm, BLOCK_SIDES[level]);
  }
  return *weights;
}

int first_level(double floor) { return floor < COARSE_FLOOR ? FIRST_LOW_LEVEL : 0; }

}  // namespace

bool IconBounds::boundable(const BoundedTemplate& ref, const WindowStats& stats) {
  if (ref.norm < 1e-6) return false;  // a flat template: no useful bound
  return ref.norm * stats.conditioning >= CONDITIONING * ref.magnitude;
}

// With `stops`, the first position left in doubt at the finest level ends the search: its bound
// is then the answer to whether the floor may be reached, though not the best bound.
double IconBounds::bound_until(const BoundedTemplate& ref, double floor, FinerWeights* kept, bool stops) const {
  const WindowStats& stats = this->stats(ref.grey.size());
  if (!boundable(ref, stats)) return 1.0;
  FinerWeights local;
  FinerWeights& finer = kept ? *kept : local;
  const int first = first_level(floor);
  double best = -1.0;
  for (int py = 0; py < stats.positions_y; py += ROWS) {
    const int rows = std::min(ROWS, stats.positions_y - py);
    for (int px = 0; px < stats.positions_x; px += LANES) {
      const int lanes = std::min(LANES, stats.positions_x - px);
      std::array<double, TILE> values;
      values.fill(std::numeric_limits<double>::infinity());
      double tile_best = 0.0;
      // A finer level only matters where a position could still reach the floor and raise the best.
      const double settled = std::max(floor - BOUND_SLACK, best);
      for (int level = first; level < LEVELS; ++level) {
        const BlockWeights& weights = weights_of(ref, finer, level);
        const auto correlation = tile_correlation(weights, block_pairs_[level], py, px);
        refine(values, correlation, weights, stats, level, py, px, 1.0 / ref.norm);
        tile_best = best_in_tile(values, rows, lanes);
        if (tile_best <= settled) break;
        if (weights.residuals.pairs.empty() || residuals_[level].empty()) continue;
        const auto rest = tile_correlation(weights.residuals, residuals_[level], py, px);
        refine(values, correlation, weights, stats, level, py, px, 1.0 / ref.norm, &rest);
        tile_best = best_in_tile(values, rows, lanes);
        if (tile_best <= settled) break;
      }
      if (stops && tile_best > settled) return std::min(tile_best, 1.0);
      best = std::max(best, tile_best);
    }
  }
  return std::min(best, 1.0);
}

void widen(const BoundedTemplate& ref, WidenedTemplate& target) {
  target.length = (ref.grey.cols + DIRECT_VECTOR - 1) / DIRECT_VECTOR * DIRECT_VECTOR;
  target.values.assign(static_cast<std::size_t>(target.length) * ref.grey.rows, 0);
  for (int y = 0; y < ref.grey.rows; ++y) {
    const std::uint8_t* row = ref.grey.ptr<std::uint8_t>(y);
    std::copy(row, row + ref.grey.cols, target.values.begin() + static_cast<std::ptrdiff_t>(y) * target.length);
  }
}

double IconBounds::direct_bound(const BoundedTemplate& ref, const WidenedTemplate& widened) const {
  const WindowStats& stats = this->stats(ref.grey.size());
  if (!boundable(ref, stats)) return 1.0;
  const int length = widened.length;
  const std::ptrdiff_t icon_stride = widened_.step1();
  const double n = static_cast<double>(ref.grey.total());
  double best = -std::numeric_limits<double>::infinity();
  for (int py = 0; py < stats.positions_y; py += 2) {
    for (int px = 0; px < stats.positions_x; px += 2) {
      const BlockOfSums sums =
          direct_block(widened.values.data(), ref.grey.rows, length, widened_.ptr<std::int16_t>(py) + px, icon_stride);
      for (int k = 0; k < 4; ++k) {
        const int y = py + k / 2, x = px + k % 2;
        if (y >= stats.positions_y || x >= stats.positions_x) continue;
        // <T', I_p> = Σ T I_p - mean T × Σ I_p
        const std::size_t p = static_cast<std::size_t>(y * stats.row_length + x);
        const double correlation = sums[static_cast<std::size_t>(k)] - ref.mean * stats.mean[p] * n;
        best = std::max(best, correlation * stats.inverse_deviation[p]);
      }
    }
  }
  return std::min(best / ref.norm, 1.0);
}

// The norm of the icon less its block mean over the side × side block at every offset, scaled
// and rounded up, paired with the one a block to the right as block_pairs pairs the sums.
cv::Mat IconBounds::block_residuals(int side) const {
  cv::Mat residuals = cv::Mat::zeros(grey_.rows + ROWS, grey_.cols + LANES + side, CV_16S);
  const double area = side * side;
  const double scale = residual_scale_of_icon(side);
  for (int y = 0; y <= grey_.rows - side; ++y) {
    for (int x = 0; x <= grey_.cols - side; ++x) {
      const double sum = box(sums_, y, x, side, side);
      const double residual = std::sqrt(std::max(0.0, box(squares_, y, x, side, side) - sum * sum / area));
      residuals.at<std::int16_t>(y, x) = static_cast<std::int16_t>(rounded_up(residual * scale));
    }
  }
  cv::Mat pairs(grey_.rows + ROWS, grey_.cols + LANES, CV_16SC2);
  for (int y = 0; y < pairs.rows; ++y) {
    for (int x = 0; x < pairs.cols; ++x) {
      pairs.at<cv::Vec2s>(y, x) = cv::Vec2s(residuals.at<std::int16_t>(y, x), residuals.at<std::int16_t>(y, x + side));
    }
  }
  return pairs;
}

// The icon's sums over side × side blocks at every offset, paired with the sum one block to the
// right; zero past the last block for the reads of padded tiles and of a padding weight.
cv::Mat IconBounds::block_pairs(int side) const {
  cv::Mat sums = cv::Mat::zeros(grey_.rows + ROWS, grey_.cols + LANES + side, CV_16S);
  for (int y = 0; y <= grey_.rows - side; ++y) {
    for (int x = 0; x <= grey_.cols - side; ++x) {
      sums.at<std::int16_t>(y, x) = static_cast<std::int16_t>(box(sums_, y, x, side, side));
    }
  }
  cv::Mat pairs(grey_.rows + ROWS, grey_.cols + LANES, CV_16SC2);
  for (int y = 0; y < pairs.rows; ++y) {
    for (int x = 0; x < pairs.cols; ++x) {
      pairs.at<cv::Vec2s>(y, x) = cv::Vec2s(sums.at<std::int16_t>(y, x), sums.at<std::int16_t>(y, x + side));
    }
  }
  return pairs;
}

// |P_b J_p| and |J_p - P_b J_p| at every position for templates of `size`, from
// |P_b J_p|^2 = sum over the full blocks B of (S_B - mean * b^2)^2 / b^2, where the sums of S_B
// and of S_B^2 over the blocks' grid come from prefix sums taken at the block's stride.
WindowStats::Level IconBounds::level_stats(cv::Size size, int side, const std::vector<double>& deviation,
                                           const WindowStats& stats) const {
  const int blocks_y = size.height / side;
  const int blocks_x = size.width / side;
  const double area = side * side;
  // squares(y, x) = sum of S^2 over (y, x), (y, x + side), ... up to blocks_x blocks; then
  // the same down the rows.
  const int rows = grey_.rows - side + 1;
  const int cols = grey_.cols - side + 1;
  cv::Mat across(rows, cols, CV_64F, cv::Scalar(0));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const double block = box(sums_, y, x, side, side);
      across.at<double>(y, x) = block * block;
    }
  }
  // Sums of `count` values `step` apart along rows (down = false) or columns, from prefix
  // sums taken at that stride.
  const auto strided = [](const cv::Mat& values, int count, int step, bool down) {
    cv::Mat prefix = values.clone();
    cv::Mat result(values.size(), CV_64F, cv::Scalar(0));
    const int length = down ? values.rows : values.cols;
    const int lines = down ? values.cols : values.rows;
    const auto at = [down](cv::Mat& m, int line, int k) -> double& {
      return down ? m.at<double>(k, line) : m.at<double>(line, k);
    };
    for (int line = 0; line < lines; ++line) {
      for (int k = step; k < length; ++k) at(prefix, line, k) += at(prefix, line, k - step);
      for (int k = 0; k + (count - 1) * step < length; ++k) {
        const int last = k + (count - 1) * step;
        at(result, line, k) = at(prefix, line, last) - (k >= step ? at(prefix, line, k - step) : 0.0);
      }
    }
    return result;
  };
  const cv::Mat grid = blocks_y > 0 && blocks_x > 0
                           ? strided(strided(across, blocks_x, side, false), blocks_y, side, true)
                           : cv::Mat(across.size(), CV_64F, cv::Scalar(0));
  WindowStats::Level level;
  level.projected.assign(stats.mean.size(), 0.0);
  level.rest.assign(stats.mean.size(), 0.0);
  for (int py = 0; py < stats.positions_y; ++py) {
    for (int px = 0; px < stats.positions_x; ++px) {
      const std::size_t p = static_cast<std::size_t>(py * stats.row_length + px);
      const double mean = stats.mean[p];
      const double block_total = box(sums_, py, px, blocks_y * side, blocks_x * side);
      const double squares = grid.at<double>(py, px);
      const double low_energy = std::max(
          0.0, (squares - 2.0 * mean * area * block_total + mean * mean * area * area * blocks_y * blocks_x) / area);
      level.projected[p] = std::sqrt(low_energy);
      level.rest[p] = std::sqrt(std::max(0.0, deviation[p] * deviation[p] - low_energy));
    }
  }
  return level;
}

// |J_p| off the full blocks of the blockwise level, at every position for templates of `size`.
void IconBounds::add_strips(cv::Size size, WindowStats& stats) const {
  const int side = BLOCKWISE_SIDE;
  const int covered_y = size.height / side * side;
  const int covered_x = size.width / side * side;
  const double strip_area = static_cast<double>(size.area() - covered_y * covered_x);
  std::vector<double>& strip = stats.levels[BLOCKWISE_LEVEL].strip;
  strip.assign(stats.mean.size(), 0.0);
  for (int py = 0; py < stats.positions_y; ++py) {
    for (int px = 0; px < stats.positions_x; ++px) {
      const std::size_t p = static_cast<std::size_t>(py * stats.row_length + px);
      const double mean = stats.mean[p];
      const double sum = box(sums_, py, px, size.height, size.width) - box(sums_, py, px, covered_y, covered_x);
      const double energy =
          box(squares_, py, px, size.height, size.width) - box(squares_, py, px, covered_y, covered_x);
      strip[p] = std::sqrt(std::max(0.0, energy - 2.0 * mean * sum + strip_area * mean * mean));
    }
  }
}

void IconBounds::prepare_blockwise() {
  if (residuals_[BLOCKWISE_LEVEL].empty()) residuals_[BLOCKWISE_LEVEL] = block_residuals(BLOCKWISE_SIDE);
  for (auto& [key, stats] : stats_) {
    if (stats.levels[BLOCKWISE_LEVEL].strip.empty()) add_strips(cv::Size(key.second, key.first), stats);
  }
}

WindowStats IconBounds::make_stats(cv::Size size) const {
  WindowStats stats;
  stats.positions_y = grey_.rows - size.height + 1;
  stats.positions_x = grey_.cols - size.width + 1;
  stats.row_length = (stats.positions_x + LANES - 1) / LANES * LANES;
  const auto padded_size = static_cast<std::size_t>((stats.positions_y + ROWS - 1) / ROWS * ROWS * stats.row_length);
  const double n = static_cast<double>(size.area());
  std::vector<double> deviation(padded_size, 0.0);
  stats.mean.assign(padded_size, 0.0);
  stats.inverse_deviation.assign(padded_size, 0.0);
  stats.conditioning = std::numeric_limits<double>::infinity();
  for (int py = 0; py < stats.positions_y; ++py) {
    for (int px = 0; px < stats.positions_x; ++px) {
      const std::size_t p = static_cast<std::size_t>(py * stats.row_length + px);
      const double sum = box(sums_, py, px, size.height, size.width);
      const double energy = box(squares_, py, px, size.height, size.width);
      deviation[p] = std::sqrt(std::max(0.0, energy - sum * sum / n));
      stats.mean[p] = sum / n;
      stats.inverse_deviation[p] = 1.0 / deviation[p];
      stats.conditioning = std::min(stats.conditioning, energy > 0.0 ? deviation[p] / std::sqrt(energy) : 0.0);
    }
  }
  for (int level = 0; level < LEVELS; ++level) {
    stats.levels[level] = level_stats(size, BLOCK_SIDES[level], deviation, stats);
  }
  return stats;
}

}  // namespace arenavox::services::images
