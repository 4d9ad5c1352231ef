#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "domains/terastal.hpp"
#include "repository/arrays.hpp"
#include "support/frame.hpp"

namespace arenavox::services::images {

using repository::TerastalOmenModel;
using repository::TeraTypeModel;

// --- The terastal omen --------------------------------------------------------------------------

// The bounds of the omen test. The defaults are the values in use.
struct OmenParameters {
  double max_non_white_ratio = 0.7;  // the least share of non-white pixels (a lower bound)
  double max_low_v_ratio = 0.01;     // the most share of pixels with V below 128
  double min_higher_v_ratio = 0.5;   // the least share of pixels with V of 224 or more
  double max_high_s_ratio = 0.03;    // the most share of pixels with S of s_low_bound or more
  int s_low_bound = 144;
  int s_peak_lower = 8;   // the lower S bands run from here to s_peak_upper …
  int s_peak_upper = 88;  // … and the upper ones from here to s_low_bound
  int s_peak_band_width = 8;
  double s_peak_tolerance = 0.6;
  double min_h_in_band_ratio = 0.8;  // the least share of pixels with H in [h_band_lower, h_band_upper)
  int h_band_lower = 80;
  int h_band_upper = 150;
  double min_h_peak_ratio = 0.15;  // the least share of pixels with H in [h_peak_lower, h_peak_upper)
  int h_peak_lower = 100;
  int h_peak_upper = 115;
};

// A region of the frame given by a mask, with the bounding box of its pixels and the runs of
// them along each row of that box: the statistics of the omen test only look at pixels of the
// mask, so they visit those runs alone (for a ring, a quarter of its box).
class OmenRegion {
 public:
  // Pixels [begin, end) of frame row `row`, all inside the region.
  struct Run {
    int row;
    int begin;
    int end;
  };

  // `mask`: 8-bit, single channel, non-zero inside the region.
  explicit OmenRegion(cv::Mat mask);

  const cv::Mat& mask() const { return mask_; }
  const cv::Rect& bounds() const { return bounds_; }
  int size() const { return size_; }
  // Top to bottom, left to right.
  const std::vector<Run>& runs() const { return runs_; }

 private:
  cv::Mat mask_;
  cv::Rect bounds_;
  int size_;
  std::vector<Run> runs_;
};

// What the omen test counts in a region (OpenCV's 8-bit HSV, H 0–179).
struct OmenStatistics {
  int region_count = 0;   // pixels of the region
  int working_count = 0;  // of them not white
  // Histograms of the working pixels, one bin per value.
  std::array<int, 180> h{};
  std::array<int, 256> s{};
  std::array<int, 256> v{};

  friend bool operator==(const OmenStatistics&, const OmenStatistics&) = default;
};

// The statistics of `region` in `image` as OpenCV's operations define them (inRange for the
// white pixels, the HSV conversion, calcHist with the working mask), computed on `area` of the
// frame, which must hold every pixel of the region: the region's bounding box or the whole
// frame. Kept to check the test's own counting against.
OmenStatistics omen_statistics_by_opencv(const cv::Mat& image, const OmenRegion& region, const cv::Rect& area);

// The same, counted the way the omen test counts: one pass over the region's runs for the white
// pixels and V (V is the largest channel), gathering the others, then the HSV conversion of
// those gathered pixels alone and one pass over them for H and S.
OmenStatistics omen_statistics(const cv::Mat& image, const OmenRegion& region);

// The omen test's decision on counted statistics.
bool omen_decision(const OmenStatistics& statistics, const OmenParameters& parameters = {});

// Whether the region shows the omen: mostly non-white, hardly dark, half of it very bright, its
// hue mostly between green-cyan and violet with a peak in blue, hardly strongly saturated, and
// its low saturations spread evenly rather than bunched. The steps are taken in that order and
// the first that fails ends the test, so most frames are decided before any HSV conversion.
// `image` must be a BGR image of the mask's size; anything else is refused before any mask
// operation.
bool is_omen_inner(const cv::Mat& image, const OmenRegion& region, const OmenParameters& parameters = {});
bool is_omen_inner(const cv::Mat& image, const cv::Mat& region_mask, const OmenParameters& parameters = {});

// 0 where `image` is exactly pure red (B 0, G 0, R 255), 255 everywhere else: training images
// have everything outside the region painted pure red.
cv::Mat create_mask(const cv::Mat& image);

// Decides frame by frame whether the terastal omen is on screen: the inner region shows it and,
// when the omen is new, the wider outer region does not (a screen bright and blue all over is
// no omen). Once accepted, the omen lasts while the inner region shows it.
class TerastalOmenDetector {
 public:
  // Both masks must be 8-bit single-channel frame-sized masks with a region.
  explicit TerastalOmenDetector(const TerastalOmenModel& model);

