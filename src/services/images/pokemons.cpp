#include "services/images/pokemons.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <latch>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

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

// --- Prepared references -----------------------------------------------------------------------
//
// The bound. With T' = T - mean T and I_p the window of the icon at position p, the score is
// <T', I_p> / (|T'| |I_p - mean I_p|). Split T' into its means over full b × b blocks (T_b)
// and the rest; the rest is orthogonal to every function that is constant on those blocks, so
//   <T', I_p> <= <T_b, I_p> + |T' - T_b| * |I_p - P_b I_p|,
// where P_b I_p is the projection of the window on block-constant functions and
// |I_p - P_b I_p|^2 = |I_p|^2 - sum of (block sum)^2 / b^2. The first term is a correlation of
// the template's block means with the icon's block sums, b^2 times cheaper than the full one.
// Coarse blocks (4 × 4) bound every position; where that leaves a doubt, finer blocks (2 × 2)
// bound the position again.

constexpr int COARSE = 4;
constexpr int FINE = 2;
// The tile of positions (rows × columns) that the coarse correlation computes together.
constexpr int ROWS = 4;
constexpr int LANES = 8;

// The block means of T' for one block side, row by row, and the norm of what they leave out.
struct BlockMeans {
  int rows = 0;
  int cols = 0;
  std::vector<float> means;
  double total = 0.0;      // the sum of T' over the full blocks
  double rest_norm = 0.0;  // |T' - T_b|
};

// From the grey template itself: the block sums of T' are those of T less mean * side^2.
BlockMeans block_means(const cv::Mat& grey, double mean, double norm, int side) {
  BlockMeans blocks{.rows = grey.rows / side, .cols = grey.cols / side, .means = {}, .total = 0.0, .rest_norm = 0.0};
  std::vector<int> sums(static_cast<std::size_t>(blocks.rows * blocks.cols), 0);
  for (int y = 0; y < blocks.rows * side; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    int* block = sums.data() + static_cast<std::ptrdiff_t>(y / side) * blocks.cols;
    for (int i = 0; i < blocks.cols; ++i, row += side) {
      for (int x = 0; x < side; ++x) block[i] += row[x];
    }
  }
  const double area = side * side;
  double low_energy = 0.0;
  blocks.means.reserve(sums.size());
  for (const int sum : sums) {
    const double deviation = sum - mean * area;
    blocks.means.push_back(static_cast<float>(deviation / area));
    blocks.total += deviation;
    low_energy += deviation * deviation / area;
  }
  blocks.rest_norm = std::sqrt(std::max(0.0, norm * norm - low_energy));
  return blocks;
}

// A reference icon at one ratio: the grey template that matching uses and what the bound
// needs of it.
struct ScaledReference {
  cv::Mat grey;  // empty when the scaled icon is larger than an icon place: its score is 0.0
  double mean = 0.0;  // mean T
  double norm = 0.0;  // |T - mean T|
  BlockMeans coarse;  // the fine blocks are rarely needed and made from `grey` when they are

  bool fits() const { return !grey.empty(); }
  std::size_t bytes() const { return grey.total() + coarse.means.size() * sizeof(float); }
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
  ref.coarse = block_means(grey, ref.mean, ref.norm, COARSE);
  return ref;
}

Reference prepare(const OpponentIcon& icon) {
  Reference ref{.id = icon.first, .readable = !icon.second.empty(), .scaled = {}};
  if (!ref.readable) return ref;
  for (int r = 0; r < RATIO_COUNT; ++r) ref.scaled[r] = prepare_scaled(icon.second, OPPONENT_RESIZE_RATIOS[r]);
  return ref;
}

// --- Icon side of the bound --------------------------------------------------------------------

// What the bound needs of the icon for templates of one size, at every position.
// The window is centred first (J_p = I_p - mean I_p, which leaves <T', I_p> unchanged), so that
// the pixels outside the full blocks count with their deviation only.
struct WindowStats {
  int positions_y = 0;
  int positions_x = 0;
  std::vector<double> mean;         // mean I_p
  std::vector<double> deviation;    // |J_p|
  std::vector<double> coarse_rest;  // |J_p - P_4 J_p|
  std::vector<double> fine_rest;    // |J_p - P_2 J_p|
};

