#pragma once

#include <filesystem>

#include <opencv2/core.hpp>

namespace arenavox::services::images {

// The best normalised correlation coefficient of `templ` anywhere inside `image`, in [-1, 1];
// 0.0 when the template is taller or wider than the image. Both are turned grey with the
// RGB-to-grey weights applied to their BGR data, which is what every threshold is tuned for.
// Fails (std::invalid_argument) when either image is empty.
double match_template(const cv::Mat& image, const cv::Mat& templ);

// The grey conversion match_template uses (RGB2GRAY on BGR data); one-channel input is kept.
cv::Mat to_match_grey(const cv::Mat& image);

// match_template on images already made grey by to_match_grey.
double match_grey_template(const cv::Mat& grey_image, const cv::Mat& grey_templ);

// Fails with an error naming `file` when `reference` is empty, which is how a loader hands
// over a reference image that is missing or cannot be decoded.
void require_reference(const cv::Mat& reference, const std::filesystem::path& file);

}  // namespace arenavox::services::images
