/*
 * Finds and reads the reference images for move labels and battle scene pieces. A loader turns its
 * enum values into a relative file name, lets its resource directory resolve that to a path, and
 * reads the image through its memo, so a file is read again only after its entry was evicted.
 */
#include "repository/images.hpp"

#include <string>

#include <opencv2/imgcodecs.hpp>

#include "repository/resources.hpp"

namespace arenavox::repository::images {

cv::Mat read_reference_image(const std::filesystem::path& file) {
  // imread gives an empty image for a missing or undecodable file, which is what we want; the
  // existence check only keeps OpenCV from warning about a missing one on stderr.
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined, or is a
  // directory, counts as missing.
  if (!std::filesystem::is_regular_file(file, error)) return {};
  return cv::imread(file.string(), cv::IMREAD_COLOR);
}

std::string MoveImageLoader::relative_file(domains::MoveScene scene, domains::Effectiveness effectiveness) {
  return std::string(domains::folder_name(scene)) + "/" + std::string(domains::file_name(effectiveness)) + ".webp";
}

std::filesystem::path MoveImageLoader::file(domains::MoveScene scene, domains::Effectiveness effectiveness) const {
  return path_.file(relative_file(scene, effectiveness));
}

cv::Mat MoveImageLoader::load(domains::MoveScene scene, domains::Effectiveness effectiveness) const {
  // Returning a cv::Mat copies only its header, so the caller shares pixels with the memo entry
  // and must clone before changing them.
  return memo_.get({scene, effectiveness},
                   [&](const auto&) { return read_reference_image(file(scene, effectiveness)); });
}

std::string_view SceneImageLoader::file_stem(Name name) {
  switch (name) {
    case Name::ABILITY_LABEL:
      return "ability-label";
    case Name::CANCELING_NO:
      return "canceling-no";
    case Name::CANCELING_YES:
      return "canceling-yes";
    case Name::ICON_BUTTON_B:
      return "icon-button-b";
    case Name::ICON_BUTTON_Y:
      return "icon-button-y";
    case Name::ICON_ESCAPE_RIGHT_HALF:
      return "icon-escape-right-half";
    case Name::SELECTION_BUTTON:
      return "selection-button";
    case Name::SELECTION_COMPLETE:
      return "selection-complete";
    case Name::SELECTION_TIMER:
      return "selection-timer";
    case Name::STATUS_01:
      return "status-01";
    case Name::STATUS_02:
      return "status-02";
    case Name::STATUS_03:
      return "status-03";
  }
  // Reached only by a value outside the enum. A new name needs its own case above, or its file
  // becomes "unknown.webp".
  return "unknown";
}

std::string SceneImageLoader::file_name(Name name) { return std::string(file_stem(name)) + ".webp"; }

std::filesystem::path SceneImageLoader::file(Name name) const { return path_.file(file_name(name)); }

cv::Mat SceneImageLoader::load(Name name) const {
  // The twelve names fit in the memo's 20 entries, so no scene piece is ever evicted.
  return memo_.get(name, [&](Name key) { return read_reference_image(file(key)); });
}

// Reads no image. Each call of move() or scene() makes a loader with its own empty memo, so keep
// the loader to benefit from it.
ImageLoaderFactory::ImageLoaderFactory(std::optional<resources::ResourceDirectory> path)
    : base_(path ? std::move(*path) : resources::get_resources_path() / "image") {}

}  // namespace arenavox::repository::images
