/*
 * Builds the opponent icon tree on disk: the constructor makes the category folders, and the other
 * methods find them again by name through category().
 */
#include "icon_directory.hpp"

#include <fstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace arenavox::testing {

namespace {
constexpr std::string_view CATEGORIES[] = {"very-major", "major", "legend", "normal", "evolving", "not-evolved"};
}  // namespace

IconDirectory::IconDirectory() {
  // this-> is needed because the loop variable hides the method of the same name.
  for (const auto category : CATEGORIES) std::filesystem::create_directories(this->category(category));
}

void IconDirectory::add(std::string_view category, std::string_view id, const cv::Mat& image) const {
  const auto file = this->category(category) / (std::string(id) + ".webp");
  // In OpenCV a WebP quality above 100 selects lossless compression.
  if (!cv::imwrite(file.string(), image, {cv::IMWRITE_WEBP_QUALITY, 101})) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

void IconDirectory::add_file(std::string_view category, std::string_view file_name, std::string_view content) const {
  std::ofstream(this->category(category) / std::string(file_name), std::ios::binary) << content;
}

void IconDirectory::remove_category(std::string_view category) const {
  // remove_all does not treat a missing folder as an error.
  std::filesystem::remove_all(this->category(category));
}

}  // namespace arenavox::testing