  // Whether `image` (a full BGR frame) shows the omen; updates in_omen.
  bool detect(const support::Frame& image);
  bool in_omen() const { return in_omen_; }

  // The masks of the training images `omen/terastal-omen-inner.png` and
  // `omen/terastal-omen-outer.png` below `root` (default `terastal/training`).
  static TerastalOmenModel build_model(const std::optional<std::filesystem::path>& root = std::nullopt);

 private:
  OmenRegion inner_;
  OmenRegion outer_;
  bool in_omen_ = false;
};

// --- The tera type ---------------------------------------------------------------------------------

// The hue–saturation histogram of `image` (BGR, any size): full-range HSV, the pixels with V of
// `min_v` or more, 256 × 256 32-bit float bins (row H, column S); absent when fewer than
// `min_element_count` pixels count. What calcHist gives with the mask of those pixels, counted
// in one pass over the converted image.
std::optional<cv::Mat> calc_terastal_histogram(const cv::Mat& image, int min_v = 32, int min_element_count = 10000);

using TeraTypeScore = std::pair<domains::TeraType, double>;

// One frame histogram, scored against a reference by histogram intersection: the sum over all
// cells of the smaller count (OpenCV's compareHist with HISTCMP_INTERSECT). Cells the frame
// does not fill add nothing, as no reference holds a negative count, so only the frame's filled
// cells are visited: a few thousand of the 65536. Self-contained, so that references can be
// scored on any thread.
class HistMatcher {
 public:
  explicit HistMatcher(const cv::Mat& histogram);

  TeraTypeScore operator()(const TeraTypeModel& model) const;

 private:
  std::vector<std::pair<int, float>> cells_;  // index and count of each filled cell
};

// Scores a frame against reference histograms, several per tera type; a type scores its best
// reference's intersection.
class TeraTypeDetector {
 public:
  // A strategy that applies the matcher to every reference and gives the scores in any order.
  using MapFunc = std::function<std::vector<TeraTypeScore>(const HistMatcher&, std::span<const TeraTypeModel>)>;

  // Keeps every reference, in the order given; copies of the detector share them. Each must be a
  // 256 × 256 32-bit float histogram of counts: no cell negative or not a number.
  explicit TeraTypeDetector(std::vector<TeraTypeModel> models);

  // One detection per type that has references, in the order the types first appear among the
  // scores, each with its best score; empty when the frame is too dark to score. `map_func`
  // absent: the references one after another, in order.
  std::vector<domains::TeraTypeDetection> detect(const cv::Mat& image, const MapFunc& map_func = {}) const;

  std::span<const TeraTypeModel> models() const { return *models_; }
  // The bytes held for the reference histograms.
  std::size_t reference_bytes() const;

  // A reference per image of `<root>/<type value>/` for each tera type in order (default root
  // `terastal/training`), the files in name order. A type without a folder is left out with a
  // warning; an image that cannot be read or is too dark to score stops the build.
  static std::vector<TeraTypeModel> build_model(const std::optional<std::filesystem::path>& root = std::nullopt);

 private:
  std::shared_ptr<const std::vector<TeraTypeModel>> models_;
};

}  // namespace arenavox::services::images
