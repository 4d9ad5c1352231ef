#include "services/images/terastal.hpp"

#include <algorithm>
#include <cfloat>
#include <fmt/format.h>
#include <fmt/std.h>
#include <numeric>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <spdlog/spdlog.h>

namespace arenavox::services::images {

namespace {

namespace fs = std::filesystem;
using domains::TeraType;
using domains::TeraTypeDetection;

// A pixel is white when each of its channels is 248 or more.
const cv::Scalar WHITE_LOWER(248, 248, 248);
const cv::Scalar WHITE_UPPER(255, 255, 255);
const cv::Scalar PURE_RED(0, 0, 255);
// A relative path, so without an explicit root the training images are looked up from the working
// directory.
const fs::path DEFAULT_TRAINING_ROOT = fs::path("terastal") / "training";

constexpr int DARK_V_END = 128;      // V below this is dark
constexpr int BRIGHT_V_START = 224;  // V from this on is very bright

// The detector's constructor calls this inside its member initialisers, before OmenRegion takes
// the bounding box and pixel count of the mask.
void check_mask(const cv::Mat& mask, std::string_view name) {
  if (mask.type() != CV_8UC1 || mask.rows != support::FRAME_HEIGHT || mask.cols != support::FRAME_WIDTH) {
    throw std::invalid_argument(fmt::format("the omen's {} mask is not an 8-bit {} × {} mask", name,
                                            support::FRAME_WIDTH, support::FRAME_HEIGHT));
  }
}

// Frames of another size or kind are refused before any mask operation.
void check_frame(const cv::Mat& image, const cv::Mat& mask) {
  // The counting loops read rows through raw Vec3b pointers at positions taken from the mask, so
  // an image of another type or a smaller size would be read wrongly or out of bounds.
  if (image.type() != CV_8UC3 || image.size() != mask.size()) {
    throw std::invalid_argument(
        fmt::format("the omen test needs a {} × {} BGR frame, not a {} × {} image with {} channels", mask.cols,
                    mask.rows, image.cols, image.rows, image.channels()));
  }
}

// The region's pixels in `area` that are not white.
cv::Mat working_mask(const cv::Mat& image_area, const cv::Mat& mask_area) {
  cv::Mat white;
  cv::inRange(image_area, WHITE_LOWER, WHITE_UPPER, white);
  cv::Mat working;
  // The inverted white mask is 255 where a pixel is not white, so the AND keeps the mask's own
  // value there. Any non-zero mask value works, as countNonZero and calcHist treat them alike.
  cv::bitwise_and(mask_area, ~white, working);
  return working;
}

// The upper end of the range is exclusive, so N bins over 0 to N give one bin per value. calcHist
// delivers floats, which hold whole counts exactly up to 16,777,216, so the cast to int loses
// nothing.
template <std::size_t N>
std::array<int, N> histogram(const cv::Mat& hsv, int channel, const cv::Mat& mask) {
  const int bins = static_cast<int>(N);
  const float range[] = {0.0f, static_cast<float>(N)};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&hsv, 1, &channel, mask, hist, 1, &bins, ranges);
  std::array<int, N> counts{};
  for (int i = 0; i < bins; ++i) counts[static_cast<std::size_t>(i)] = static_cast<int>(hist.at<float>(i));
  return counts;
}

// Pixels with values in [lower, upper).
template <std::size_t N>
int count(const std::array<int, N>& counts, int lower, int upper) {
  // Bounds outside the histogram are cut to it: 150 to 200 on the 180 hue bins counts 150 to 179.
  // As upper is clamped to at least lower, a reversed range counts nothing.
  lower = std::clamp(lower, 0, static_cast<int>(N));
  upper = std::clamp(upper, lower, static_cast<int>(N));
  return std::accumulate(counts.begin() + lower, counts.begin() + upper, 0);
}

// Steps 2 and 4 of the test: enough of the region not white, hardly dark, half very bright.
bool passes_brightness(const OmenStatistics& s, const OmenParameters& p) {
  // Held as double so that the shares below are not rounded to whole pixels.
  const double n = s.working_count;
  // With the defaults, a region of 1000 pixels needs 700 that are not white. The later shares are
  // taken of those working pixels, not of the region: of 700, at most 7 may be dark and at least
  // 350 must be very bright.
  if (n < s.region_count * p.max_non_white_ratio) return false;
  if (count(s.v, 0, DARK_V_END) > n * p.max_low_v_ratio) return false;
  return count(s.v, BRIGHT_V_START, 256) >= n * p.min_higher_v_ratio;
}

// Steps 5 to 7: the hue band and peak, little strong saturation, the S bands.
bool passes_colour(const OmenStatistics& s, const OmenParameters& p) {
  const double n = s.working_count;
  if (count(s.h, p.h_band_lower, p.h_band_upper) < n * p.min_h_in_band_ratio) return false;
  if (count(s.h, p.h_peak_lower, p.h_peak_upper) < n * p.min_h_peak_ratio) return false;
  if (count(s.s, p.s_low_bound, 256) > n * p.max_high_s_ratio) return false;
  // The count each S value would have if the working pixels were spread evenly. For 25500 pixels
  // it is 100, so a band of 8 values would hold 800; the lower threshold is 800 × 0.6 = 480 and
  // the upper one 800 / 0.6, about 1333.
  const double average = n / 255;
  const double lower_threshold = average * p.s_peak_band_width * p.s_peak_tolerance;
  const double upper_threshold = average * p.s_peak_band_width / p.s_peak_tolerance;
  // With the defaults these are ten bands, 8–15 up to 80–87, and each must be filled to the lower
  // threshold. No band covers S below 8. The band width must be positive, or the loop would not
  // advance.
  for (int start = p.s_peak_lower; start < p.s_peak_upper; start += p.s_peak_band_width) {
    if (count(s.s, start, start + p.s_peak_band_width) < lower_threshold) return false;
  }
  // Seven bands by default, 88–95 up to 136–143, none of which may exceed the upper threshold.
  for (int start = p.s_peak_upper; start < p.s_low_bound; start += p.s_peak_band_width) {
    if (count(s.s, start, start + p.s_peak_band_width) > upper_threshold) return false;
  }
  return true;
}

// One pass over the region's rows of pixels: its size, and for its pixels that are not white
// their V (the largest of the three channels). Those pixels are gathered, in order, into
// `working` (one row), for the HSV conversion of count_colour.
void count_brightness(const cv::Mat& image, const OmenRegion& region, OmenStatistics& s, cv::Mat& working) {
  working.create(1, region.size(), CV_8UC3);
  auto* gathered = working.ptr<cv::Vec3b>(0);
  int n = 0;
  for (const OmenRegion::Run& run : region.runs()) {
    const auto* pixel = image.ptr<cv::Vec3b>(run.row);
    for (int x = run.begin; x < run.end; ++x) {
      const auto [b, g, r] = pixel[x].val;
      if (b >= 248 && g >= 248 && r >= 248) continue;
      gathered[n++] = pixel[x];
      ++s.v[std::max({b, g, r})];
    }
  }
  s.region_count = region.size();
  s.working_count = n;
  working = working.colRange(0, std::max(n, 1));
}

// H and S of the gathered working pixels, from their HSV conversion.
void count_colour(const cv::Mat& working, OmenStatistics& s) {
  if (s.working_count == 0) return;
  cv::Mat hsv;
  cv::cvtColor(working, hsv, cv::COLOR_BGR2HSV);
  const auto* pixel = hsv.ptr<cv::Vec3b>(0);
  for (int i = 0; i < s.working_count; ++i) {
    ++s.h[pixel[i][0]];
    ++s.s[pixel[i][1]];
  }
}

// directory_iterator gives no fixed order, so the sort is what makes the order of the references
// repeatable. Subfolders are not entered.
std::vector<fs::path> files_in_name_order(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

cv::Mat read_training_image(const fs::path& file) {
  // imread reports failure by an empty image instead of an exception. IMREAD_COLOR gives 8-bit BGR
  // whatever the file holds, the type calc_terastal_histogram insists on.
  cv::Mat image = cv::imread(file.string(), cv::IMREAD_COLOR);
  if (image.empty()) throw std::runtime_error(fmt::format("Cannot read the training image {}", file.string()));
  return image;
}

}  // namespace

// --- OmenRegion ----------------------------------------------------------------------------------

OmenRegion::OmenRegion(cv::Mat mask)
    : mask_(std::move(mask)), bounds_(cv::boundingRect(mask_)), size_(cv::countNonZero(mask_)) {
  for (int y = bounds_.y; y < bounds_.y + bounds_.height; ++y) {
    const auto* inside = mask_.ptr<std::uint8_t>(y);
    for (int x = bounds_.x; x < bounds_.x + bounds_.width;) {
      if (inside[x] == 0) {
        ++x;
        continue;
      }
      const int begin = x;
      while (x < bounds_.x + bounds_.width && inside[x] != 0) ++x;
      runs_.push_back({.row = y, .begin = begin, .end = x});
    }
  }
}

// --- The omen test ---------------------------------------------------------------------------------

OmenStatistics omen_statistics_by_opencv(const cv::Mat& image, const OmenRegion& region, const cv::Rect& area) {
  check_frame(image, region.mask());
  const cv::Mat mask_area = region.mask()(area);
  const cv::Mat working = working_mask(image(area), mask_area);
  cv::Mat hsv;
  cv::cvtColor(image(area), hsv, cv::COLOR_BGR2HSV);
  return {.region_count = cv::countNonZero(mask_area),
          .working_count = cv::countNonZero(working),
          .h = histogram<180>(hsv, 0, working),
          .s = histogram<256>(hsv, 1, working),
          .v = histogram<256>(hsv, 2, working)};
}

OmenStatistics omen_statistics(const cv::Mat& image, const OmenRegion& region) {
  check_frame(image, region.mask());
  OmenStatistics statistics;
  cv::Mat working;
  count_brightness(image, region, statistics, working);
  count_colour(working, statistics);
  return statistics;
}

// Uses the same two checks in the same order as is_omen_inner, so both reach the same answer for
// the same counts.
bool omen_decision(const OmenStatistics& statistics, const OmenParameters& parameters) {
  return passes_brightness(statistics, parameters) && passes_colour(statistics, parameters);
}

bool is_omen_inner(const cv::Mat& image, const OmenRegion& region, const OmenParameters& parameters) {
  check_frame(image, region.mask());
  OmenStatistics statistics;
  cv::Mat working;
  count_brightness(image, region, statistics, working);
  if (!passes_brightness(statistics, parameters)) return false;
  count_colour(working, statistics);
  return passes_colour(statistics, parameters);
}

// Builds the region anew on each call, which scans the whole mask; for many frames with one mask,
// keep an OmenRegion and use the other overload.
bool is_omen_inner(const cv::Mat& image, const cv::Mat& region_mask, const OmenParameters& parameters) {
  check_frame(image, region_mask);
  return is_omen_inner(image, OmenRegion(region_mask), parameters);
}

cv::Mat create_mask(const cv::Mat& image) {
  cv::Mat red;
  // Both bounds are the same colour, so the match is exact: a pixel of (0, 0, 254) already counts
  // as part of the region. Training images therefore need a lossless format.
  cv::inRange(image, PURE_RED, PURE_RED, red);
  return ~red;
}

// --- TerastalOmenDetector --------------------------------------------------------------------------

TerastalOmenDetector::TerastalOmenDetector(const TerastalOmenModel& model)
    : inner_((check_mask(model.mask_inner, "inner"), model.mask_inner)),
      outer_((check_mask(model.mask_outer, "outer"), model.mask_outer)) {
  // An empty region would pass every brightness bound, since 0 is compared with 0, and then hand
  // cvtColor an empty box, which OpenCV refuses. The check moves that error from the first frame
  // to the construction.
  if (inner_.size() == 0 || outer_.size() == 0) {
    throw std::invalid_argument(
        fmt::format("the omen's {} mask marks no region", inner_.size() == 0 ? "inner" : "outer"));
  }
}

// Depends on the calls before it, so frames must come in screen order. If the inner region passes
// on three frames and the outer one on the first alone, the answers are false, true, true.
bool TerastalOmenDetector::detect(const support::Frame& image) {
  if (!is_omen_inner(image, inner_)) {
    // One frame without the omen in the inner region ends it; the next one must pass the outer
    // test again.
    in_omen_ = false;
    return false;
  }
  // The outer region is not looked at while the omen lasts, so the effect may spread over the
  // screen without ending it.
  if (in_omen_) return true;
  // in_omen_ stays false here, so the next frame is judged as a possible new omen again.
  if (is_omen_inner(image, outer_)) return false;
  in_omen_ = true;
  return true;
}

// Throws when either image cannot be read. The size of the masks is not checked until the
// constructor gets them.
TerastalOmenModel TerastalOmenDetector::build_model(const std::optional<fs::path>& root) {
  const fs::path directory = root.value_or(DEFAULT_TRAINING_ROOT) / "omen";
  spdlog::debug("Load Terastal omen model: {}", directory.string());
  return {.mask_inner = create_mask(read_training_image(directory / "terastal-omen-inner.png")),
          .mask_outer = create_mask(read_training_image(directory / "terastal-omen-outer.png"))};
}

// --- The tera type -----------------------------------------------------------------------------------

std::optional<cv::Mat> calc_terastal_histogram(const cv::Mat& image, int min_v, int min_element_count) {
  if (image.type() != CV_8UC3) throw std::invalid_argument("a tera type histogram needs a BGR image");
  cv::Mat hsv;
  // The _FULL conversion spreads H over 0 to 255, so that H and S can both index 256 cells.
  // Reference and frame histograms both come through here and stay comparable; another conversion
  // would need the references rebuilt.
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV_FULL);
  cv::Mat histogram =
      cv::Mat::zeros(repository::TERA_TYPE_HISTOGRAM_SIZE, repository::TERA_TYPE_HISTOGRAM_SIZE, CV_32FC1);
  // A newly allocated matrix is continuous, so one pointer reaches every cell: H 170 and S 200 is
  // cell 170 × 256 + 200 = 43720.
  auto* cells = histogram.ptr<float>();
  int counted = 0;
  for (int y = 0; y < hsv.rows; ++y) {
    const auto* pixel = hsv.ptr<cv::Vec3b>(y);
    for (int x = 0; x < hsv.cols; ++x) {
      if (pixel[x][2] < min_v) continue;
      ++counted;
      cells[pixel[x][0] * repository::TERA_TYPE_HISTOGRAM_SIZE + pixel[x][1]] += 1.0f;
    }
  }
  // Counts pixels, not a share, so with the default of 10000 a 99 × 99 image, 9801 pixels, gives
  // no histogram however bright it is.
  if (counted < min_element_count) return std::nullopt;
  return histogram;
}

