#pragma once

#include <opencv2/core.hpp>
#include <tesseract/baseapi.h>

#include "services/ocr/engines.hpp"

namespace arenavox::services::ocr {

// The lines and words of the recognition `api` has just made of `image` (dark text on light, as
// it was given to Tesseract), each word's text with its look-alikes settled and its box in the
// caller's pixels: caller point = point / scale + offset.
OcrResult read_words(tesseract::TessBaseAPI& api, const cv::Mat& image, cv::Point2d offset, double scale);

}  // namespace arenavox::services::ocr
