/*
 * Loads and saves the two model archives, the omen masks and the tera type histograms, through two
 * private wrappers around libzip. A load opens an NpzReader, walks the members by index, maps each
 * name to its place in the model and has read() check and decode the array. A save checks the
 * matrices first, then hands them to an NpzWriter, which writes the file in close(). Failures of
 * either wrapper surface as ArrayFileError, while unfit matrices passed to a save give
 * std::invalid_argument before the file is touched.
 */
#include "repository/arrays.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/std.h>
#include <map>
#include <string>

#include <zip.h>

#include "repository/npy.hpp"
#include "repository/resources.hpp"

namespace arenavox::repository {

namespace {

namespace fs = std::filesystem;
using domains::TeraType;

// NpzWriter::add() appends this and NpzReader::array_name() strips it, so the rest of the code
// deals in bare names: "mask_inner.npy" is "mask_inner".
constexpr std::string_view NPY_SUFFIX = ".npy";
// The mask names are part of the file format: saving writes them and loading matches them exactly,
// so changing one makes existing model files unreadable.
constexpr std::string_view MASK_INNER = "mask_inner";
constexpr std::string_view MASK_OUTER = "mask_outer";
// The compression of the written archives: the histograms are sparse and shrink a lot.
constexpr zip_uint32_t COMPRESSION_LEVEL = 9;
// Every member is dated 1980-01-01 00:00, the earliest ZIP date, so that a rebuilt model is
// byte for byte the same file.
constexpr zip_uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t DOS_TIME = 0;

// A member name fit for a message: printable ASCII as it is, other bytes as \xNN, cut at 80.
std::string printable(std::string_view name) {
  std::string text;
  // The cut counts input bytes, not output characters, so 80 unprintable bytes still give 320
  // characters.
  for (const char c : name.substr(0, 80)) {
    // Plain char may be signed; without the cast a byte such as 0xc3 could turn negative and fail
    // to print as \xc3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      text.push_back(c);
    } else {
      text += fmt::format("\\x{:02x}", byte);
    }
  }
  if (name.size() > 80) text += "…";
  return text;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// One NPZ archive opened for reading, with the checks that make a lying archive fail.
class NpzReader {
 public:
  explicit NpzReader(fs::path file) : file_(std::move(file)) {
    int error = 0;
    // When opening fails the constructor throws and the destructor does not run, so a constructed
    // reader has a non-null archive_.
    archive_ = zip_open(file_.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive_ == nullptr) {
      if (error == ZIP_ER_NOENT) fail("the file does not exist");
      if (error == ZIP_ER_NOZIP) fail("it is not a ZIP archive");
      // The loaders do not look for repeated names themselves; they rely on the open refusing
      // them.
      if (error == ZIP_ER_EXISTS) fail("it holds two members of the same name");
      fail(fmt::format("it cannot be opened as a ZIP archive ({})", zip_error_text(error)));
    }
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    // A negative count becomes 0, which both loaders then refuse as a model without its arrays.
    size_ = entries < 0 ? 0 : static_cast<std::size_t>(entries);
  }
  ~NpzReader() { zip_discard(archive_); }
  NpzReader(const NpzReader&) = delete;
  NpzReader& operator=(const NpzReader&) = delete;

  std::size_t size() const { return size_; }

  // The array name of member `index`: its member name without ".npy".
  std::string array_name(std::size_t index) const {
    // The raw flag gives the stored name bytes without any character set conversion, so names are
    // compared as they stand in the archive.
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) fail(fmt::format("member {} has no readable name ({})", index, zip_strerror(archive_)));
    const std::string_view member(name);
    if (!member.ends_with(NPY_SUFFIX)) fail(fmt::format("member '{}' is not an NPY array", printable(member)));
    return std::string(member.substr(0, member.size() - NPY_SUFFIX.size()));
  }

