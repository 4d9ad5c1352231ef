#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <opencv2/core.hpp>

#include "domains/moves.hpp"
#include "repository/memo.hpp"
#include "repository/pokemon_images.hpp"
#include "repository/resources.hpp"

namespace arenavox::repository::images {

// Each loader memoises this many images; more than every scene piece or move label.
inline constexpr std::size_t MEMO_CAPACITY = 20;

// Reads a reference image in colour (8-bit BGR, alpha dropped). A missing or undecodable file
// gives an empty image: the caller that needs it reports the problem, naming the file.
cv::Mat read_reference_image(const std::filesystem::path& file);

// The effectiveness labels of the two move screens: <path>/<scene>/<effectiveness>.webp, the
// user's own where they have one. Like every loader, used from the polling thread only: its memo
// has no lock.
class MoveImageLoader {
 public:
  explicit MoveImageLoader(resources::ResourceDirectory path) : path_(std::move(path)) {}

  // Read once, then served from the memo (an empty image included).
  cv::Mat load(domains::MoveScene scene, domains::Effectiveness effectiveness) const;
  std::filesystem::path file(domains::MoveScene scene, domains::Effectiveness effectiveness) const;
  // Below the directory: "<scene>/<effectiveness>.webp".
  static std::string relative_file(domains::MoveScene scene, domains::Effectiveness effectiveness);
  const std::filesystem::path& path() const { return path_.shipped(); }

 private:
  resources::ResourceDirectory path_;
  mutable LruMemo<std::pair<domains::MoveScene, domains::Effectiveness>, cv::Mat> memo_{MEMO_CAPACITY};
};

// The twelve reference pieces of the battle screens: <path>/<name>.webp.
class SceneImageLoader {
 public:
  enum class Name : std::uint8_t {
    ABILITY_LABEL,
    CANCELING_NO,
    CANCELING_YES,
    ICON_BUTTON_B,
    ICON_BUTTON_Y,
    ICON_ESCAPE_RIGHT_HALF,
    SELECTION_BUTTON,
    SELECTION_COMPLETE,
    SELECTION_TIMER,
    STATUS_01,
    STATUS_02,
    STATUS_03,
  };
  static constexpr std::array<Name, 12> NAMES = {
      Name::ABILITY_LABEL,    Name::CANCELING_NO,       Name::CANCELING_YES,
      Name::ICON_BUTTON_B,    Name::ICON_BUTTON_Y,      Name::ICON_ESCAPE_RIGHT_HALF,
      Name::SELECTION_BUTTON, Name::SELECTION_COMPLETE, Name::SELECTION_TIMER,
      Name::STATUS_01,        Name::STATUS_02,          Name::STATUS_03};

  // The file stem: "ability-label", "canceling-no", …
  static std::string_view file_stem(Name name);

  explicit SceneImageLoader(resources::ResourceDirectory path) : path_(std::move(path)) {}

  // Read once, then served from the memo (an empty image included).
  cv::Mat load(Name name) const;
  // The user's file where they have one, else the shipped one.
  std::filesystem::path file(Name name) const;
  // "<name>.webp".
  static std::string file_name(Name name);
  const std::filesystem::path& path() const { return path_.shipped(); }

 private:
  resources::ResourceDirectory path_;
  mutable LruMemo<Name, cv::Mat> memo_{MEMO_CAPACITY};
};

// Makes the image loaders over one base directory, by default <resource root>/image, and the
// user's references over it, if any.
class ImageLoaderFactory {
 public:
  explicit ImageLoaderFactory(std::optional<resources::ResourceDirectory> path = std::nullopt);

  const std::filesystem::path& base() const { return base_.shipped(); }
  // Reads the four held icon categories at once; fails when one of their directories is missing.
  PokemonImageLoader pokemon() const { return PokemonImageLoader(base_.sub("pokemon")); }
  MoveImageLoader move() const { return MoveImageLoader(base_.sub("move")); }
  SceneImageLoader scene() const { return SceneImageLoader(base_.sub("scene")); }

 private:
  resources::ResourceDirectory base_;
};

}  // namespace arenavox::repository::images
