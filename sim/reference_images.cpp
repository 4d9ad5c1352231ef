/*
 * Draws each reference image in memory and saves it under a path built from its name, the scene
 * pieces first, then the effectiveness labels scene by scene. The first file that cannot be
 * written ends the run with an exception, and the files saved before it stay on disk.
 */
#include "sim/reference_images.hpp"

#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "sim/textures.hpp"

namespace arenavox::sim {

namespace {

void write_lossless_webp(const std::filesystem::path& file, const cv::Mat& image) {
  // imwrite does not create folders, so the parent is made first; a folder that already exists is
  // no error.
  std::filesystem::create_directories(file.parent_path());
  // A WebP quality above 100 selects lossless encoding.
  if (!cv::imwrite(file.string(), image, {cv::IMWRITE_WEBP_QUALITY, 101})) {
    throw std::runtime_error("could not write " + file.string());
  }
}

}  // namespace

std::vector<std::filesystem::path> write_reference_images(const std::filesystem::path& image_root) {
  using repository::images::SceneImageLoader;
  std::vector<std::filesystem::path> written;
  for (const auto name : SceneImageLoader::NAMES) {
    written.push_back(image_root / "scene" / (std::string(SceneImageLoader::file_stem(name)) + ".webp"));
    write_lossless_webp(written.back(), scene_piece(name));
  }
  for (const auto scene : domains::ALL_MOVE_SCENES) {
    for (const auto effectiveness : domains::ALL_EFFECTIVENESS) {
      written.push_back(image_root / "move" / std::string(domains::folder_name(scene)) /
                        (std::string(domains::file_name(effectiveness)) + ".webp"));
      write_lossless_webp(written.back(), effectiveness_mark(scene, effectiveness));
    }
  }
  return written;
}

}  // namespace arenavox::sim
