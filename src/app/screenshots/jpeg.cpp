#include "app/screenshots/jpeg.hpp"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

namespace arenavox::app::screenshots {
namespace {

// The largest image cv::imdecode accepts (its CV_IO_MAX_IMAGE_* defaults); larger ones stay its business.
constexpr unsigned MAX_SIDE = 1U << 20;
constexpr unsigned long long MAX_PIXELS = 1ULL << 30;
constexpr int EXIF_MARKER = JPEG_APP0 + 1;

// libjpeg's own handlers print and call exit(); these jump back to decode() instead. A warning
// jumps too: corrupt or truncated data is left to OpenCV, so that its result stays the result.
struct ErrorManager {
  jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf escape;
};

[[noreturn]] void jump_back(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1); }

void jump_back_on_warning(j_common_ptr info, int level) {
  if (level < 0) jump_back(info);  // levels of 0 and above are trace messages
}

// The libjpeg state of one decoding. It lives in decode_plain_jpeg's frame, outside the function
// that calls setjmp: objects of that function changed after setjmp would be indeterminate
// after the jump.
struct Decompressor {
  Decompressor() {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jump_back;
    errors.manager.emit_message = jump_back_on_warning;
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }  // also fine when creation never happened
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct info{};
  ErrorManager errors{};
};

// What OpenCV would treat like any other JPEG: grey or three components, no Exif orientation,
// Huffman tables of its own, a size that OpenCV accepts.
bool is_plain(const jpeg_decompress_struct& info) {
  const bool no_huffman_tables = info.ac_huff_tbl_ptrs[0] == nullptr && info.ac_huff_tbl_ptrs[1] == nullptr &&
                                 info.dc_huff_tbl_ptrs[0] == nullptr && info.dc_huff_tbl_ptrs[1] == nullptr;
  bool exif = false;
  for (const jpeg_marker_struct* marker = info.marker_list; marker != nullptr; marker = marker->next) {
    exif = exif || marker->marker == EXIF_MARKER;
  }
  return (info.num_components == 1 || info.num_components == 3) && !no_huffman_tables && !exif &&
         info.image_width <= MAX_SIDE && info.image_height <= MAX_SIDE &&
         static_cast<unsigned long long>(info.image_width) * info.image_height <= MAX_PIXELS;
}

// Every libjpeg call, under one setjmp. A longjmp must skip no destructor: nothing with one is
// created in this function after setjmp (`image` is the caller's, libjpeg's frames are C).
bool decode(Decompressor& decompressor, std::span<const std::uint8_t> bytes, cv::Mat& image) {
  jpeg_decompress_struct& info = decompressor.info;
  if (setjmp(decompressor.errors.escape) != 0) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&info, EXIF_MARKER, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  if (!is_plain(info)) return false;
  // OpenCV's decoder asks for RGB and swaps every pixel in a plain loop; libjpeg-turbo writes
  // BGR itself at no extra cost. DCT and upsampling stay libjpeg's defaults, as in OpenCV.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  image.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.ptr(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

std::optional<cv::Mat> decode_plain_jpeg(std::span<const std::uint8_t> bytes) {
  // The JPEG signature by which OpenCV picks its JPEG decoder.
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
  Decompressor decompressor;
  cv::Mat image;
  if (!decode(decompressor, bytes, image)) return std::nullopt;
  return image;
}

}  // namespace arenavox::app::screenshots
