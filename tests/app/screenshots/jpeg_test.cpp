/*
 * Holds the fast JPEG decoder to OpenCV's results. For the plain JPEGs it takes, its pixels must
 * equal OpenCV's exactly; for other layouts, other formats and damaged data it must give no value,
 * and decode_frame must then return what OpenCV returns. The inputs come from the simulator's
 * encoder, OpenCV and libjpeg, some of them altered byte by byte. Each input goes through both
 * decode_plain_jpeg and decode_frame, so the choice between the two ways is tested along with the
 * pixels.
 */
#include "app/screenshots/jpeg.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/screenshots/obs.hpp"
#include "sim/capture.hpp"
#include "sim/screens.hpp"
#include "sim/test_pattern.hpp"

namespace arenavox::app::screenshots {
namespace {

using Bytes = std::vector<std::uint8_t>;

// IMREAD_COLOR gives three 8-bit channels even for grey input and applies an Exif orientation.
// Data that cannot be decoded gives an empty matrix.
cv::Mat opencv_decode(const Bytes& bytes) { return cv::imdecode(bytes, cv::IMREAD_COLOR); }

// Two empty matrices count as equal, so a decoding that fails both ways is agreement. Size and
// type are compared before cv::norm, which needs them to match; a largest difference of 0 means
// that no channel value differs.
bool identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A JPEG written by libjpeg itself, for layouts OpenCV's encoder never makes: chroma sampling of
// `h`×`v` luma pixels per chroma pixel (OpenCV always writes 2×2), RGB instead of YCbCr, or CMYK
// from four channels.
Bytes libjpeg_encode(const cv::Mat& image, int h, int v, bool rgb = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_compress, which can already report
  // errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output with malloc and hands it to the caller, hence the std::free
  // below.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(image.cols);
  info.image_height = static_cast<JDIMENSION>(image.rows);
  info.input_components = image.channels();
  info.in_color_space = image.channels() == 4 ? JCS_CMYK : JCS_EXT_BGR;
  // Reads in_color_space, so that must be set first. It also resets the colour space, quality and
  // sampling, so the changes to those come after it.
  jpeg_set_defaults(&info);
  if (rgb) jpeg_set_colorspace(&info, JCS_RGB);
  jpeg_set_quality(&info, 100, TRUE);
  // Only the first component's factors change; the others stay at 1×1. So 2 and 1 give two luma
  // pixels side by side per chroma pixel, which is 4:2:2, and 1 and 1 give 4:4:4.
  info.comp_info[0].h_samp_factor = h;
  info.comp_info[0].v_samp_factor = v;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The cast is needed because libjpeg takes rows as non-const, though it only reads them here.
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(image.ptr(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  // `buffer` and `size` are final only after this call, so the copy must follow it.
  jpeg_finish_compress(&info);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);
  return bytes;
}

// `jpeg` with an Exif block right after its start marker that says "rotate by 90°".
Bytes with_exif_orientation(const Bytes& jpeg) {
  // The length 0x22 leaves out the two marker bytes but counts itself: 2 + 6 for the Exif
  // signature + 8 + 2 + 12 + 4 = 34. "MM" makes the numbers big-endian.
  const Bytes exif = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,                 // APP1, 34 bytes
                      'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,                          // TIFF header
                      0x00, 0x01,                                                              // one entry:
                      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00,  // orientation 6
                      0x00, 0x00, 0x00, 0x00};
  Bytes bytes(jpeg.begin(), jpeg.begin() + 2);
  bytes.insert(bytes.end(), exif.begin(), exif.end());
  bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
  return bytes;
}

Bytes encode(const cv::Mat& image, const std::string& extension, const std::vector<int>& parameters = {}) {
  Bytes bytes;
  cv::imencode(extension, image, bytes, parameters);
  return bytes;
}

struct Case {
  std::string name;
  Bytes bytes;
};

TEST(JpegDecoding, GivesExactlyOpenCvsPixelsForTheJpegsItTakes) {
  // 1001 = 125 × 8 + 1 and 333 = 41 × 8 + 5, so neither side fills its last 8-pixel block.
  const cv::Mat pattern = sim::test_pattern_frame(1001, 333);  // odd sizes: partial blocks at the edges
  cv::Mat grey;
  cv::cvtColor(pattern, grey, cv::COLOR_BGR2GRAY);
  const std::vector<Case> cases = {
      {"selection screen", sim::encode_jpeg(sim::draw_screen(sim::Screen::SELECTION, {.seed = 3}))},
      {"battle screen", sim::encode_jpeg(sim::draw_screen(sim::Screen::BATTLE, {.seed = 5}))},
      {"captured move screen", sim::encode_jpeg(sim::capture(sim::draw_screen(sim::Screen::MOVE), {.noise_sigma = 2}))},
      {"noisy pattern", sim::encode_jpeg(sim::test_pattern_frame(640, 360, 96))},
      {"odd size, quality 60", sim::encode_jpeg(pattern, 60)},
      {"grey", encode(grey, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 100})},
      {"progressive", encode(pattern, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
      {"restart markers", encode(pattern, ".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 3})},
      {"optimised Huffman tables", encode(pattern, ".jpg", {cv::IMWRITE_JPEG_OPTIMIZE, 1})},
      {"4:4:4", libjpeg_encode(pattern, 1, 1)},
      {"4:2:2", libjpeg_encode(pattern, 2, 1)},
      {"RGB components", libjpeg_encode(pattern, 1, 1, true)},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_plain_jpeg(c.bytes);
    // An assertion, not an expectation, because the next lines dereference the value.
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_TRUE(identical(*decoded, opencv_decode(c.bytes))) << c.name;
    EXPECT_EQ(decoded->type(), CV_8UC3) << c.name;
    EXPECT_TRUE(identical(decode_frame(c.bytes), *decoded)) << c.name;
  }
}

// Whatever the fast way does not take, and whatever is broken, decodes as OpenCV decodes it.
TEST(JpegDecoding, LeavesEverythingElseToOpenCv) {
  const cv::Mat pattern = sim::test_pattern_frame(320, 180);
  const Bytes jpeg = sim::encode_jpeg(pattern);
  cv::Mat black(pattern.size(), CV_8UC1, cv::Scalar(0));
  std::vector<cv::Mat> cmyk_planes;
  // The three colour planes and a black fourth merely serve as C, M, Y and K; what matters is that
  // the file has four components.
  cv::split(pattern, cmyk_planes);
  cmyk_planes.push_back(black);
  cv::Mat cmyk;
  cv::merge(cmyk_planes, cmyk);
  Bytes corrupt = jpeg;
  for (std::size_t at = jpeg.size() / 3; at < jpeg.size() / 3 + 64; ++at) corrupt[at] = 0xFF;
  Bytes stray_marker = jpeg;
  stray_marker[jpeg.size() / 2] = 0xFF;
  // 0xFF 0xD9 is the end-of-image marker, so a decoder meets the end halfway through the data.
  stray_marker[jpeg.size() / 2 + 1] = 0xD9;
  const Bytes exif = with_exif_orientation(jpeg);
  // A quarter turn swaps the sides, so the decoded columns equal the pattern's rows.
  ASSERT_EQ(opencv_decode(exif).cols, pattern.rows);  // OpenCV turns it, so the fast way must not take it

  const std::vector<Case> cases = {
      {"Exif orientation", exif},
      {"CMYK", libjpeg_encode(cmyk, 1, 1)},
      {"PNG", encode(pattern, ".png")},
      {"BMP", encode(pattern, ".bmp")},
      {"truncated in the image data", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2))},
      {"truncated in the header", Bytes(jpeg.begin(), jpeg.begin() + 100)},
      {"only the signature", Bytes(jpeg.begin(), jpeg.begin() + 3)},
      {"corrupt image data", corrupt},
      {"an end marker in the image data", stray_marker},
      {"garbage after a JPEG signature", {0xFF, 0xD8, 0xFF, 'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'}},
      {"no image", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_plain_jpeg(c.bytes).has_value()) << c.name;
    EXPECT_TRUE(identical(decode_frame(c.bytes), opencv_decode(c.bytes))) << c.name;
  }
  // What becomes of the broken ones is OpenCV's choice; the ones without a picture stay empty.
  EXPECT_TRUE(decode_frame(cases.back().bytes).empty());
  // Index 6 is "only the signature"; a case inserted before it would shift the index.
  EXPECT_TRUE(decode_frame(cases[6].bytes).empty());
  EXPECT_TRUE(decode_frame({}).empty());
}

}  // namespace
}  // namespace arenavox::app::screenshots
