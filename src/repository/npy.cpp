/*
 * Turns single-channel 2-D matrices into NPY bytes and back. Reading starts in parse_header, which
 * checks the preamble and gives the header text to LiteralParser; to_header makes a Header of the
 * resulting Value tree. check_layout compares that with the wanted type and size, and decode runs
 * both before it copies any data. Writing goes through encode, which formats the header text
 * itself. Input that does not fit ends in FormatError, an unsupported matrix in
 * std::invalid_argument.
 */
#include "repository/npy.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

namespace arenavox::repository::npy {

namespace {

// The hex escape ends at the N, which is no hex digit, so this is six characters; parse_header
// counts on that when it reads the version from bytes 6 and 7.
constexpr std::string_view MAGIC = "\x93NUMPY";
constexpr std::size_t ARRAY_ALIGN = 64;
// numpy leaves this many digits of room for the growing axis, so that an appended array can
// rewrite its header in place.
constexpr std::size_t GROWTH_AXIS_MAX_DIGITS = 21;
// Bounds the recursion of parse_value, so that a long run of opening brackets gives an error
// instead of using up the stack. A valid header needs depth 2: the dict is at 0, the shape tuple
// at 1, its numbers at 2.
constexpr int MAX_NESTING = 8;
constexpr std::uint64_t MAX_INT = std::uint64_t{1} << 62;

// A value of the small part of Python's literal syntax that NPY headers use.
struct Value {
  enum class Kind { DICT, TUPLE, LIST, STRING, INT, BOOL, NONE };
  Kind kind = Kind::NONE;
  std::string text{};          // STRING
  std::uint64_t number = 0;    // INT (never negative: a sign is refused)
  bool flag = false;           // BOOL
  std::vector<Value> items{};  // TUPLE and LIST; DICT as key, value, key, value, …
};

// A recursive-descent parser whose only moving state is pos_: a parse function starts at the first
// character of its value and leaves pos_ just behind it. It holds a view, so the text must outlive
// it, and pos_ is not reset, so one parser serves one parse().
class LiteralParser {
 public:
  explicit LiteralParser(std::string_view text) : text_(text) {}

  Value parse() {
    Value value = parse_value(0);
    // The spaces and the newline that pad a header are skipped here; anything else behind the dict
    // is an error.
    skip_blanks();
    if (pos_ != text_.size()) fail("unexpected text after the dict");
    return value;
  }

 private:
  // The offset counts from the start of the header text, not of the file.
  [[noreturn]] void fail(std::string_view what) const {
    throw FormatError(fmt::format("the NPY header is no valid literal: {} at offset {}", what, pos_));
  }

