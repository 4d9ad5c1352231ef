/*
 * Turns a rendered frame into what the program would receive: a copy gets noise first and then, if
 * asked for, a JPEG round trip, so the noise is compressed with the picture.
 */
#include "sim/capture.hpp"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace arenavox::sim {

void add_noise(cv::Mat& image, double sigma, std::uint64_t seed) {
  if (sigma <= 0.0) return;
  cv::RNG rng(seed ^ 0x6e6f697365ULL);  // OpenCV's generator is fixed by its seed on every platform
  // Signed 16-bit, so that negative noise is kept and clipping happens only in the last
  // conversion: in an 8-bit image 250 + 10 ends as 255 instead of wrapping to 4.
  cv::Mat noise(image.size(), CV_16SC(image.channels()));
  rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
  cv::Mat sum;
  image.convertTo(sum, noise.type());
  sum += noise;
  sum.convertTo(image, image.type());
}

std::vector<std::uint8_t> encode_jpeg(const cv::Mat& image, int quality) {
  std::vector<std::uint8_t> bytes;
  if (!cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, quality})) {
    throw std::runtime_error("the simulator could not encode a JPEG image");
  }
  return bytes;
}

cv::Mat jpeg_round_trip(const cv::Mat& image, int quality) {
  return cv::imdecode(encode_jpeg(image, quality), cv::IMREAD_COLOR);
}

support::Frame capture(const support::Frame& frame, const CaptureOptions& options) {
  support::Frame result = frame.clone();
  add_noise(result, options.noise_sigma, options.seed);
  return options.jpeg ? jpeg_round_trip(result) : result;
}

}  // namespace arenavox::sim
