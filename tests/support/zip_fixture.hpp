#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arenavox::testing {

// One member of a ZIP archive built byte by byte, for archives that no well-behaved writer
// would make.
struct ZipMember {
  std::string name;
  std::vector<std::uint8_t> data;
  bool deflate = true;
  // The uncompressed size that the headers claim, when it is not the true one.
  std::optional<std::uint64_t> declared_size{};
  // The layout numpy's savez gives every member (Python's zipfile with force_zip64): sizes of
  // 0xFFFFFFFF in the local header and the true ones in its ZIP64 extra field.
  bool zip64_local = true;
};

// A ZIP archive of `members`, with the ZIP64 end of central directory records when `zip64_end`.
std::vector<std::uint8_t> zip_archive(const std::vector<ZipMember>& members, bool zip64_end = false);

// The NPY bytes with a header of the given dict text, padded as numpy pads it, then `data`.
std::vector<std::uint8_t> npy_bytes(std::string_view dict, const std::vector<std::uint8_t>& data,
                                    std::uint8_t major = 1);

// The names and uncompressed bytes of every member of the archive at `path`, in archive order.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> read_zip_members(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace arenavox::testing