  void skip_blanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Blanks are skipped even when the answer is false, so a second take() for another character can
  // follow at once.
  bool take(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  Value parse_value(int depth) {
    if (depth > MAX_NESTING) fail("nested too deeply");
    skip_blanks();
    if (pos_ == text_.size()) fail("the text ends where a value should be");
    const char c = text_[pos_];
    if (c == '{') return parse_dict(depth);
    if (c == '(') return parse_sequence(depth, ')', Value::Kind::TUPLE);
    if (c == '[') return parse_sequence(depth, ']', Value::Kind::LIST);
    if (c == '\'' || c == '"') return parse_string();
    if (c >= '0' && c <= '9') return parse_int();
    // parse_name would refuse the sign too, but only as an unknown value.
    if (c == '-') fail("a negative number");
    return parse_name();
  }

  // Accepts an empty dict and a comma before the closing brace, which numpy writes. Keys may be of
  // any kind here; to_header insists on strings.
  Value parse_dict(int depth) {
    ++pos_;
    Value dict{.kind = Value::Kind::DICT};
    while (!take('}')) {
      dict.items.push_back(parse_value(depth + 1));
      if (!take(':')) fail("':' expected");
      dict.items.push_back(parse_value(depth + 1));
      if (!take(',')) {
        if (!take('}')) fail("',' or '}' expected");
        break;
      }
    }
    return dict;
  }

  // A tuple or list; "(x)" without a comma is x itself, as in Python.
  Value parse_sequence(int depth, char close, Value::Kind kind) {
    ++pos_;
    Value sequence{.kind = kind};
    // Tells (5,) from (5): it stays true only if a comma followed the last item.
    bool comma = false;
    while (!take(close)) {
      sequence.items.push_back(parse_value(depth + 1));
      comma = take(',');
      if (!comma) {
        if (!take(close)) fail(fmt::format("',' or '{}' expected", close));
        break;
      }
    }
    // (5,) stays a tuple of one item, while (5) becomes the number 5, which to_header refuses as a
    // shape. [5] stays a list.
    if (kind == Value::Kind::TUPLE && sequence.items.size() == 1 && !comma) return std::move(sequence.items.front());
    return sequence;
  }

  Value parse_string() {
    const char quote = text_[pos_++];
    Value value{.kind = Value::Kind::STRING};
    while (pos_ < text_.size() && text_[pos_] != quote) {
      // Escapes are refused rather than decoded, so the characters between the quotes are the
      // value as it stands.
      if (text_[pos_] == '\\' || text_[pos_] == '\n') fail("an escape or line break in a string");
      value.text.push_back(text_[pos_++]);
    }
    if (pos_ == text_.size()) fail("a string is not closed");
    ++pos_;
    return value;
  }

  // Stops at the first character that is no digit and leaves it to the caller: in (1.5, 2) the 1
  // is read, then the point fails as neither a comma nor a bracket.
  Value parse_int() {
    Value value{.kind = Value::Kind::INT};
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value.number = value.number * 10 + static_cast<std::uint64_t>(text_[pos_++] - '0');
      if (value.number > MAX_INT) fail("a number too large");
    }
    // Python 2's long suffix, which old numpy versions wrote into shapes.
    if (pos_ < text_.size() && (text_[pos_] == 'L' || text_[pos_] == 'l')) ++pos_;
    return value;
  }