class IconBounds {
 public:
  explicit IconBounds(const cv::Mat& grey) : grey_(grey) {
    cv::integral(grey, sums_, squares_, CV_64F, CV_64F);
    coarse_sums_ = block_sums(COARSE);
    const cv::Mat fine = block_sums(FINE);
    // The fine sums split by the parity of row and column, so that the blocks of a template
    // at one position are contiguous rows of one of them.
    for (int a = 0; a < FINE; ++a) {
      for (int b = 0; b < FINE; ++b) {
        cv::Mat phase((fine.rows - a + 1) / FINE, (fine.cols - b + 1) / FINE, CV_32F);
        for (int y = 0; y < phase.rows; ++y) {
          for (int x = 0; x < phase.cols; ++x) phase.at<float>(y, x) = fine.at<float>(FINE * y + a, FINE * x + b);
        }
        fine_phases_[a * FINE + b] = phase;
      }
    }
  }

  // Not thread-safe: call for every template size before bounds are computed in parallel.
  void prepare(cv::Size size) {
    const auto key = std::pair(size.height, size.width);
    if (!stats_.contains(key)) stats_.emplace(key, make_stats(size));
  }

  // An upper bound of the best TM_CCOEFF_NORMED score of `ref` over all positions. Positions
  // whose coarse bound reaches `floor` are bounded again with fine blocks.
  double bound(const ScaledReference& ref, double floor) const {
    if (ref.norm < 1e-6) return 1.0;  // a flat template: no useful bound
    const WindowStats& stats = stats_.at(std::pair(ref.grey.rows, ref.grey.cols));
    const std::vector<float> coarse = coarse_correlation(ref.coarse, stats);
    const int row_length = padded(stats.positions_x, LANES);
    std::optional<BlockMeans> fine_blocks;
    double best = -1.0;
    for (int py = 0; py < stats.positions_y; ++py) {
      for (int px = 0; px < stats.positions_x; ++px) {
        const std::size_t p = static_cast<std::size_t>(py * stats.positions_x + px);
        const std::size_t c = static_cast<std::size_t>(py * row_length + px);
        const double deviation = stats.deviation[p];
        if (deviation < 1.0) return 1.0;  // a nearly flat window: matchTemplate is ill-conditioned there
        const double scale = 1.0 / (ref.norm * deviation);
        const double mean = stats.mean[p];
        double value =
            (coarse[c] - mean * ref.coarse.total + ref.coarse.rest_norm * stats.coarse_rest[p]) * scale;
        if (value + BOUND_SLACK > floor && value > best) {
          if (!fine_blocks) fine_blocks = block_means(ref.grey, ref.mean, ref.norm, FINE);
          const double fine = (fine_correlation(*fine_blocks, py, px) - mean * fine_blocks->total +
                               fine_blocks->rest_norm * stats.fine_rest[p]) *
                              scale;
          value = std::min(value, fine);
        }
        best = std::max(best, value);
      }
    }
    return std::min(best, 1.0);
  }

 private:
  static double box(const cv::Mat& integral, int y, int x, int h, int w) {
    return integral.at<double>(y + h, x + w) - integral.at<double>(y, x + w) - integral.at<double>(y + h, x) +
           integral.at<double>(y, x);
  }

  static int padded(int count, int multiple) { return (count + multiple - 1) / multiple * multiple; }

  // The sum of the icon over the side × side block at every offset, with zero rows and columns
  // at the end for the reads of padded tiles.
  cv::Mat block_sums(int side) const {
    cv::Mat sums = cv::Mat::zeros(grey_.rows + ROWS, grey_.cols + LANES, CV_32F);
    for (int y = 0; y <= grey_.rows - side; ++y) {
      for (int x = 0; x <= grey_.cols - side; ++x) sums.at<float>(y, x) = static_cast<float>(box(sums_, y, x, side, side));
    }
    return sums;
  }

