#pragma once

#include <opencv2/core.hpp>

namespace arenavox::testing {

// The highest TM_CCOEFF_NORMED score of a grey template over all its positions in a grey image,
// in double precision from the definition: what the search's bounds must never fall below.
double exact_best_score(const cv::Mat& image, const cv::Mat& templ);

// `image` (BGR) scaled by `ratio` and made grey as the matching makes it.
cv::Mat grey_scaled(const cv::Mat& image, double ratio);

// A place of 102 × 90 (grey) with `inner` pasted at (x, y) on the light background.
cv::Mat grey_place_with(const cv::Mat& inner, int x, int y);

}  // namespace arenavox::testing