namespace {

// Continuity matters because HistMatcher walks the cells with a single pointer and a flat index.
bool is_histogram(const cv::Mat& histogram) {
  return histogram.type() == CV_32FC1 && histogram.rows == repository::TERA_TYPE_HISTOGRAM_SIZE &&
         histogram.cols == repository::TERA_TYPE_HISTOGRAM_SIZE && histogram.isContinuous();
}

}  // namespace

// Copies the filled cells, so the matcher does not need the histogram afterwards.
HistMatcher::HistMatcher(const cv::Mat& histogram) {
  if (!is_histogram(histogram)) throw std::invalid_argument("a frame histogram is 256 × 256 32-bit floats");
  const auto* cells = histogram.ptr<float>();
  for (int i = 0; i < static_cast<int>(histogram.total()); ++i) {
    if (cells[i] != 0.0f) cells_.emplace_back(i, cells[i]);
  }
}

// Does not check the reference, which must be a continuous 256 × 256 float histogram;
// TeraTypeDetector's constructor makes sure of that for its own models.
TeraTypeScore HistMatcher::operator()(const TeraTypeModel& model) const {
  const auto* reference = model.second.ptr<float>();
  double intersection = 0.0;
  // Frame counts of 5 and 3 against reference counts of 2 and 10 give 2 + 3 = 5. The sum is not
  // normalised: it cannot exceed the frame's counted pixels and grows with the size of the image.
  for (const auto& [index, count] : cells_) intersection += std::min(count, reference[index]);
  return {model.first, intersection};
}

