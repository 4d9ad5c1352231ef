#include "services/images/pokemons.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "services/images/common.hpp"

namespace arenavox::services::images {

namespace {

using repository::images::OpponentIcon;
using Category = PokemonImageRecognizer::Category;

constexpr int OPPONENT_TEAM_TOP = 236;
constexpr int OPPONENT_TEAM_LEFT = 1240;
constexpr int OPPONENT_WIDTH = 102;
constexpr int OPPONENT_HEIGHT = 90;
constexpr int OPPONENT_VERTICAL_MARGIN = 12;
constexpr std::array<double, 3> OPPONENT_RESIZE_RATIOS = {0.86, 0.69, 0.56};
constexpr int BACKGROUND_MIN = 208;
constexpr int BACKGROUND_MAX = 240;
// Rows at the top and bottom of a place that the empty test ignores.
constexpr int EMPTY_TEST_INSET = 3;

constexpr int RATIO_COUNT = static_cast<int>(OPPONENT_RESIZE_RATIOS.size());
// Allowance for the rounding of matchTemplate and of the bound itself; far above either.
constexpr double BOUND_SLACK = 0.005;
// Reference icons whose bounds are computed together before the scan looks at them in order.
constexpr std::size_t CHUNK = 64;

bool is_empty_place(const cv::Mat& place) {
  const cv::Mat inner = place.rowRange(EMPTY_TEST_INSET, place.rows - EMPTY_TEST_INSET);
  cv::Mat in_range;
  cv::inRange(inner, cv::Scalar::all(BACKGROUND_MIN), cv::Scalar::all(BACKGROUND_MAX), in_range);
  return cv::countNonZero(in_range) == static_cast<int>(inner.total());
}

cv::Mat scale(const cv::Mat& image, double ratio) {
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(), ratio, ratio);
  return scaled;
}

[[noreturn]] void fail_unreadable(const std::string& id) {
  throw std::runtime_error("opponent reference icon " + id + " could not be read");
}

// --- The bound -----------------------------------------------------------------------------------
//
// With T' = T - mean T and J_p = I_p - mean I_p the centred window of the icon at position p, the
// score is <T', J_p> / (|T'| |J_p|). Let P project on the functions that are constant on each
// full b × b block of the template and zero elsewhere, and T_b = P T'. The rest T' - T_b is
// orthogonal to every such function, so
//   <T', J_p> = <T_b, P J_p> + <T' - T_b, J_p - P J_p> <= <T_b, J_p> + |T' - T_b| |J_p - P J_p|,
// where <T_b, J_p> is a correlation of the template's block means with the icon's block sums,
// b^2 times cheaper than the full one, and |J_p - P J_p|^2 = |J_p|^2 - sum of (block sum)^2 / b^2.
// The block means are rounded to integer weights W / s, so that this correlation is exact in
// 32-bit integers (and SSE2 multiplies and adds eight 16-bit pairs in one instruction); the
// rounding E = T_b - W / s adds at most |E| |P J_p|.
//
// Levels go from coarse to fine blocks. Every position is bounded at the coarsest level, and again
// at the next one only while its bound could still reach the floor the caller asks about. At the
// early-stop threshold (0.8) 6 × 6 blocks settle all but about one position in a thousand of an
// unrelated icon at every ratio (8 × 8 blocks leave a third to a half of them at 0.56); the finer
// levels settle the rest and the low floors of the best-candidate search.

constexpr std::array<int, 3> BLOCK_SIDES = {6, 4, 2};
constexpr int LEVELS = static_cast<int>(BLOCK_SIDES.size());
// Levels whose weights every prepared reference keeps.
constexpr int HELD_LEVELS = 2;
// The icon's block sums must fit in 16 bits: 255 × side² <= 32767.
static_assert(std::ranges::all_of(BLOCK_SIDES, [](int side) { return 255 * side * side <= 32767; }));
// The tile of positions (rows × columns) that one pass over a template's weights bounds together.
constexpr int ROWS = 4;
constexpr int LANES = 8;
constexpr int TILE = ROWS * LANES;
// matchTemplate correlates in single precision: its error is a small multiple of 2^-24 |T| |I_p|
// (uncentred norms). Where |T'| |J_p| falls below this fraction of |T| |I_p| (a template or a
// window nearly flat for its brightness) that error could exceed BOUND_SLACK, so no bound is given.
constexpr double CONDITIONING = 1e-3;

// T_b for one block side, as integer weights, and the norms the bound adds to their correlation.
struct BlockWeights {
  int side = 0;
  int rows = 0;                      // full blocks down
  int cols = 0;                      // full blocks across
  int pair_cols = 0;                 // (cols + 1) / 2: the weights of two neighbouring blocks go in one word
  std::vector<std::uint32_t> pairs;  // per row of blocks: (w[2k], w[2k + 1]) as two int16, low first
  double scale = 1.0;                // s
  double weight_sum = 0.0;           // the sum of W
  double rounding_norm = 0.0;        // |E|
  double rest_norm = 0.0;            // |T' - T_b|
};

// From the template's integral image: a block mean of T' is that of T less mean T.
BlockWeights block_weights(const cv::Mat& integral, double mean, double norm, int side) {
  BlockWeights weights;
  weights.side = side;
  weights.rows = (integral.rows - 1) / side;
  weights.cols = (integral.cols - 1) / side;
  weights.pair_cols = (weights.cols + 1) / 2;
  const int blocks = weights.rows * weights.cols;
  const double area = side * side;
  std::vector<double> means;
  means.reserve(static_cast<std::size_t>(blocks));
  for (int j = 0; j < weights.rows; ++j) {
    const std::int32_t* top = integral.ptr<std::int32_t>(j * side);
    const std::int32_t* bottom = integral.ptr<std::int32_t>((j + 1) * side);
    for (int i = 0; i < weights.cols; ++i) {
      const int x = i * side;
      means.push_back(bottom[x + side] - bottom[x] - top[x + side] + top[x]);
    }
  }
  double low_energy = 0.0;
  double largest = 0.0;
  for (double& block : means) {
    block = block / area - mean;
    low_energy += block * block * area;
    largest = std::max(largest, std::abs(block));
  }
  weights.rest_norm = std::sqrt(std::max(0.0, norm * norm - low_energy));
  // An icon block sum is at most 255 × area: weights up to `limit` keep every correlation within
  // int32, whatever the template's size.
  const double limit = std::min(32767.0, std::floor(2147483647.0 / (std::max(blocks, 1) * 255.0 * area)));
  weights.scale = largest > 0.0 ? limit / largest : 1.0;
  weights.pairs.assign(static_cast<std::size_t>(weights.rows * weights.pair_cols), 0);
  double rounding = 0.0;
  for (int j = 0; j < weights.rows; ++j) {
    for (int i = 0; i < weights.cols; ++i) {
      const double exact = means[static_cast<std::size_t>(j * weights.cols + i)];
      // Any rounding will do: what it loses is accounted for in |E|.
      const auto weight = static_cast<std::int32_t>(exact * weights.scale + (exact < 0.0 ? -0.5 : 0.5));
      weights.weight_sum += static_cast<double>(weight);
      const double error = exact - static_cast<double>(weight) / weights.scale;
      rounding += error * error * area;
      const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(weight)));
      weights.pairs[static_cast<std::size_t>(j * weights.pair_cols + i / 2)] |= i % 2 == 0 ? half : half << 16;
    }
  }
  weights.rounding_norm = std::sqrt(rounding);
  return weights;
}