  // The array of member `index`, which must be a `rows` × `cols` array of `type`. Its header is
  // read and checked first; no more than such an array needs is ever allocated, whatever sizes
  // the archive claims.
  cv::Mat read(std::size_t index, const std::string& name, int type, int rows, int cols) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks which fields of the stat it filled in, so the size counts only when its valid
    // bit is set.
    if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      fail_array(name, fmt::format("its size cannot be read ({})", zip_strerror(archive_)));
    }
    Member member(*this, index, name);
    // The first read takes at most 12 + 10000 = 10012 bytes, enough for the longest accepted
    // header, and may already include some or all of the array data.
    std::vector<std::uint8_t> bytes(std::min<zip_uint64_t>(stat.size, npy::MAX_PREAMBLE_BYTES + npy::MAX_HEADER_BYTES));
    member.read(bytes);
    std::size_t size = 0;
    try {
      const npy::ParsedHeader parsed = npy::parse_header(bytes);
      size = parsed.data_offset + npy::check_layout(parsed.header, type, rows, cols);
    } catch (const npy::FormatError& error) {
      // A FormatError knows neither the file nor the array, so it is turned into an ArrayFileError
      // that names both.
      fail_array(name, error.what());
    }
    // This must come before the resize. It proves the size computed from the expected layout
    // equals the claimed one, so the buffer can only grow. For a mask with its data at offset 128
    // that is 128 + 1080 × 1920 = 2073728 bytes, of which 10012 are already here and 2063716 are
    // still to be read.
    if (stat.size != size) {
      fail_array(name, fmt::format("the archive gives it {} bytes, its header and data take {}", stat.size, size));
    }
    const std::size_t start = bytes.size();
    bytes.resize(size);
    member.read(std::span(bytes).subspan(start));
    member.finish();
    try {
      return npy::decode(bytes, type, rows, cols);
    } catch (const npy::FormatError& error) {
      fail_array(name, error.what());
    }
  }

  // Public so that the loaders can report wrong contents with the same prefix as read errors.
  [[noreturn]] void fail(std::string_view what) const {
    throw ArrayFileError(file_, fmt::format("Cannot read the model file {}: {}", file_.string(), what));
  }
  [[noreturn]] void fail_array(std::string_view name, std::string_view what) const {
    fail(fmt::format("array '{}': {}", printable(name), what));
  }

 private:
  // One member opened for reading; every failure names the array.
  class Member {
   public:
    Member(const NpzReader& archive, std::size_t index, const std::string& name)
        : archive_(archive), name_(name), file_(zip_fopen_index(archive.archive_, index, 0)) {
      if (file_ == nullptr) fail(fmt::format("it cannot be opened ({})", zip_strerror(archive.archive_)));
    }
    ~Member() {
      // The pointer is null here after finish() has closed the member; on an exception before
      // that, this closes it.
      if (file_ != nullptr) zip_fclose(file_);
    }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // Fills `bytes` exactly.
    void read(std::span<std::uint8_t> bytes) {
      std::size_t total = 0;
      while (total < bytes.size()) {
        // zip_fread may give fewer bytes than asked for, hence the loop; 0 means the data ended
        // early.
        const zip_int64_t read = zip_fread(file_, bytes.data() + total, bytes.size() - total);
        if (read < 0) fail(fmt::format("it cannot be read ({})", zip_file_strerror(file_)));
        if (read == 0) fail(fmt::format("it ends after {} bytes, short of the size the archive gives", read_ + total));
        total += static_cast<std::size_t>(read);
      }
      // Summed over calls, so that the message about a short member gives the position in the
      // whole member, not in the current read.
      read_ += total;
    }

    // Checks that nothing follows the size the archive gives, and the checksum.
    void finish() {
      std::uint8_t extra = 0;
      // Asking for one byte past the expected end tells an exact fit (0) from surplus data (1),
      // and takes libzip to the end of the data, where it compares the checksum.
      const zip_int64_t read = zip_fread(file_, &extra, 1);
      if (read < 0) fail(fmt::format("it cannot be read ({})", zip_file_strerror(file_)));
      if (read > 0) fail("it holds more data than the archive says");
      const int closed = zip_fclose(file_);
      // Cleared before the result is checked, because fail() throws and the destructor would
      // otherwise close the member a second time.
      file_ = nullptr;
      if (closed != 0) fail(fmt::format("it cannot be read ({})", zip_error_text(closed)));
    }

   private:
    [[noreturn]] void fail(std::string_view what) const { archive_.fail_array(name_, what); }

    // Both references must outlive the Member; it is a local of NpzReader::read(), whose caller
    // holds the name.
    const NpzReader& archive_;
    const std::string& name_;
    zip_file_t* file_;
    std::size_t read_ = 0;
  };

  fs::path file_;
  zip_t* archive_ = nullptr;
  std::size_t size_ = 0;
};

