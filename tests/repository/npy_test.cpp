/*
 * Checks the reading and writing of NumPy array files held in byte vectors. parse_header takes the
 * text dict at the front and tells where the data begins; decode adds the checks against the
 * dtype, rows and columns its caller expects; encode writes the bytes that decode reads back. Most
 * inputs are built by npy_bytes from a dict, data and a format version, then sometimes damaged by
 * hand. Refusals are FormatErrors, told apart by a fragment of their message.
 */
#include "repository/npy.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zip_fixture.hpp"

namespace arenavox::repository::npy {
namespace {

using ::testing::HasSubstr;
using testing::npy_bytes;

// Copies the values in the machine's own byte order, so they fit a '<f4' header on a little-endian
// machine only.
std::vector<std::uint8_t> floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

// The dict text and major version are the input; descr, fortran_order and shape are what parsing
// must give.
struct HeaderCase {
  std::string_view label;
  std::string dict;
  std::uint8_t major;
  std::string descr;
  bool fortran_order;
  std::vector<std::uint64_t> shape;
};

TEST(NpyHeader, ReadsTheHeadersNumpyWrites) {
  const std::vector<HeaderCase> cases = {
      {"numpy 2, with room for the first axis",
       "{'descr': '<f4', 'fortran_order': False, 'shape': (256, 256), }                  ",
       1,
       "<f4",
       false,
       {256, 256}},
      {"numpy 1", "{'descr': '|u1', 'fortran_order': False, 'shape': (1080, 1920), }", 1, "|u1", false, {1080, 1920}},
      {"format 2.0, 4-byte length",
       "{'descr': '<f4', 'fortran_order': True, 'shape': (2, 3), }",
       2,
       "<f4",
       true,
       {2, 3}},
      {"format 3.0", "{'descr': '<f4', 'fortran_order': False, 'shape': (7,), }", 3, "<f4", false, {7}},
      {"Python 2 longs", "{'descr': '<f4', 'fortran_order': False, 'shape': (3L, 4L), }", 1, "<f4", false, {3, 4}},
      {"a scalar", "{'descr': '<f4', 'fortran_order': False, 'shape': (), }", 1, "<f4", false, {}},
      {"other key order, double quotes, no trailing comma",
       "{\"shape\": (5, 6), \"fortran_order\": False, \"descr\": \">f4\"}",
       1,
       ">f4",
       false,
       {5, 6}},
  };
  for (const HeaderCase& c : cases) {
    const auto bytes = npy_bytes(c.dict, {}, c.major);
    const ParsedHeader parsed = parse_header(bytes);
    EXPECT_EQ(parsed.header.descr, c.descr) << c.label;
    EXPECT_EQ(parsed.header.fortran_order, c.fortran_order) << c.label;
    EXPECT_EQ(parsed.header.shape, c.shape) << c.label;
    EXPECT_EQ(parsed.data_offset % 64, 0u) << c.label;
    // No data was passed to npy_bytes, so the header is the whole file and the data offset must
    // equal its size. The check above it holds the offset to a multiple of 64 for both widths of
    // the length field.
    EXPECT_EQ(parsed.data_offset, bytes.size()) << c.label;
  }
}

TEST(NpyHeader, RefusesWhatIsNoPlainArrayHeader) {
  const std::string good = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }";
  struct Case {
    std::string_view label;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  auto version = npy_bytes(good, {});
  // Byte 6, just after the six bytes of magic, is the major version. The minor version in byte 7
  // stays 0, hence "version 4.0" in the message.
  version[6] = 4;
  auto magic = npy_bytes(good, {});
  magic[1] = 'n';
  auto long_header = npy_bytes(good, {}, 2);
  // In format 2 the length is four little-endian bytes from byte 8 on: 0x11 + 0x27 * 256 = 17 +
  // 9984 = 10001, one above the limit. The vector is far shorter than that, so the limit has to be
  // tested before the length is compared with the bytes at hand, or the message would be "cut
  // short".
  long_header[8] = 0x11;  // 10001 bytes
  long_header[9] = 0x27;
  const auto full = npy_bytes(good, {});
  // Each case breaks one rule, and its fragment shows that this rule refused it. Some follow from
  // Python's syntax: (2) is a number in brackets while (2,) is a tuple, and 0 is not False. The
  // dimension of twenty nines does not fit in 64 bits, so the digits must be checked for overflow
  // while they are read.
  const std::vector<Case> cases = {
      {"empty", {}, "too short"},
      {"wrong magic", magic, "no \\x93NUMPY"},
      {"unknown version", version, "version 4.0"},
      {"header longer than numpy reads", long_header, "more than the 10000"},
      {"cut inside the header", {full.begin(), full.begin() + 40}, "cut short"},
      {"not a dict", npy_bytes("('<f4', False, (2, 2))", {}), "not a dict"},
      {"a key missing", npy_bytes("{'descr': '<f4', 'shape': (2, 2)}", {}), "lacks one of"},
      {"a key too many", npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), 'x': 1}", {}), "'x'"},
      {"a key twice", npy_bytes("{'descr': '<f4', 'descr': '<f4', 'fortran_order': False, 'shape': (2,)}", {}),
       "'descr'"},
      {"structured dtype", npy_bytes("{'descr': [('a', '<i4')], 'fortran_order': False, 'shape': (2,)}", {}),
       "structured"},
      {"order not a truth value", npy_bytes("{'descr': '<f4', 'fortran_order': 0, 'shape': (2,)}", {}),
       "fortran_order"},
      {"shape without a comma is a number", npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2)}", {}),
       "not a tuple"},
      {"negative dimension", npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (-2, 2)}", {}), "negative"},
      {"dimension beyond 2^62",
       npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (99999999999999999999, 2)}", {}), "too large"},
      {"nested without end",
       npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': ((((((((((2,),),),),),),),),),)}", {}),
       "nested too deeply"},
      {"unclosed string", npy_bytes("{'descr: '<f4}", {}), "literal"},
      {"text after the dict", npy_bytes(good + " 1", {}), "after the dict"},
  };
  for (const Case& c : cases) {
    try {
      parse_header(c.bytes);
      // Does not end the test, so the remaining cases still run. An exception other than
      // FormatError is not caught here and fails the test.
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.label;
    }
  }
}

