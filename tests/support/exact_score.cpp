/*
 * Scores a template by brute force at every position, and prepares grey test images for such
 * comparisons.
 */
#include "exact_score.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "services/images/common.hpp"

namespace arenavox::testing {

double exact_best_score(const cv::Mat& image, const cv::Mat& templ) {
  const double n = static_cast<double>(templ.total());
  const double template_mean = cv::mean(templ)[0];
  double template_norm = 0.0;
  for (int y = 0; y < templ.rows; ++y) {
    for (int x = 0; x < templ.cols; ++x) template_norm += std::pow(templ.at<std::uint8_t>(y, x) - template_mean, 2);
  }
  template_norm = std::sqrt(template_norm);
  // No correlation is lower than -1, and this is also the result when the template is larger than
  // the image and no position fits.
  double best = -1.0;
  for (int py = 0; py + templ.rows <= image.rows; ++py) {
    for (int px = 0; px + templ.cols <= image.cols; ++px) {
      double sum = 0.0, squares = 0.0, products = 0.0;
      for (int y = 0; y < templ.rows; ++y) {
        for (int x = 0; x < templ.cols; ++x) {
          const double value = image.at<std::uint8_t>(py + y, px + x);
          sum += value;
          squares += value * value;
          // Centring the template alone is enough: its deviations sum to zero, so subtracting the
          // patch mean as well would change nothing.
          products += (templ.at<std::uint8_t>(y, x) - template_mean) * value;
        }
      }
      // The root holds the patch's squared deviations: for values 1 and 3 it is 10 - 16 / 2 = 2.
      best = std::max(best, products / (template_norm * std::sqrt(squares - sum * sum / n)));
    }
  }
  return best;
}

cv::Mat grey_scaled(const cv::Mat& image, double ratio) {
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(), ratio, ratio);
  return services::images::to_match_grey(scaled);
}

cv::Mat grey_place_with(const cv::Mat& inner, int x, int y) {
  cv::Mat place(90, 102, CV_8UC1, cv::Scalar(222));
  // `inner` must be single-channel 8-bit and lie wholly inside the place; copyTo then writes
  // through the view.
  inner.copyTo(place(cv::Rect(x, y, inner.cols, inner.rows)));
  return place;
}

}  // namespace arenavox::testing