// A reference icon at one ratio: the grey template that matching uses and what the bound needs
// of it.
struct ScaledReference {
  cv::Mat grey;            // empty when the scaled icon is larger than an icon place: its score is 0.0
  double mean = 0.0;       // mean T
  double norm = 0.0;       // |T - mean T|
  double magnitude = 0.0;  // |T|
  // The weights of the levels that the early-stop search needs; the finest is made from `grey`
  // where it is needed.
  std::array<BlockWeights, HELD_LEVELS> levels;

  bool fits() const { return !grey.empty(); }
  std::size_t bytes() const {
    std::size_t bytes = grey.total();
    for (const auto& level : levels) bytes += level.pairs.size() * sizeof(std::uint32_t);
    return bytes;
  }
};

struct Reference {
  std::string id;
  bool readable = false;
  std::array<ScaledReference, RATIO_COUNT> scaled;
};

ScaledReference prepare_scaled(const cv::Mat& icon, double ratio) {
  ScaledReference ref;
  cv::Mat grey = to_match_grey(scale(icon, ratio));
  if (grey.rows > OPPONENT_HEIGHT || grey.cols > OPPONENT_WIDTH) return ref;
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
  cv::Mat integral;
  cv::integral(grey, integral, CV_32S);
  for (int level = 0; level < HELD_LEVELS; ++level) {
    ref.levels[level] = block_weights(integral, ref.mean, ref.norm, BLOCK_SIDES[level]);
  }
  return ref;
}