TeraTypeDetector::TeraTypeDetector(std::vector<TeraTypeModel> models)
    : models_(std::make_shared<const std::vector<TeraTypeModel>>(std::move(models))) {
  for (std::size_t i = 0; i < models_->size(); ++i) {
    const auto& [type, histogram] = (*models_)[i];
    // The form is tested first, then the values. checkRange is told to be quiet, so it returns
    // false instead of throwing; its lower bound is inclusive and its upper one exclusive, so zero
    // passes and infinity does not. A negative cell would break HistMatcher, which skips cells the
    // frame leaves empty.
    if (!is_histogram(histogram) || !cv::checkRange(histogram, true, nullptr, 0.0, FLT_MAX)) {
      throw std::invalid_argument(
          fmt::format("reference {} ({}) is no 256 × 256 histogram of counts: a cell is "
                      "negative or not a number, or its form is another",
                      i, domains::value_of(type)));
    }
  }
}

std::vector<TeraTypeDetection> TeraTypeDetector::detect(const cv::Mat& image, const MapFunc& map_func) const {
  std::optional<cv::Mat> histogram = calc_terastal_histogram(image);
  if (!histogram) return {};
  const HistMatcher matcher(*histogram);
  std::vector<TeraTypeScore> scores;
  if (map_func) {
    // The strategy must return only when all its scores are ready. The order it gives them in
    // decides the order of the detections, not their scores.
    scores = map_func(matcher, *models_);
  } else {
    scores.reserve(models_->size());
    for (const TeraTypeModel& model : *models_) scores.push_back(matcher(model));
  }
  std::vector<TeraTypeDetection> detections;
  // Folds the scores into one entry per type: 120 for A, 80 for B and 300 for A give A 300, then B
  // 80. The linear search is over at most one entry per type.
  for (const auto& [type, score] : scores) {
    auto found = std::find_if(detections.begin(), detections.end(),
                              [type](const TeraTypeDetection& detection) { return detection.type == type; });
    // The insertion may move the vector's elements, so `found` is set to the iterator it returns.
    // Starting at 0 is harmless because an intersection is never negative.
    if (found == detections.end()) found = detections.insert(detections.end(), {.type = type, .color_score = 0.0});
    found->color_score = std::max(found->color_score, score);
  }
  return detections;
}

