#include "services/images/common.hpp"

#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace arenavox::services::images {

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
  cv::Mat scores;
  cv::matchTemplate(grey_image, grey_templ, scores, cv::TM_CCOEFF_NORMED);
  double max_score = 0.0;
  cv::minMaxLoc(scores, nullptr, &max_score);
  return max_score;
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