Reference prepare(const OpponentIcon& icon) {
  Reference ref{.id = icon.first, .readable = !icon.second.empty(), .scaled = {}};
  if (!ref.readable) return ref;
  for (int r = 0; r < RATIO_COUNT; ++r) ref.scaled[r] = prepare_scaled(icon.second, OPPONENT_RESIZE_RATIOS[r]);
  return ref;
}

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
std::array<std::int32_t, TILE> tile_correlation_baseline(const BlockWeights& weights, const cv::Mat& pairs, int py,
                                                         int px) {
  std::array<std::int32_t, TILE> sums{};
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
__attribute__((target("avx2"))) std::array<std::int32_t, TILE> tile_correlation_avx2(const BlockWeights& weights,
                                                                                     const cv::Mat& pairs, int py,
                                                                                     int px) {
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
  std::array<std::int32_t, TILE> sums;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data()), t0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data() + 8), t1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data() + 16), t2);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.data() + 24), t3);
  return sums;
}
#endif

std::array<std::int32_t, TILE> tile_correlation(const BlockWeights& weights, const cv::Mat& pairs, int py, int px) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return tile_correlation_avx2(weights, pairs, py, px);
#endif
  return tile_correlation_baseline(weights, pairs, py, px);
}

// What the bound needs of the icon for templates of one size, at every position.
struct WindowStats {
  struct Level {
    std::vector<double> projected;  // |P J_p|
    std::vector<double> rest;       // |J_p - P J_p|
  };
  // Positions, and the length of a row of the per-position values, which are padded to whole
  // tiles (with zeros) so that a tile's row is contiguous.
  int positions_y = 0;
  int positions_x = 0;
  int row_length = 0;
  std::vector<double> mean;               // mean I_p
  std::vector<double> inverse_deviation;  // 1 / |J_p|
  double conditioning = 0.0;              // the least |J_p| / |I_p| over all positions
  std::array<Level, LEVELS> levels;
};

class IconBounds {
 public:
  explicit IconBounds(const cv::Mat& grey) : grey_(grey) {
    cv::integral(grey, sums_, squares_, CV_64F, CV_64F);
    for (int level = 0; level < LEVELS; ++level) block_pairs_[level] = block_pairs(BLOCK_SIDES[level]);
  }

  // Not thread-safe: call for every template size before bounds are computed in parallel.
  void prepare(cv::Size size) {
    const auto key = std::pair(size.height, size.width);
    if (!stats_.contains(key)) stats_.emplace(key, make_stats(size));
  }