// One NPZ archive being written. libzip writes to a temporary file and renames it over the old
// one on close, so a failed write leaves the old file as it was.
class NpzWriter {
 public:
  explicit NpzWriter(fs::path file) : file_(std::move(file)) {
    int error = 0;
    // Truncating starts from an empty archive, so no members of an older file are carried over.
    archive_ = zip_open(file_.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) fail(zip_error_text(error));
  }
  ~NpzWriter() {
    // Reached with an open archive when close() was not called or failed; the pending changes are
    // dropped. This body runs before buffers_ is destroyed, so the sources never outlive their
    // data.
    if (archive_ != nullptr) zip_discard(archive_);
  }
  NpzWriter(const NpzWriter&) = delete;
  NpzWriter& operator=(const NpzWriter&) = delete;

  void add(std::string_view name, const cv::Mat& array) {
    // The buffer stays alive until close(); a moved vector keeps its heap block.
    const std::vector<std::uint8_t>& bytes = buffers_.emplace_back(npy::encode(array));
    // The last argument, 0, leaves ownership of the bytes with buffers_ instead of having libzip
    // free them.
    zip_source_t* source = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
    if (source == nullptr) fail(zip_strerror(archive_));
    const std::string member = std::string(name) + std::string(NPY_SUFFIX);
    const zip_int64_t index = zip_file_add(archive_, member.c_str(), source, 0);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it must be
      // freed here.
      zip_source_free(source);
      fail(zip_strerror(archive_));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, COMPRESSION_LEVEL) != 0 ||
        zip_file_set_dostime(archive_, entry, DOS_TIME, DOS_DATE, 0) != 0) {
      fail(zip_strerror(archive_));
    }
  }

  void close() {
    // libzip reads the buffers and compresses them during this call, so they are released only
    // afterwards. On failure archive_ stays set and the destructor discards it.
    if (zip_close(archive_) != 0) fail(zip_strerror(archive_));
    archive_ = nullptr;
    buffers_.clear();
  }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw ArrayFileError(file_, fmt::format("Cannot write the model file {}: {}", file_.string(), what));
  }

  fs::path file_;
  zip_t* archive_ = nullptr;
  std::vector<std::vector<std::uint8_t>> buffers_;
};

void check_mask(const cv::Mat& mask, std::string_view name) {
  if (mask.type() != CV_8UC1 || mask.rows != OMEN_MASK_ROWS || mask.cols != OMEN_MASK_COLS) {
    throw std::invalid_argument(fmt::format("{} must be an 8-bit {} × {} mask", name, OMEN_MASK_ROWS, OMEN_MASK_COLS));
  }
}

}  // namespace

ArrayRepository::ArrayRepository(std::optional<fs::path> base_dir)
    : directory_(base_dir ? std::move(*base_dir) : resources::get_resources_path() / "np") {}

fs::path ArrayRepository::file(std::string_view name) const { return directory_.file(std::string(name) + ".npz"); }

bool ArrayRepository::is_user_file(std::string_view name) const {
  return directory_.is_user_file(std::string(name) + ".npz");
}

