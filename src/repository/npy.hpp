#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// The NPY array file format as numpy publishes it (format versions 1.0, 2.0 and 3.0): the
// magic "\x93NUMPY", two version bytes, the header length (2 bytes little-endian in 1.0, 4 in
// 2.0 and 3.0), then the header, a Python dict literal with the keys 'descr', 'fortran_order'
// and 'shape' padded with spaces and a newline, then the raw array data. This is the only place
// that reads or writes that header.
namespace arenavox::repository::npy {

// Bytes that are not an NPY array of the kind asked for; the message says why.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// numpy refuses longer headers by default when reading; so do we.
inline constexpr std::size_t MAX_HEADER_BYTES = 10000;
// The magic, the version and the longest length field: what precedes the header text.
inline constexpr std::size_t MAX_PREAMBLE_BYTES = 12;

struct Header {
  std::string descr;  // the dtype, e.g. "<f4" or "|u1"
  bool fortran_order = false;
  std::vector<std::uint64_t> shape;
};

struct ParsedHeader {
  Header header;
  std::size_t data_offset = 0;  // where the array data starts
};

// The header at the start of `bytes`, which need only hold the preamble and the header.
ParsedHeader parse_header(std::span<const std::uint8_t> bytes);

// The dtype numpy writes for an element type: "|u1" for CV_8U, "<f4" for CV_32F.
std::string descr_of(int depth);

// The NPY file of a single-channel 2-D matrix (CV_8U or CV_32F), laid out byte for byte as
// numpy 2 writes it: format 1.0, the header padded so that the data starts on a 64-byte
// boundary, with room left for the first axis to grow.
std::vector<std::uint8_t> encode(const cv::Mat& array);

// Fails unless `header` describes a `rows` × `cols` array of `type` (CV_8UC1 or CV_32FC1) in C
// order. Gives the size of its data in bytes.
std::size_t check_layout(const Header& header, int type, int rows, int cols);

// The array of NPY `bytes` as a `rows` × `cols` matrix of `type` (CV_8UC1 or CV_32FC1). Fails
// when the dtype, the order, the shape or the amount of data is any other.
cv::Mat decode(std::span<const std::uint8_t> bytes, int type, int rows, int cols);

}  // namespace arenavox::repository::npy