  // An upper bound of the best TM_CCOEFF_NORMED score of `ref` over all positions, as tight as
  // the finest level wherever it could reach `floor`.
  double bound(const ScaledReference& ref, double floor) const {
    if (ref.norm < 1e-6) return 1.0;  // a flat template: no useful bound
    const WindowStats& stats = stats_.at(std::pair(ref.grey.rows, ref.grey.cols));
    if (ref.norm * stats.conditioning < CONDITIONING * ref.magnitude) return 1.0;
    std::optional<BlockWeights> finest;
    double best = -1.0;
    for (int py = 0; py < stats.positions_y; py += ROWS) {
      const int rows = std::min(ROWS, stats.positions_y - py);
      for (int px = 0; px < stats.positions_x; px += LANES) {
        const int lanes = std::min(LANES, stats.positions_x - px);
        std::array<double, TILE> values;
        values.fill(std::numeric_limits<double>::infinity());
        double tile_best = 0.0;
        for (int level = 0; level < LEVELS; ++level) {
          if (level >= HELD_LEVELS && !finest) {
            cv::Mat integral;
            cv::integral(ref.grey, integral, CV_32S);
            finest = block_weights(integral, ref.mean, ref.norm, BLOCK_SIDES[level]);
          }
          const BlockWeights& weights = level < HELD_LEVELS ? ref.levels[level] : *finest;
          refine(values, tile_correlation(weights, block_pairs_[level], py, px), weights, stats, level, py, px,
                 1.0 / ref.norm);
          tile_best = -std::numeric_limits<double>::infinity();
          for (int row = 0; row < rows; ++row) {
            for (int lane = 0; lane < lanes; ++lane) tile_best = std::max(tile_best, values[row * LANES + lane]);
          }
          // A finer level only matters where a position could still reach the floor and raise the best.
          if (tile_best <= std::max(floor - BOUND_SLACK, best)) break;
        }
        best = std::max(best, tile_best);
      }
    }
    return std::min(best, 1.0);
  }

 private:
  static double box(const cv::Mat& integral, int y, int x, int h, int w) {
    return integral.at<double>(y + h, x + w) - integral.at<double>(y, x + w) - integral.at<double>(y + h, x) +
           integral.at<double>(y, x);
  }

  // Lowers the bounds of a tile's positions to what one level gives.
  static void refine(std::array<double, TILE>& values, const std::array<std::int32_t, TILE>& correlation,
                     const BlockWeights& weights, const WindowStats& stats, int level, int py, int px,
                     double inverse_norm) {
    const WindowStats::Level& level_stats = stats.levels[level];
    // (C / s - mean I_p × area × sum W / s + |E| |P J_p| + |T' - T_b| |J_p - P J_p|) / (|T'| |J_p|),
    // where C / s - ... = <W / s, J_p>.
    const double correlation_factor = inverse_norm / weights.scale;
    const double mean_factor = -weights.side * weights.side * weights.weight_sum * correlation_factor;
    const double projected_factor = weights.rounding_norm * inverse_norm;
    const double rest_factor = weights.rest_norm * inverse_norm;
    for (int row = 0; row < ROWS; ++row) {
      const std::size_t p = static_cast<std::size_t>((py + row) * stats.row_length + px);
      const double* mean = stats.mean.data() + p;
      const double* projected = level_stats.projected.data() + p;
      const double* rest = level_stats.rest.data() + p;
      const double* inverse_deviation = stats.inverse_deviation.data() + p;
      const std::int32_t* sums = correlation.data() + row * LANES;
      double* target = values.data() + row * LANES;
      for (int lane = 0; lane < LANES; ++lane) {
        const double value = (sums[lane] * correlation_factor + mean[lane] * mean_factor +
                              projected[lane] * projected_factor + rest[lane] * rest_factor) *
                             inverse_deviation[lane];
        target[lane] = std::min(target[lane], value);
      }
    }
  }