// Pixel data alone, 256 × 256 × 4 = 262144 bytes per reference. Copies of a detector report the
// same shared bytes, so their figures must not be added up.
std::size_t TeraTypeDetector::reference_bytes() const {
  std::size_t bytes = 0;
  for (const auto& [type, histogram] : *models_) bytes += histogram.total() * histogram.elemSize();
  return bytes;
}

std::vector<TeraTypeModel> TeraTypeDetector::build_model(const std::optional<fs::path>& root) {
  const fs::path base = root.value_or(DEFAULT_TRAINING_ROOT);
  std::vector<TeraTypeModel> models;
  // This order carries through to the models and, when detect runs without a map_func, to its
  // detections.
  for (const TeraType type : domains::ALL_TERA_TYPES) {
    const fs::path directory = base / domains::value_of(type);
    if (!fs::is_directory(directory)) {
      spdlog::warn("Not a directory: {}", directory.string());
      // A type skipped here has no reference, so detect gives no entry for it rather than a score
      // of 0.
      continue;
    }
    for (const fs::path& file : files_in_name_order(directory)) {
      spdlog::debug("Load tera type model: {}", file.string());
      std::optional<cv::Mat> histogram = calc_terastal_histogram(read_training_image(file));
      if (!histogram) {
        // The 10000 in the message is the default min_element_count of calc_terastal_histogram and
        // has to follow it.
        throw std::runtime_error(
            fmt::format("The training image {} has fewer than 10000 pixels bright enough to score", file.string()));
      }
      models.emplace_back(type, std::move(*histogram));
    }
  }
  return models;
}

}  // namespace arenavox::services::images
