#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "temp_dir.hpp"

namespace arenavox::testing {

// A temporary tree of opponent reference icons, <path>/opponent/<category>/<file>, with the six
// category directories present and empty at first. Removed with the object.
class IconDirectory {
 public:
  IconDirectory();

  // The directory to give PokemonImageLoader.
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path category(std::string_view name) const { return path() / "opponent" / std::string(name); }

  // Writes <id>.webp, lossless.
  void add(std::string_view category, std::string_view id, const cv::Mat& image) const;
  // Writes a file with arbitrary content.
  void add_file(std::string_view category, std::string_view file_name, std::string_view content) const;
  void remove_category(std::string_view category) const;

 private:
  TempDir dir_;
};

}  // namespace arenavox::testing
