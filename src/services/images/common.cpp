#include "services/images/common.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace arenavox::services::images {

namespace {

// OpenCV correlates through Fourier transforms, whose set-up dominates when the template
// nearly fills the image, as every scene piece does in its widened region: a 45×430 piece in
// its 51×436 region takes about 2 ms that way, the direct sums below about a quarter of it.
// Up to this many positions the direct sums are the faster road.
constexpr int DIRECT_MAX_POSITIONS = 256;

std::uint64_t dot(const std::uint8_t* a, const std::uint8_t* b, int n) {
  int i = 0;
  std::uint64_t total = 0;
#if CV_SIMD
  // Each 32-bit lane adds at most 4 × 255² per step: rows of up to 250,000 pixels are safe.
  cv::v_uint32 lanes = cv::vx_setzero_u32();
  for (; i + cv::v_uint8::nlanes <= n; i += cv::v_uint8::nlanes) {
    lanes += cv::v_dotprod_expand_fast(cv::vx_load(a + i), cv::vx_load(b + i));
  }
  total = cv::v_reduce_sum(lanes);
#endif
  for (; i < n; ++i) total += static_cast<std::uint32_t>(a[i]) * b[i];
  return total;
}

// The normalised correlation coefficient at one position, with OpenCV's treatment of a window
// without variance (0) and of rounding just past ±1.
double coefficient(double cross, double window_sum, double window_square_sum, double templ_sum, double templ_norm,
                   double area) {
  double numerator = cross - window_sum * templ_sum / area;
  const double denominator = std::sqrt(std::max(window_square_sum - window_sum * window_sum / area, 0.0)) * templ_norm;
  if (std::fabs(numerator) < denominator) return numerator / denominator;
  if (std::fabs(numerator) < denominator * 1.125) return numerator > 0 ? 1.0 : -1.0;
  return 0.0;
}

// The maximum of TM_CCOEFF_NORMED over every position, computed directly in exact integer
// sums (OpenCV's own result is rounded to single precision).
double direct_match(const cv::Mat& image, const cv::Mat& templ) {
  const int rows = templ.rows, cols = templ.cols;
  const int positions_x = image.cols - cols + 1, positions_y = image.rows - rows + 1;
  const double area = static_cast<double>(rows) * cols;

  std::uint64_t templ_sum = 0, templ_square_sum = 0;
  for (int r = 0; r < rows; ++r) {
    const auto* row = templ.ptr<std::uint8_t>(r);
    for (int c = 0; c < cols; ++c) templ_sum += row[c];
    templ_square_sum += dot(row, row, cols);
  }
  // A template without variance correlates with nothing; OpenCV scores it 1 everywhere.
  if (templ_square_sum * static_cast<std::uint64_t>(area) == templ_sum * templ_sum) return 1.0;
  const double templ_norm = std::sqrt(static_cast<double>(templ_square_sum) -
                                      static_cast<double>(templ_sum) * static_cast<double>(templ_sum) / area);

  // Sums of every image row over the template's width at each horizontal position.
  std::vector<std::uint64_t> row_sums(static_cast<std::size_t>(image.rows) * positions_x);
  std::vector<std::uint64_t> row_square_sums(row_sums.size());
  for (int y = 0; y < image.rows; ++y) {
    const auto* row = image.ptr<std::uint8_t>(y);
    std::uint64_t sum = 0, square_sum = 0;
    for (int c = 0; c < cols; ++c) {
      sum += row[c];
      square_sum += static_cast<std::uint32_t>(row[c]) * row[c];
    }
    for (int x = 0;; ++x) {
      row_sums[static_cast<std::size_t>(y) * positions_x + x] = sum;
      row_square_sums[static_cast<std::size_t>(y) * positions_x + x] = square_sum;
      if (x + 1 == positions_x) break;
      sum += row[x + cols] - row[x];
      square_sum += static_cast<std::uint32_t>(row[x + cols]) * row[x + cols];
      square_sum -= static_cast<std::uint32_t>(row[x]) * row[x];
    }
  }

  double best = -std::numeric_limits<double>::infinity();
  for (int y = 0; y < positions_y; ++y) {
    for (int x = 0; x < positions_x; ++x) {
      std::uint64_t cross = 0, window_sum = 0, window_square_sum = 0;
      for (int r = 0; r < rows; ++r) {
        cross += dot(image.ptr<std::uint8_t>(y + r) + x, templ.ptr<std::uint8_t>(r), cols);
        window_sum += row_sums[static_cast<std::size_t>(y + r) * positions_x + x];
        window_square_sum += row_square_sums[static_cast<std::size_t>(y + r) * positions_x + x];
      }
      best = std::max(
          best, coefficient(static_cast<double>(cross), static_cast<double>(window_sum),
                            static_cast<double>(window_square_sum), static_cast<double>(templ_sum), templ_norm, area));
    }
  }
  return best;
}

double library_match(const cv::Mat& image, const cv::Mat& templ) {
  cv::Mat scores;
  cv::matchTemplate(image, templ, scores, cv::TM_CCOEFF_NORMED);
  double max_score = 0.0;
  cv::minMaxLoc(scores, nullptr, &max_score);
  return max_score;
}

}  // namespace

cv::Mat to_match_grey(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

double match_grey_template(const cv::Mat& grey_image, const cv::Mat& grey_templ) {
  if (grey_image.empty() || grey_templ.empty()) {
    throw std::invalid_argument("match_template: empty image or template");
  }
  if (grey_templ.rows > grey_image.rows || grey_templ.cols > grey_image.cols) return 0.0;
  const int positions = (grey_image.rows - grey_templ.rows + 1) * (grey_image.cols - grey_templ.cols + 1);
  if (positions <= DIRECT_MAX_POSITIONS && grey_image.type() == CV_8UC1 && grey_templ.type() == CV_8UC1) {
    return direct_match(grey_image, grey_templ);
  }
  return library_match(grey_image, grey_templ);
}

double match_template(const cv::Mat& image, const cv::Mat& templ) {
  if (image.empty() || templ.empty()) throw std::invalid_argument("match_template: empty image or template");
  if (templ.rows > image.rows || templ.cols > image.cols) return 0.0;
  return match_grey_template(to_match_grey(image), to_match_grey(templ));
}

void require_reference(const cv::Mat& reference, const std::filesystem::path& file) {
  if (reference.empty()) {
    throw std::runtime_error("reference image is missing or cannot be decoded: " + file.string());
  }
}

}  // namespace arenavox::services::images