  // The icon's sums over side × side blocks at every offset, paired with the sum one block to the
  // right; zero past the last block for the reads of padded tiles and of a padding weight.
  cv::Mat block_pairs(int side) const {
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
  WindowStats::Level level_stats(cv::Size size, int side, const std::vector<double>& deviation,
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

  WindowStats make_stats(cv::Size size) const {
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

  cv::Mat grey_;
  cv::Mat sums_;
  cv::Mat squares_;
  std::array<cv::Mat, LEVELS> block_pairs_;
  std::map<std::pair<int, int>, WindowStats> stats_;
};

}  // namespace

// --- The recognizer's shared state -------------------------------------------------------------

struct PokemonImageRecognizer::Prepared {
  Prepared(const repository::images::PokemonImageLoader& loader, unsigned threads)
      : threads(threads == 0 ? std::max(1U, std::thread::hardware_concurrency()) : threads),
        pool(this->threads > 1 ? std::make_unique<boost::asio::thread_pool>(this->threads - 1) : nullptr) {
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      if (!repository::images::PokemonImageLoader::is_held(category)) continue;
      held[category] = prepare_all(loader.iterate_opponents(category));
    }
  }

  ~Prepared() {
    if (pool) pool->join();
  }

  // Runs work(i) for i in [0, n) on the pool and the calling thread; rethrows the first error.
  template <typename Work>
  void parallel_for(std::size_t n, const Work& work) {
    const std::size_t helpers = pool ? std::min<std::size_t>(threads - 1, n > 0 ? n - 1 : 0) : 0;
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
    const auto run = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        try {
          work(i);
        } catch (...) {
          const std::lock_guard lock(error_mutex);
          if (!error) error = std::current_exception();
        }
      }
    };
    std::latch done(static_cast<std::ptrdiff_t>(helpers));
    for (std::size_t h = 0; h < helpers; ++h) {
      boost::asio::post(*pool, [&] {
        run();
        done.count_down();
      });
    }
    run();
    done.wait();
    if (error) std::rethrow_exception(error);
  }

  std::vector<Reference> prepare_all(const repository::images::OpponentIcons& icons) {
    std::vector<Reference> refs(icons.size());
    parallel_for(icons.size(), [&](std::size_t i) { refs[i] = prepare(icons[i]); });
    return refs;
  }

  unsigned threads;
  std::unique_ptr<boost::asio::thread_pool> pool;
  std::map<Category, std::vector<Reference>> held;
};

// One recognition of a team (or of one icon): the categories that are not held are read at
// most once, when the search first reaches them.
class PokemonImageRecognizer::Scan {
 public:
  explicit Scan(const PokemonImageRecognizer& recognizer) : recognizer_(recognizer) {}

