#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <opencv2/core.hpp>

namespace arenavox::app::screenshots {

// Decodes a baseline or progressive JPEG of one (grey) or three colour components straight into
// BGR with libjpeg-turbo, pixel for pixel what cv::imdecode(IMREAD_COLOR) gives: the same
// library with the same settings, minus OpenCV's RGB output and its per-pixel swap to BGR.
//
// nullopt for anything else, so that the caller can leave it to OpenCV: not a JPEG, four
// components (CMYK), an Exif block (OpenCV turns the image by its orientation), no Huffman
// tables (OpenCV supplies Motion-JPEG's), larger than OpenCV accepts, and every error or
// warning of libjpeg (corrupt or truncated data, which each decoder pads in its own way).
std::optional<cv::Mat> decode_plain_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace arenavox::app::screenshots
