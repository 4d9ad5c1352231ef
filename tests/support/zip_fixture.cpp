/*
 * Builds ZIP archives and NPY files in memory, field by field, so that headers can claim what the
 * data does not bear out, and reads archives back through libzip. For an archive, each member's
 * local header and data go straight into the output while its directory entry gathers in a second
 * buffer. That buffer follows the last member, and the end records that point to it come last.
 * Both formats share one little-endian byte writer.
 */
#include "zip_fixture.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zip.h>
#include <zlib.h>

namespace arenavox::testing {

namespace {

// Writes integers lowest byte first on any host, as ZIP and NPY headers need. Bits above the
// field's width are dropped: u16(0x12345) gives 45 23.
class Bytes {
 public:
  void u16(std::uint64_t value) { put(value, 2); }
  void u32(std::uint64_t value) { put(value, 4); }
  void u64(std::uint64_t value) { put(value, 8); }
  void append(const std::vector<std::uint8_t>& bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }
  void append(std::string_view text) { data.insert(data.end(), text.begin(), text.end()); }

  std::vector<std::uint8_t> data;

 private:
  void put(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
};

std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& data) {
  z_stream stream{};
  // Negative window bits leave out the zlib header and checksum, since a ZIP member holds the bare
  // deflate stream.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // The bound is the worst case for one call, so a single deflate with Z_FINISH must reach the end
  // of the stream; the buffer is then cut to the bytes written.
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

constexpr std::uint16_t DOS_DATE = (44 << 9) | (5 << 5) | 17;  // 2024-05-17, as the Python fixtures

}  // namespace

std::vector<std::uint8_t> zip_archive(const std::vector<ZipMember>& members, bool zip64_end) {
  Bytes archive;
  Bytes central;
  for (const ZipMember& member : members) {
    const std::vector<std::uint8_t> stored = member.deflate ? raw_deflate(member.data) : member.data;
    // A declared size changes only the uncompressed size in the headers; the checksum and the
    // compressed size still describe the real data.
    const std::uint64_t size = member.declared_size.value_or(member.data.size());
    const auto crc = static_cast<std::uint32_t>(crc32(0, member.data.data(), static_cast<uInt>(member.data.size())));
    // Taken before the local header is written, because the directory entry must point to that
    // header's first byte.
    const std::uint64_t offset = archive.data.size();
    const std::uint16_t method = member.deflate ? 8 : 0;
    const bool zip64_sizes = member.zip64_local || size >= 0xffffffff;

    archive.u32(0x04034b50);
    archive.u16(zip64_sizes ? 45 : 20);
    archive.u16(0);
    archive.u16(method);
    archive.u16(0);
    archive.u16(DOS_DATE);
    archive.u32(crc);
    // 0xffffffff in a 32-bit size field sends the reader to the ZIP64 extra field.
    archive.u32(zip64_sizes ? 0xffffffff : stored.size());
    archive.u32(zip64_sizes ? 0xffffffff : size);
    archive.u16(member.name.size());
    // The extra field takes 20 bytes: two for its id, two for its length and 16 for the two sizes,
    // the uncompressed one first.
    archive.u16(zip64_sizes ? 20 : 0);
    archive.append(member.name);
    if (zip64_sizes) {
      archive.u16(0x0001);
      archive.u16(16);
      archive.u64(size);
      archive.u64(stored.size());
    }
    archive.append(stored);

    // Like Python's zipfile, the central directory only carries ZIP64 sizes when they need it.
    const bool central_zip64 = size >= 0xffffffff;
    central.u32(0x02014b50);
    central.u16(45);
    central.u16(zip64_sizes ? 45 : 20);
    central.u16(0);
    central.u16(method);
    central.u16(0);
    central.u16(DOS_DATE);
    central.u32(crc);
    central.u32(central_zip64 ? 0xffffffff : stored.size());
    central.u32(central_zip64 ? 0xffffffff : size);
    central.u16(member.name.size());
    central.u16(central_zip64 ? 20 : 0);
    central.u16(0);
    central.u16(0);
    central.u16(0);
    central.u32(0);
    // Kept in 32 bits without a ZIP64 form, so each member must start below 4 GiB.
    central.u32(offset);
    central.append(member.name);
    if (central_zip64) {
      central.u16(0x0001);
      central.u16(16);
      central.u64(size);
      central.u64(stored.size());
    }
  }
  const std::uint64_t central_offset = archive.data.size();
  archive.append(central.data);
  const std::uint64_t count = members.size();
  if (zip64_end) {
    const std::uint64_t record_offset = archive.data.size();
    archive.u32(0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 × 8 = 44.
    archive.u64(44);
    archive.u16(45);
    archive.u16(45);
    archive.u32(0);
    archive.u32(0);
    archive.u64(count);
    archive.u64(count);
    archive.u64(central.data.size());
    archive.u64(central_offset);
    // The locator, which leads a reader from the end of the archive back to the ZIP64 record
    // above.
    archive.u32(0x07064b50);
    archive.u32(0);
    archive.u64(record_offset);
    archive.u32(1);
  }
  archive.u32(0x06054b50);
  archive.u16(0);
  archive.u16(0);
  // With ZIP64 the counts, size and offset here are all ones, and the true values stand in the
  // ZIP64 record.
  archive.u16(zip64_end ? 0xffff : count);
  archive.u16(zip64_end ? 0xffff : count);
  archive.u32(zip64_end ? 0xffffffff : central.data.size());
  archive.u32(zip64_end ? 0xffffffff : central_offset);
  archive.u16(0);
  return archive.data;
}

std::vector<std::uint8_t> npy_bytes(std::string_view dict, const std::vector<std::uint8_t>& data, std::uint8_t major) {
  const std::size_t length_bytes = major == 1 ? 2 : 4;
  std::string header(dict);
  // Counts the magic and version (8), the length field, the dict and the final newline.
  const std::size_t used = 8 + length_bytes + header.size() + 1;
  // Makes the data start at a multiple of 64. A 60-character dict in version 1 uses 71 bytes, so
  // 57 spaces bring it to 128; a header that already fits gets 64 more.
  header.append(64 - used % 64, ' ');
  header.push_back('\n');
  Bytes bytes;
  bytes.append(std::string_view("\x93NUMPY"));
  bytes.data.push_back(major);
  bytes.data.push_back(0);
  if (length_bytes == 2) {
    bytes.u16(header.size());
  } else {
    bytes.u32(header.size());
  }
  bytes.append(header);
  bytes.append(data);
  return bytes.data;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> read_zip_members(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> members;
  for (zip_int64_t index = 0; index < zip_get_num_entries(archive, 0); ++index) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat);
    std::vector<std::uint8_t> bytes(stat.size);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    const zip_int64_t read = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    // The buffer has the size that the archive states, so a member that unpacks to less, or fails
    // to unpack, ends here.
    if (read != static_cast<zip_int64_t>(bytes.size())) throw std::runtime_error("short member");
    // The name belongs to the open archive and must be copied before the discard below.
    members.emplace_back(stat.name, std::move(bytes));
  }
  zip_discard(archive);
  return members;
}

// Replaces an existing file; binary mode keeps newline bytes as they are.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace arenavox::testing