  std::optional<std::pair<ImageId, double>> closest_other(const cv::Mat& icon, std::string_view excluded,
                                                          double floor) {
    const cv::Mat grey = to_match_grey(icon);
    IconBounds bounds(grey);
    std::vector<Candidate> candidates;
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      const std::vector<Reference>& refs = references(category);
      for (const auto& ref : refs) {
        if (!ref.readable) fail_unreadable(ref.id);
      }
      prepare_sizes(bounds, refs);
      const std::size_t first = candidates.size();
      candidates.resize(first + refs.size());
      recognizer_.prepared_->parallel_for(refs.size(), [&](std::size_t i) {
        Candidate& candidate = candidates[first + i];
        candidate.ref = &refs[i];
        for (int r = 0; r < RATIO_COUNT; ++r) {
          candidate.bounds[r] = refs[i].scaled[r].fits() ? bounds.bound(refs[i].scaled[r], floor) : 0.0;
        }
      });
    }
    std::erase_if(candidates, [&](const Candidate& c) { return c.ref->id == excluded; });
    const auto best = best_scored(grey, bounds, candidates, floor);
    if (!best) return std::nullopt;
    return std::pair(candidates[best->first].ref->id, best->second);
  }

  std::optional<ImageId> recognize(const cv::Mat& icon) {
    const cv::Mat grey = to_match_grey(icon);
    IconBounds bounds(grey);
    std::vector<Candidate> candidates;
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      const std::vector<Reference>& refs = references(category);
      prepare_sizes(bounds, refs);
      for (std::size_t start = 0; start < refs.size(); start += CHUNK) {
        const std::size_t end = std::min(refs.size(), start + CHUNK);
        // Bounds, and matchings where they leave a doubt, on every thread; then the decision in
        // scan order: the first reference whose score passes its threshold is the result.
        std::vector<Candidate> chunk(end - start);
        recognizer_.prepared_->parallel_for(chunk.size(),
                                            [&](std::size_t i) { chunk[i] = assess(grey, bounds, refs[start + i]); });
        for (const Candidate& candidate : chunk) {
          if (!candidate.ref->readable) fail_unreadable(candidate.ref->id);
          if (candidate.passes) return candidate.ref->id;
          candidates.push_back(candidate);
        }
      }
    }
    return best_candidate(grey, bounds, candidates);
  }

 private:
  struct Candidate {
    const Reference* ref = nullptr;
    std::array<double, RATIO_COUNT> bounds{};
    std::array<std::optional<double>, RATIO_COUNT> exact;
    bool passes = false;  // its score is above its threshold
  };

  static void prepare_sizes(IconBounds& bounds, const std::vector<Reference>& refs) {
    for (const auto& ref : refs) {
      for (const auto& scaled : ref.scaled) {
        if (scaled.fits()) bounds.prepare(scaled.grey.size());
      }
    }
  }

  // The bounds of a reference against its threshold, and its exact score at the ratios where
  // they could pass it, best bound first. Matching here rather than in the in-order decision
  // keeps that decision short: a reference that passes is usually the one looked for.
  static Candidate assess(const cv::Mat& grey, const IconBounds& bounds, const Reference& ref) {
    Candidate candidate;
    candidate.ref = &ref;
    if (!ref.readable) return candidate;
    const double threshold = PokemonImageRecognizer::threshold(ref.id);
    for (int r = 0; r < RATIO_COUNT; ++r) {
      candidate.bounds[r] = ref.scaled[r].fits() ? bounds.bound(ref.scaled[r], threshold) : 0.0;
    }
    for (const int r : by_descending_bound(candidate.bounds)) {
      if (candidate.bounds[r] + BOUND_SLACK <= threshold) break;
      if (exact(grey, candidate, r) > threshold) {
        candidate.passes = true;
        break;
      }
    }
    return candidate;
  }

  static std::array<int, RATIO_COUNT> by_descending_bound(const std::array<double, RATIO_COUNT>& bounds) {
    std::array<int, RATIO_COUNT> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return bounds[a] > bounds[b]; });
    return order;
  }

  static double exact(const cv::Mat& grey, Candidate& candidate, int r) {
    if (!candidate.exact[r]) {
      const ScaledReference& scaled = candidate.ref->scaled[r];
      candidate.exact[r] = scaled.fits() ? match_grey_template(grey, scaled.grey) : 0.0;
    }
    return *candidate.exact[r];
  }

  // No reference passed its threshold: the highest score above 0.0, the first in scan order
  // among equals.
  static std::optional<ImageId> best_candidate(const cv::Mat& grey, const IconBounds& bounds,
                                               std::vector<Candidate>& candidates) {
    const auto best = best_scored(grey, bounds, candidates, 0.0);
    if (!best) return std::nullopt;
    return candidates[best->first].ref->id;
  }

  // The index and score of the candidate with the highest score above `floor`, the first in
  // scan order among equals. Only candidates whose bound reaches the best score so far are
  // matched.
  static std::optional<std::pair<std::size_t, double>> best_scored(const cv::Mat& grey, const IconBounds& bounds,
                                                                   std::vector<Candidate>& candidates, double floor) {
    const auto upper = [](const Candidate& c) { return *std::max_element(c.bounds.begin(), c.bounds.end()); };
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return upper(candidates[a]) > upper(candidates[b]); });
    double best_score = floor;
    std::optional<std::size_t> best;
    for (const std::size_t index : order) {
      Candidate& candidate = candidates[index];
      if (upper(candidate) + BOUND_SLACK < best_score) break;
      // The bounds were refined only down to the threshold; refine them down to the best score.
      bool doubt = false;
      for (int r = 0; r < RATIO_COUNT; ++r) {
        const ScaledReference& scaled = candidate.ref->scaled[r];
        if (candidate.exact[r]) {
          doubt = doubt || *candidate.exact[r] >= best_score;
        } else if (scaled.fits()) {
          doubt = doubt || bounds.bound(scaled, best_score) + BOUND_SLACK >= best_score;
        }
      }
      if (!doubt) continue;
      double score = 0.0;
      for (int r = 0; r < RATIO_COUNT; ++r) score = std::max(score, exact(grey, candidate, r));
      if (score > best_score || (best && score == best_score && index < *best)) {
        best_score = score;
        best = index;
      }
    }
    if (!best) return std::nullopt;
    return std::pair(*best, best_score);
  }

  const std::vector<Reference>& references(Category category) {
    if (const auto held = recognizer_.prepared_->held.find(category); held != recognizer_.prepared_->held.end()) {
      return held->second;
    }
    const std::lock_guard lock(mutex_);
    auto& loaded = loaded_[category];
    if (!loaded) loaded = recognizer_.prepared_->prepare_all(recognizer_.loader_.iterate_opponents(category));
    return *loaded;
  }

  const PokemonImageRecognizer& recognizer_;
  std::mutex mutex_;
  std::map<Category, std::optional<std::vector<Reference>>> loaded_;
};