  // <T_4, I_p> at every position. A tile of ROWS × LANES positions is held in registers while
  // every block adds its term, so that the additions do not wait on each other. The result is
  // padded to whole tiles.
  std::vector<float> coarse_correlation(const BlockMeans& blocks, const WindowStats& stats) const {
    const int row_length = padded(stats.positions_x, LANES);
    std::vector<float> correlation(static_cast<std::size_t>(padded(stats.positions_y, ROWS) * row_length), 0.0F);
    for (int py = 0; py < stats.positions_y; py += ROWS) {
      for (int px = 0; px < stats.positions_x; px += LANES) {
#if CV_SIMD128
        static_assert(ROWS == 4 && LANES == 8, "the tile is spelt out in eight registers");
        cv::v_float32x4 t0 = cv::v_setzero_f32(), t1 = t0, t2 = t0, t3 = t0, t4 = t0, t5 = t0, t6 = t0, t7 = t0;
        for (int j = 0; j < blocks.rows; ++j) {
          const float* weights = blocks.means.data() + static_cast<std::ptrdiff_t>(j) * blocks.cols;
          const float* s0 = coarse_sums_.ptr<float>(py + j * COARSE) + px;
          const float* s1 = coarse_sums_.ptr<float>(py + 1 + j * COARSE) + px;
          const float* s2 = coarse_sums_.ptr<float>(py + 2 + j * COARSE) + px;
          const float* s3 = coarse_sums_.ptr<float>(py + 3 + j * COARSE) + px;
          for (int i = 0; i < blocks.cols; ++i) {
            const cv::v_float32x4 w = cv::v_setall_f32(weights[i]);
            const int x = i * COARSE;
            t0 = cv::v_muladd(w, cv::v_load(s0 + x), t0);
            t1 = cv::v_muladd(w, cv::v_load(s0 + x + 4), t1);
            t2 = cv::v_muladd(w, cv::v_load(s1 + x), t2);
            t3 = cv::v_muladd(w, cv::v_load(s1 + x + 4), t3);
            t4 = cv::v_muladd(w, cv::v_load(s2 + x), t4);
            t5 = cv::v_muladd(w, cv::v_load(s2 + x + 4), t5);
            t6 = cv::v_muladd(w, cv::v_load(s3 + x), t6);
            t7 = cv::v_muladd(w, cv::v_load(s3 + x + 4), t7);
          }
        }
        float* target = correlation.data() + static_cast<std::ptrdiff_t>(py) * row_length + px;
        cv::v_store(target, t0);
        cv::v_store(target + 4, t1);
        cv::v_store(target + row_length, t2);
        cv::v_store(target + row_length + 4, t3);
        cv::v_store(target + 2 * row_length, t4);
        cv::v_store(target + 2 * row_length + 4, t5);
        cv::v_store(target + 3 * row_length, t6);
        cv::v_store(target + 3 * row_length + 4, t7);
#else
        for (int row = 0; row < ROWS; ++row) {
          float* target = correlation.data() + static_cast<std::ptrdiff_t>(py + row) * row_length + px;
          for (int j = 0; j < blocks.rows; ++j) {
            const float* source = coarse_sums_.ptr<float>(py + row + j * COARSE) + px;
            const float* weights = blocks.means.data() + static_cast<std::ptrdiff_t>(j) * blocks.cols;
            for (int i = 0; i < blocks.cols; ++i) {
              for (int lane = 0; lane < LANES; ++lane) target[lane] += weights[i] * source[i * COARSE + lane];
            }
          }
        }
#endif
      }
    }
    return correlation;
  }

  // <T_2, I_p> at one position.
  double fine_correlation(const BlockMeans& blocks, int py, int px) const {
    const cv::Mat& phase = fine_phases_[(py % FINE) * FINE + px % FINE];
    float total = 0.0F;
    for (int j = 0; j < blocks.rows; ++j) {
      const float* __restrict source = phase.ptr<float>(py / FINE + j) + px / FINE;
      const float* __restrict weights = blocks.means.data() + static_cast<std::ptrdiff_t>(j) * blocks.cols;
      int i = 0;
#if CV_SIMD128
      cv::v_float32x4 sum = cv::v_setzero_f32();
      for (; i + 4 <= blocks.cols; i += 4) sum = cv::v_muladd(cv::v_load(weights + i), cv::v_load(source + i), sum);
      total += cv::v_reduce_sum(sum);
#endif
      for (; i < blocks.cols; ++i) total += weights[i] * source[i];
    }
    return total;
  }

