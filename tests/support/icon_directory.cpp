#include "icon_directory.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>


namespace arenavox::testing {

namespace {
constexpr std::string_view CATEGORIES[] = {"very-major", "major", "legend", "normal", "evolving", "not-evolved"};
std::atomic<int> counter{0};
}  // namespace

IconDirectory::IconDirectory() {
  // Test cases run in parallel processes: a random name keeps their trees apart.
  std::random_device random;
  const auto unique = std::to_string(random()) + std::to_string(random()) + "-" + std::to_string(counter++);
  path_ = std::filesystem::temp_directory_path() / ("arnvx-icons-" + unique);
  std::filesystem::remove_all(path_);
  for (const auto category : CATEGORIES) std::filesystem::create_directories(this->category(category));
}

IconDirectory::~IconDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void IconDirectory::add(std::string_view category, std::string_view id, const cv::Mat& image) const {
  const auto file = this->category(category) / (std::string(id) + ".webp");
  if (!cv::imwrite(file.string(), image, {cv::IMWRITE_WEBP_QUALITY, 101})) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

void IconDirectory::add_file(std::string_view category, std::string_view file_name, std::string_view content) const {
  std::ofstream(this->category(category) / std::string(file_name), std::ios::binary) << content;
}

void IconDirectory::remove_category(std::string_view category) const { std::filesystem::remove_all(this->category(category)); }

}  // namespace arenavox::testing