// --- Public operations ---------------------------------------------------------------------------

std::vector<std::optional<ImageId>> map_in_turn(const IconRecognizer& recognize, const std::vector<cv::Mat>& icons) {
  std::vector<std::optional<ImageId>> results;
  results.reserve(icons.size());
  for (const auto& icon : icons) results.push_back(recognize(icon));
  return results;
}

std::vector<cv::Mat> split_opponent_team(const support::Frame& frame) {
  std::vector<cv::Mat> icons;
  for (int i = 0; i < 6; ++i) {
    const cv::Rect place(OPPONENT_TEAM_LEFT, OPPONENT_TEAM_TOP + (OPPONENT_HEIGHT + OPPONENT_VERTICAL_MARGIN) * i,
                         OPPONENT_WIDTH, OPPONENT_HEIGHT);
    const cv::Mat icon = frame(place);
    if (!is_empty_place(icon)) icons.push_back(icon);
  }
  return icons;
}

PokemonImageRecognizer::PokemonImageRecognizer(repository::images::PokemonImageLoader loader, unsigned threads)
    : loader_(std::move(loader)), prepared_(std::make_unique<Prepared>(loader_, threads)) {}

PokemonImageRecognizer::~PokemonImageRecognizer() = default;

std::vector<std::optional<ImageId>> PokemonImageRecognizer::recognize_opponent_team(const support::Frame& frame,
                                                                                    const MapFunc& map_func) const {
  Scan scan(*this);
  return map_func([&scan](const cv::Mat& icon) { return scan.recognize(icon); }, split_opponent_team(frame));
}

std::optional<ImageId> PokemonImageRecognizer::recognize_opponent_pokemon(const cv::Mat& icon) const {
  return Scan(*this).recognize(icon);
}

std::optional<ImageId> PokemonImageRecognizer::recognize_opponent_pokemon_plainly(const cv::Mat& icon) const {
  std::optional<ImageId> best;
  double best_score = 0.0;
  for (const Category category : DIR_NAMES_IN_PRIORITY) {
    for (const auto& [id, reference] : loader_.iterate_opponents(category)) {
      if (reference.empty()) fail_unreadable(id);
      double score = 0.0;
      for (const double ratio : OPPONENT_RESIZE_RATIOS)
        score = std::max(score, match_template(icon, scale(reference, ratio)));
      const double threshold = PokemonImageRecognizer::threshold(id);
      if (score > threshold) return id;
      if (score > best_score) {
        best = id;
        best_score = score;
      }
    }
  }
  return best;
}

std::optional<std::pair<ImageId, double>> PokemonImageRecognizer::closest_other(const cv::Mat& icon,
                                                                                std::string_view excluded,
                                                                                double floor) const {
  return Scan(*this).closest_other(icon, excluded, floor);
}

double PokemonImageRecognizer::score_limit(const cv::Mat& icon, const cv::Mat& reference, double ratio, double floor) {
  const ScaledReference scaled = prepare_scaled(reference, ratio);
  if (!scaled.fits()) return 0.0;
  IconBounds bounds(to_match_grey(icon));
  bounds.prepare(scaled.grey.size());
  return bounds.bound(scaled, floor) + BOUND_SLACK;
}

double PokemonImageRecognizer::threshold(std::string_view id) {
  for (const auto& [special, rate] : MATCH_RATE_SPECIAL) {
    if (special == id) return rate;
  }
  return MATCH_RATE_DEFAULT;
}

std::size_t PokemonImageRecognizer::prepared_bytes() const {
  std::size_t bytes = 0;
  for (const auto& [category, refs] : prepared_->held) {
    for (const auto& ref : refs) {
      bytes += sizeof(Reference) + ref.id.capacity();
      for (const auto& scaled : ref.scaled) bytes += scaled.bytes();
    }
  }
  return bytes;
}

}  // namespace arenavox::services::images
