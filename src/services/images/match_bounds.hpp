#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// An upper bound of the TM_CCOEFF_NORMED score of a template anywhere in an icon, far cheaper
// than the matching itself, so that a search over many templates matches only where the bound
// leaves a doubt.
namespace arenavox::services::images {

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
// The rest can also be bounded block by block: on a full block B, T' - T_b is T less its block
// mean, r_B(T), and J_p - P J_p is r_B(I_p), which does not depend on the window's mean; off the
// full blocks (the strip of a size that b does not divide) both are T' and J_p themselves. So
//   <T' - T_b, J_p - P J_p> <= sum over B of |r_B(T)| |r_B(I_p)| + |T'_strip| |J_p,strip|,
// a correlation of non-negative values (the template's residual norms with the icon's at every
// offset, both scaled and rounded up to integers, so that it too is exact in int32) that is never
// above the whole-rest term, and far below it for unrelated icons whose detail lies in different
// blocks.
//
// Levels go from coarse to fine blocks. Every position is bounded at the coarsest level, and again
// at the next one only while its bound could still reach the floor the caller asks about. At the
// early-stop threshold (0.8) 6 × 6 blocks settle all but about one position in a thousand of an
// unrelated icon at every ratio (8 × 8 blocks leave a third to a half of them at 0.56); the finer
// levels settle the rest. Floors near 0.2, those of a best-candidate search when no reference
// passes, are another matter: 6 × 6 and 4 × 4 blocks settle next to nothing there (113 of 7.5
// million tiles of positions in the benchmark), so below COARSE_FLOOR a bound starts at 2 × 2
// blocks, where the whole-rest term settles a third of the tiles and the blockwise one, tried
// only where that fails, all but 4 % of the others; but every position of every reference needs
// that 2 × 2 correlation, and the team search takes the bounds of SpectralBounds and
// direct_bound instead. The last level, one pixel a block, takes the template itself as
// weights: the exact correlation.

// Allowance for the rounding of matchTemplate and of the bound itself; far above either.
inline constexpr double BOUND_SLACK = 0.005;

inline constexpr std::array<int, 4> BLOCK_SIDES = {6, 4, 2, 1};
inline constexpr int LEVELS = static_cast<int>(BLOCK_SIDES.size());
// Levels whose weights a prepared template may keep: all but the one-pixel level, which is the
// template itself. The early-stop search against a threshold needs the first two, and reaches the
// 2 × 2 level at the few positions they leave in doubt.
inline constexpr int MOST_HELD_LEVELS = LEVELS - 1;
inline constexpr int THRESHOLD_LEVELS = 2;
// The level whose rest is also bounded block by block (coarser blocks gain little by it: at
// 4 × 4 it settles 1 % of the tiles that reach it, at 3 × 3 23 %, at 2 × 2 96 %).
inline constexpr int BLOCKWISE_LEVEL = 2;
inline constexpr int BLOCKWISE_SIDE = BLOCK_SIDES[BLOCKWISE_LEVEL];
// Below this floor the coarse levels settle next to nothing, and a bound starts at FIRST_LOW_LEVEL.
inline constexpr double COARSE_FLOOR = 0.5;
inline constexpr int FIRST_LOW_LEVEL = BLOCKWISE_LEVEL;

// Integer weights of a grid of blocks, two neighbouring blocks in one word, for a correlation
// with an icon's per-offset block values.
struct PairedWeights {
  int side = 0;
  int rows = 0;                      // full blocks down
  int cols = 0;                      // full blocks across
  int pair_cols = 0;                 // (cols + 1) / 2
  std::vector<std::uint32_t> pairs;  // per row of blocks: (w[2k], w[2k + 1]) as two int16, low first
};

// T_b for one block side, as integer weights, and the norms the bound adds to their correlation.
struct BlockWeights : PairedWeights {
  double scale = 1.0;          // s
  double weight_sum = 0.0;     // the sum of W
  double rounding_norm = 0.0;  // |E|
  double rest_norm = 0.0;      // |T' - T_b|
  // The rest blockwise (no blocks for one-pixel ones, which leave none): per full block the norm
  // of T less its block mean, times `residual_scale` and rounded up; and the norm of T' off the
  // full blocks.
  PairedWeights residuals;
  double residual_scale = 1.0;
  double strip_norm = 0.0;
};

// A grey template (as to_match_grey makes it) and what the bound needs of it.
struct BoundedTemplate {
  cv::Mat grey;            // empty for a template that is never placed: its score is 0.0
  double mean = 0.0;       // mean T
  double norm = 0.0;       // |T - mean T|
  double magnitude = 0.0;  // |T|
  // The weights of the first `held_levels` levels; the finer ones are made from `grey` where they
  // are needed.
  int held_levels = 0;
  std::array<BlockWeights, MOST_HELD_LEVELS> levels;