TerastalOmenModel ArrayRepository::load_terastal_omen_model() const {
  const NpzReader archive(file(TERASTAL_OMEN));
  TerastalOmenModel model;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const std::string name = archive.array_name(index);
    // Picks the field the array belongs in; a null pointer means the name is neither of the two
    // masks.
    cv::Mat* mask = name == MASK_INNER ? &model.mask_inner : name == MASK_OUTER ? &model.mask_outer : nullptr;
    if (mask == nullptr) archive.fail(fmt::format("it holds the array '{}', which is no omen mask", printable(name)));
    *mask = archive.read(index, name, CV_8UC1, OMEN_MASK_ROWS, OMEN_MASK_COLS);
  }
  // A mask still empty after the loop had no member in the archive. When both are missing, the
  // message names the inner one.
  if (model.mask_inner.empty() || model.mask_outer.empty()) {
    archive.fail(fmt::format("it lacks the array '{}'", model.mask_inner.empty() ? MASK_INNER : MASK_OUTER));
  }
  return model;
}

void ArrayRepository::save_terastal_omen_model(const TerastalOmenModel& model) const {
  // Both checks come before the writer is opened, so an unfit mask leaves the existing file alone.
  check_mask(model.mask_inner, MASK_INNER);
  check_mask(model.mask_outer, MASK_OUTER);
  NpzWriter archive(file(TERASTAL_OMEN));
  archive.add(MASK_INNER, model.mask_inner);
  archive.add(MASK_OUTER, model.mask_outer);
  archive.close();
}

std::vector<TeraTypeModel> ArrayRepository::load_tera_type_models() const {
  const NpzReader archive(file(TERA_TYPE));
  if (archive.size() == 0) archive.fail("it holds no references");
  // Checked before anything is reserved or read: 512 histograms of 256 × 256 × 4 bytes bound the
  // data at 128 MiB.
  if (archive.size() > MAX_TERA_TYPE_MODELS) {
    archive.fail(
        fmt::format("it holds {} arrays, more than the {} a model may have", archive.size(), MAX_TERA_TYPE_MODELS));
  }
  std::vector<TeraTypeModel> models;
  models.reserve(archive.size());
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const std::string name = archive.array_name(index);
    // For "fire-00000003" the prefix is "fire"; without a hyphen it is the whole name. A type's
    // written name must therefore hold no hyphen itself.
    const std::string_view prefix = std::string_view(name).substr(0, name.find('-'));
    const std::optional<TeraType> type = domains::tera_type_of(prefix);
    if (!type) archive.fail(fmt::format("the array '{}' is named after no tera type", printable(name)));
    models.emplace_back(*type, archive.read(index, name, CV_32FC1, TERA_TYPE_HISTOGRAM_SIZE, TERA_TYPE_HISTOGRAM_SIZE));
  }
  return models;
}

void ArrayRepository::save_tera_type_models(std::span<const TeraTypeModel> models) const {
  // An archive without references would be refused by load_tera_type_models().
  if (models.empty()) throw std::invalid_argument("a tera type model needs at least one reference");
  for (const auto& [type, histogram] : models) {
    if (histogram.type() != CV_32FC1 || histogram.rows != TERA_TYPE_HISTOGRAM_SIZE ||
        histogram.cols != TERA_TYPE_HISTOGRAM_SIZE) {
      throw std::invalid_argument(fmt::format("the {} reference must be a 32-bit float {} × {} histogram",
                                              domains::value_of(type), TERA_TYPE_HISTOGRAM_SIZE,
                                              TERA_TYPE_HISTOGRAM_SIZE));
    }
  }
  NpzWriter archive(file(TERA_TYPE));
  std::map<TeraType, int> counts;
  for (const auto& [type, histogram] : models) {
    // A type's counter starts at 0 on first use, so fire, water, fire become fire-00000000,
    // water-00000000, fire-00000001. The index keeps the member names distinct, since adding a
    // name twice fails.
    archive.add(fmt::format("{}-{:08d}", domains::value_of(type), counts[type]++), histogram);
  }
  archive.close();
}

}  // namespace arenavox::repository