  // |J_p - P_b J_p| at every position for templates of `size`:
  // |J_p|^2 - sum over the full blocks B of (S_B - mean * b^2)^2 / b^2, where the sums of S_B
  // and of S_B^2 over the blocks' grid come from prefix sums taken at the block's stride.
  std::vector<double> rest_norms(cv::Size size, int side, const WindowStats& stats) const {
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
    const cv::Mat grid = strided(strided(across, blocks_x, side, false), blocks_y, side, true);
    std::vector<double> rest;
    rest.reserve(stats.deviation.size());
    for (int py = 0; py < stats.positions_y; ++py) {
      for (int px = 0; px < stats.positions_x; ++px) {
        const double mean = stats.mean[rest.size()];
        const double block_total = box(sums_, py, px, blocks_y * side, blocks_x * side);
        const double squares = grid.at<double>(py, px);
        const double low_energy =
            (squares - 2.0 * mean * area * block_total + mean * mean * area * area * blocks_y * blocks_x) / area;
        const double deviation = stats.deviation[rest.size()];
        rest.push_back(std::sqrt(std::max(0.0, deviation * deviation - low_energy)));
      }
    }
    return rest;
  }

  WindowStats make_stats(cv::Size size) const {
    WindowStats stats;
    stats.positions_y = grey_.rows - size.height + 1;
    stats.positions_x = grey_.cols - size.width + 1;
    const double n = static_cast<double>(size.area());
    for (int py = 0; py < stats.positions_y; ++py) {
      for (int px = 0; px < stats.positions_x; ++px) {
        const double sum = box(sums_, py, px, size.height, size.width);
        const double energy = box(squares_, py, px, size.height, size.width);
        stats.mean.push_back(sum / n);
        stats.deviation.push_back(std::sqrt(std::max(0.0, energy - sum * sum / n)));
      }
    }
    stats.coarse_rest = rest_norms(size, COARSE, stats);
    stats.fine_rest = rest_norms(size, FINE, stats);
    return stats;
  }

  cv::Mat grey_;
  cv::Mat sums_;
  cv::Mat squares_;
  cv::Mat coarse_sums_;
  std::array<cv::Mat, FINE * FINE> fine_phases_;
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
        for (const auto& scaled : ref.scaled) {
          if (scaled.fits()) bounds.prepare(scaled.grey.size());
        }
      }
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
      for (std::size_t start = 0; start < refs.size(); start += CHUNK) {
        const std::size_t end = std::min(refs.size(), start + CHUNK);
        for (std::size_t k = start; k < end; ++k) {
          for (const auto& scaled : refs[k].scaled) {
            if (scaled.fits()) bounds.prepare(scaled.grey.size());
          }
        }
        std::vector<std::array<double, RATIO_COUNT>> chunk_bounds(end - start);
        recognizer_.prepared_->parallel_for(end - start, [&](std::size_t i) {
          const Reference& ref = refs[start + i];
          const double threshold = PokemonImageRecognizer::threshold(ref.id);
          for (int r = 0; r < RATIO_COUNT; ++r) {
            chunk_bounds[i][r] = ref.readable && ref.scaled[r].fits() ? bounds.bound(ref.scaled[r], threshold) : 0.0;
          }
        });
        // In scan order: the first reference whose score passes its threshold is the result.
        for (std::size_t k = start; k < end; ++k) {
          const Reference& ref = refs[k];
          if (!ref.readable) fail_unreadable(ref.id);
          Candidate candidate{&ref, chunk_bounds[k - start], {}};
          const double threshold = PokemonImageRecognizer::threshold(ref.id);
          for (const int r : by_descending_bound(candidate.bounds)) {
            if (candidate.bounds[r] + BOUND_SLACK <= threshold) break;
            if (exact(grey, candidate, r) > threshold) return ref.id;
          }
          candidates.push_back(candidate);
        }
      }
    }
    return best_candidate(grey, bounds, candidates);
  }

 private:
  struct Candidate {
    const Reference* ref;
    std::array<double, RATIO_COUNT> bounds;
    std::array<std::optional<double>, RATIO_COUNT> exact;
  };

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
      for (const double ratio : OPPONENT_RESIZE_RATIOS) score = std::max(score, match_template(icon, scale(reference, ratio)));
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