  Value parse_name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    const std::string_view name = text_.substr(start, pos_ - start);
    if (name == "True") return {.kind = Value::Kind::BOOL, .flag = true};
    if (name == "False") return {.kind = Value::Kind::BOOL, .flag = false};
    if (name == "None") return {.kind = Value::Kind::NONE};
    // Goes back so that the offset in the message points at the start of the word. A character
    // that is no letter ends up here too, with an empty name.
    pos_ = start;
    fail("an unknown value");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Starts at the last byte, the most significant, whatever the machine's own order: 0x10 0x27 gives
// 39, then 39 * 256 + 16 = 10000.
std::uint64_t read_little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

Header to_header(const Value& dict) {
  if (dict.kind != Value::Kind::DICT) throw FormatError("the NPY header is not a dict");
  Header header;
  // One bit for each key: 1 for descr, 2 for fortran_order, 4 for shape. A repeated key fails its
  // own branch and falls through to the last else with the unknown ones, so 7 at the end means
  // that the three came once each, in any order.
  int seen = 0;
  // parse_dict adds a key and its value together, so the count is even and item i + 1 exists.
  for (std::size_t i = 0; i < dict.items.size(); i += 2) {
    const Value& key = dict.items[i];
    const Value& value = dict.items[i + 1];
    if (key.kind != Value::Kind::STRING) throw FormatError("the NPY header has a key that is not a string");
    if (key.text == "descr" && !(seen & 1)) {
      if (value.kind != Value::Kind::STRING)
        throw FormatError("the NPY header's dtype is structured; only plain ones are read");
      header.descr = value.text;
      seen |= 1;
    } else if (key.text == "fortran_order" && !(seen & 2)) {
      if (value.kind != Value::Kind::BOOL) throw FormatError("the NPY header's fortran_order is not True or False");
      header.fortran_order = value.flag;
      seen |= 2;
    } else if (key.text == "shape" && !(seen & 4)) {
      if (value.kind != Value::Kind::TUPLE) throw FormatError("the NPY header's shape is not a tuple");
      // An empty tuple passes and gives an empty shape; the number of dimensions is check_layout's
      // concern.
      for (const Value& dimension : value.items) {
        if (dimension.kind != Value::Kind::INT)
          throw FormatError("the NPY header's shape holds something else than numbers");
        header.shape.push_back(dimension.number);
      }
      seen |= 4;
    } else {
      throw FormatError(
          fmt::format("the NPY header has the key '{}' more than once or where it has no place", key.text));
    }
  }
  if (seen != 7) throw FormatError("the NPY header lacks one of 'descr', 'fortran_order' and 'shape'");
  return header;
}

// Writes a tuple as Python does: (5,) for one dimension, (5, 3) for two, () for none. encode puts
// this text into the header, so it must stay a valid literal.
std::string shape_text(const std::vector<std::uint64_t>& shape) {
  if (shape.size() == 1) return fmt::format("({},)", shape.front());
  return fmt::format("({})", fmt::join(shape, ", "));
}

std::size_t element_size(int depth) {
  switch (depth) {
    case CV_8U:
      return 1;
    case CV_32F:
      return 4;
    default:
      throw std::invalid_argument("only 8-bit unsigned and 32-bit float arrays are stored");
  }
}

// Sets swap when the stored floats have the other byte order than this machine: on a little-endian
// one "<f4" leaves it false and ">f4" makes it true. Single bytes have no order, so for CV_8U any
// of the four prefixes fits.
bool descr_fits(std::string_view descr, int depth, bool& swap) {
  swap = false;
  if (depth == CV_8U) return descr == "|u1" || descr == "<u1" || descr == ">u1" || descr == "=u1";
  const bool little = std::endian::native == std::endian::little;
  if (descr == "<f4" || descr == ">f4") {
    swap = (descr[0] == '<') != little;
    return true;
  }
  return false;
}

}  // namespace

ParsedHeader parse_header(std::span<const std::uint8_t> bytes) {
  // Ten bytes cover the magic, the version and the 2-byte length of format 1.0. The longer length
  // field is checked for below, once the version is known.
  if (bytes.size() < MAGIC.size() + 4) throw FormatError("too short for an NPY array");
  // Where char is signed the first magic character is negative, so both sides are compared as
  // unsigned bytes.
  if (!std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    throw FormatError("not an NPY array (its first bytes are no \\x93NUMPY)");
  }
  const int major = bytes[6];
  const int minor = bytes[7];
  std::size_t length_bytes = 0;
  if (major == 1 && minor == 0) {
    length_bytes = 2;
  } else if ((major == 2 || major == 3) && minor == 0) {
    length_bytes = 4;
  } else {
    throw FormatError(fmt::format("NPY format version {}.{} is not one of 1.0, 2.0 and 3.0", major, minor));
  }
  if (bytes.size() < 8 + length_bytes) throw FormatError("too short for an NPY array");
  const std::uint64_t header_length = read_little_endian(bytes.subspan(8, length_bytes));
  // Refusing a huge length first also keeps the sum start + header_length small.
  if (header_length > MAX_HEADER_BYTES) {
    throw FormatError(
        fmt::format("the NPY header is {} bytes long, more than the {} allowed", header_length, MAX_HEADER_BYTES));
  }
  const std::size_t start = 8 + length_bytes;
  if (bytes.size() < start + header_length) throw FormatError("the NPY header is cut short");
  // Only a view into bytes, but to_header copies what it keeps, so the result does not depend on
  // them.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data() + start), header_length);
  return {.header = to_header(LiteralParser(text).parse()), .data_offset = start + header_length};
}

// The float name follows this machine's byte order, because encode copies the matrix memory
// unchanged.
std::string descr_of(int depth) {
  switch (depth) {
    case CV_8U:
      return "|u1";
    case CV_32F:
      return std::endian::native == std::endian::little ? "<f4" : ">f4";
    default:
      throw std::invalid_argument("only 8-bit unsigned and 32-bit float arrays are stored");
  }
}

std::vector<std::uint8_t> encode(const cv::Mat& array) {
  if (array.dims != 2 || array.channels() != 1)
    throw std::invalid_argument("only single-channel 2-D arrays are stored");
  const std::size_t item = element_size(array.depth());
  // The data is appended as one block below, so a matrix with gaps between its rows, such as a
  // region of a larger one, is cloned into a gapless one first.
  const cv::Mat data = array.isContinuous() ? array : array.clone();
  const std::vector<std::uint64_t> shape = {static_cast<std::uint64_t>(data.rows),
                                            static_cast<std::uint64_t>(data.cols)};
  std::string header = fmt::format("{{'descr': '{}', 'fortran_order': False, 'shape': {}, }}", descr_of(data.depth()),
                                   shape_text(shape));
  // 480 rows have 3 digits and get 18 spaces. An int has at most 10 digits, so the difference
  // cannot go below zero.
  header.append(GROWTH_AXIS_MAX_DIGITS - std::to_string(shape.front()).size(), ' ');
  // The magic, the version and the 2-byte length come first; a newline ends the header.
  const std::size_t used = MAGIC.size() + 2 + 2 + header.size() + 1;
  // For 480 x 640 bytes the text with its growth room is 81 long, so used is 6 + 2 + 2 + 81 + 1 =
  // 92; 36 spaces bring it to 128. If used is a multiple of 64 already, another 64 are added, not
  // none.
  header.append(ARRAY_ALIGN - used % ARRAY_ALIGN, ' ');
  header.push_back('\n');
  if (header.size() > 0xffff) throw std::invalid_argument("the NPY header does not fit format 1.0");

  std::vector<std::uint8_t> bytes(MAGIC.begin(), MAGIC.end());
  bytes.push_back(1);
  bytes.push_back(0);
  bytes.push_back(static_cast<std::uint8_t>(header.size() & 0xff));
  bytes.push_back(static_cast<std::uint8_t>(header.size() >> 8));
  bytes.insert(bytes.end(), header.begin(), header.end());
  const auto* begin = data.ptr<std::uint8_t>();
  bytes.insert(bytes.end(), begin, begin + data.total() * item);
  return bytes;
}

std::size_t check_layout(const Header& header, int type, int rows, int cols) {
  const int depth = CV_MAT_DEPTH(type);
  bool swap = false;
  if (!descr_fits(header.descr, depth, swap)) {
    throw FormatError(fmt::format("its dtype is '{}', not '{}'", header.descr, descr_of(depth)));
  }
  if (header.fortran_order) throw FormatError("it is stored in Fortran order, not in C order");
  const std::vector<std::uint64_t> expected = {static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols)};
  // Comparing whole vectors covers the number of dimensions too: (480,) and (480, 640, 1) both
  // differ from (480, 640).
  if (header.shape != expected) {
    throw FormatError(fmt::format("its shape is {}, not {}", shape_text(header.shape), shape_text(expected)));
  }
  return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * element_size(depth);
}

cv::Mat decode(std::span<const std::uint8_t> bytes, int type, int rows, int cols) {
  const auto [header, offset] = parse_header(bytes);
  const std::size_t size = check_layout(header, type, rows, cols);
  // parse_header made sure that offset lies within bytes, so the subtraction cannot wrap. Surplus
  // bytes are refused as well as missing ones.
  if (bytes.size() - offset != size) {
    throw FormatError(fmt::format("it holds {} bytes of data, not the {} of its shape", bytes.size() - offset, size));
  }
  const int depth = CV_MAT_DEPTH(type);
  const std::size_t item = element_size(depth);
  bool swap = false;
  // Called again for swap alone; check_layout has already refused a dtype that does not fit.
  descr_fits(header.descr, depth, swap);
  // A newly allocated matrix has no gaps between rows, so one memcpy fills it.
  cv::Mat array(rows, cols, CV_MAKETYPE(depth, 1));
  std::memcpy(array.data, bytes.data() + offset, size);
  if (swap) {
    auto* data = array.ptr<std::uint8_t>();
    // Reverses the bytes within each element: 3f 80 00 00 becomes 00 00 80 3f.
    for (std::size_t i = 0; i < size; i += item) std::reverse(data + i, data + i + item);
  }
  return array;
}

}  // namespace arenavox::repository::npy