TEST(NpyArray, WritesTheLayoutNumpyWritesAndReadsItBack) {
  cv::Mat array(2, 3, CV_32FC1);
  // Fills row by row with 0, 0.5, up to 2.5. Halves are exact in a float, so the comparison after
  // the round trip can demand equality.
  for (int i = 0; i < 6; ++i) array.at<float>(i / 3, i % 3) = static_cast<float>(i) * 0.5f;
  const std::vector<std::uint8_t> bytes = encode(array);
  // numpy 2's header for this array, spaces and all: 21 digits of room for the first axis,
  // padded to 64 bytes with a newline last.
  const std::string expected_header = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }" +
                                      std::string(20, ' ') + std::string(38, ' ') + "\n";
  // The header takes 10 bytes before the text and 118 of text: 59 for the dict, 20 and 38 spaces
  // and the newline. The first axis, 2, uses one of its 21 digits, which leaves the 20. The data
  // is 6 floats of 4 bytes.
  ASSERT_EQ(bytes.size(), 128u + 24u);
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 128), expected_header);
  // The text length is two little-endian bytes in format 1; the shift binds tighter than the
  // bitwise or.
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 118);
  const cv::Mat read = decode(bytes, CV_32FC1, 2, 3);
  // Comparing matrices marks each differing element with 255, so a count of zero means that all
  // are equal.
  EXPECT_EQ(cv::countNonZero(read != array), 0);

  // Four rows by five columns, so that swapped dimensions would be refused by decode.
  const cv::Mat mask = cv::Mat::eye(4, 5, CV_8UC1) * 255;
  EXPECT_EQ(cv::countNonZero(decode(encode(mask), CV_8UC1, 4, 5) != mask), 0);
  // A view into a larger matrix is written as its own elements.
  const cv::Mat view = mask(cv::Rect(1, 1, 3, 2));
  // The rectangle is x, y, width, height, hence 2 rows of 3 columns. Its rows lie 5 bytes apart in
  // the mask, so copying 6 bytes in one go would take elements from outside the view.
  EXPECT_EQ(cv::countNonZero(decode(encode(view), CV_8UC1, 2, 3) != view), 0);
}

TEST(NpyArray, ReadsBigEndianFloats) {
  std::vector<std::uint8_t> data = floats({1.5f, -2.0f});
  // Reverses each group of four bytes, which turns the little-endian floats into big-endian ones.
  for (std::size_t i = 0; i < data.size(); i += 4) std::reverse(data.begin() + i, data.begin() + i + 4);
  const cv::Mat read =
      decode(npy_bytes("{'descr': '>f4', 'fortran_order': False, 'shape': (1, 2), }", data), CV_32FC1, 1, 2);
  EXPECT_EQ(read.at<float>(0, 0), 1.5f);
  EXPECT_EQ(read.at<float>(0, 1), -2.0f);
}

TEST(NpyArray, RefusesOtherDtypesOrdersShapesAndSizes) {
  struct Case {
    std::string_view label;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const auto four = floats({1, 2, 3, 4});
  // The cases also fix the order of the checks. Four floats are 16 bytes, just right for the (2,
  // 1) doubles, so only the dtype can be blamed first. A (1, 4) array has as many elements as (2,
  // 2), so counting them is not enough. The huge first axis is 2^62: times 2 and 4 bytes it
  // overflows 64 bits, so the shape must be compared before a size is computed from it.
  const std::vector<Case> cases = {
      {"doubles", npy_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 1), }", four),
       "dtype is '<f8', not '<f4'"},
      {"Fortran order", npy_bytes("{'descr': '<f4', 'fortran_order': True, 'shape': (2, 2), }", four), "Fortran"},
      {"transposed", npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 4), }", four),
       "shape is (1, 4), not (2, 2)"},
      {"huge", npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (4611686018427387904, 2), }", four),
       "not (2, 2)"},
      {"three axes", npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2, 1), }", four), "(2, 2, 1)"},
      {"data missing", npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }", floats({1, 2, 3})),
       "12 bytes of data, not the 16"},
      {"data too much",
       npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }", floats({1, 2, 3, 4, 5})), "20 bytes"},
  };
  for (const Case& c : cases) {
    try {
      decode(c.bytes, CV_32FC1, 2, 2);
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.label;
    }
  }
}

}  // namespace
}  // namespace arenavox::repository::npy