  bool fits() const { return !grey.empty(); }
  std::size_t bytes() const;
};

// Prepares a non-empty grey template for bounding, with the weights of its first `held_levels`
// levels.
BoundedTemplate bounded_template(const cv::Mat& grey, int held_levels = MOST_HELD_LEVELS);

// The weights of the levels that a BoundedTemplate does not hold, made on first use: for a caller
// that bounds one template against several icons.
struct FinerWeights {
  std::array<std::optional<BlockWeights>, LEVELS> levels;  // those the template holds stay empty
};

// What the bound needs of the icon for templates of one size, at every position.
struct WindowStats {
  struct Level {
    std::vector<double> projected;  // |P J_p|
    std::vector<double> rest;       // |J_p - P J_p|
    std::vector<double> strip;      // |J_p| off the template's full blocks, for the blockwise level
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

// A template's rows as 16-bit values, each padded with zeros to whole vectors, for the direct
// correlation of IconBounds::direct_bound; made once for the icons it is bounded for.
struct WidenedTemplate {
  std::vector<std::int16_t> values;
  int length = 0;  // of a padded row
};

// Fills `target` (reusing its storage) for `ref`.
void widen(const BoundedTemplate& ref, WidenedTemplate& target);

// A correlation's sums at a tile of 4 × 8 positions, row by row.
using TileSums = std::array<std::int32_t, 32>;

// The bounds of templates for one grey icon. Bounds of prepared sizes may be computed on several
// threads at once.
class IconBounds {
 public:
  explicit IconBounds(const cv::Mat& grey);

  // Not thread-safe: call for every template size before bounds are computed in parallel.
  void prepare(cv::Size size);
  // Not thread-safe either: lets bounds use the blockwise rest from now on, for the sizes prepared
  // and those to come. Worth its cost (about a millisecond an icon) only for searches at low floors.
  void prepare_blockwise();

  // An upper bound of the best TM_CCOEFF_NORMED score of `ref` over all positions, as tight as
  // the finest level wherever it could reach `floor`.
  // `finer`, when given, keeps the weights of the finer levels for the next icon.
  double bound(const BoundedTemplate& ref, double floor, FinerWeights* finer = nullptr) const;
  // Whether the score of `ref` may reach `floor` (bound + BOUND_SLACK >= floor); stops at the
  // first position that may.
  bool may_reach(const BoundedTemplate& ref, double floor, FinerWeights* finer = nullptr) const;
  // The best score of `ref` over all positions from the correlation computed directly, exact in
  // integers: for a template with few positions (the largest ratio of a team-preview icon has
  // four) cheaper than refining its bounds, and as tight as a bound gets. 1.0 where `ref` cannot
  // be bounded (boundable). Its size must be prepared; `widened` is widened(ref).
  double direct_bound(const BoundedTemplate& ref, const WidenedTemplate& widened) const;

  // What the bounds know of the icon for templates of a prepared size.
  const WindowStats& stats(cv::Size size) const { return stats_.at(std::pair(size.height, size.width)); }
  // Whether `ref` can be bounded at all with these statistics: no template or window may be
  // nearly flat for its brightness, where matchTemplate's own rounding could exceed the slack.
  static bool boundable(const BoundedTemplate& ref, const WindowStats& stats);

 private:
  double bound_until(const BoundedTemplate& ref, double floor, FinerWeights* finer, bool stops) const;
  cv::Mat block_pairs(int side) const;
  cv::Mat block_residuals(int side) const;
  void add_strips(cv::Size size, WindowStats& stats) const;
  WindowStats::Level level_stats(cv::Size size, int side, const std::vector<double>& deviation,
                                 const WindowStats& stats) const;
  WindowStats make_stats(cv::Size size) const;

  cv::Mat grey_;
  cv::Mat widened_;  // grey_ as 16-bit values, with zeros past its right and bottom edges
  cv::Mat sums_;
  cv::Mat squares_;
  std::array<cv::Mat, LEVELS> block_pairs_;
  std::array<cv::Mat, LEVELS> residuals_;  // of the blockwise level, once prepare_blockwise is called
  std::map<std::pair<int, int>, WindowStats> stats_;
};

}  // namespace arenavox::services::images
