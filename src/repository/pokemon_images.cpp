/*
 * Loads the opponent icons by category. The constructor reads the held categories into held_;
 * iterate_opponents then hands out either a pointer to those images or a list of paths, from which
 * OpponentIcons reads a file at each access.
 */
#include "repository/pokemon_images.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

namespace arenavox::repository::images {

namespace {

// A missing or undecodable file gives an empty image; the comparison that uses it reports it.
cv::Mat read_icon(const std::filesystem::path& file) {
  try {
    return cv::imread(file.string(), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return {};
  }
}

OpponentIcon icon_of(const std::filesystem::path& file) { return {file.stem().string(), read_icon(file)}; }

}  // namespace

std::vector<std::filesystem::path> list_icon_files(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  if (error) {
    throw std::runtime_error("opponent icon directory " + directory.string() + " cannot be listed: " + error.message());
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : it) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified, hence the sort. Names compare as text, so 10.png comes before
  // 9.png.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

OpponentIcon OpponentIcons::operator[](std::size_t i) const {
  // at() makes an index out of range an exception in both cases.
  if (held_) return held_->at(i);
  return icon_of(files_.at(i));
}

std::string_view PokemonImageLoader::dir_name(Name name) {
  switch (name) {
    case Name::VERY_MAJOR:
      return "very-major";
    case Name::MAJOR:
      return "major";
    case Name::LEGEND:
      return "legend";
    case Name::NORMAL:
      return "normal";
    case Name::EVOLVING:
      return "evolving";
    case Name::NOT_EVOLVED:
      return "not-evolved";
  }
  throw std::invalid_argument("unknown opponent icon category");
}

bool PokemonImageLoader::is_held(Name name) { return name != Name::EVOLVING && name != Name::NOT_EVOLVED; }

PokemonImageLoader::PokemonImageLoader(resources::ResourceDirectory path) : path_(std::move(path)) {
  for (const Name name : NAMES) {
    if (!is_held(name)) continue;
    // Creates the entry even if the directory has no files, so that held_.at() in
    // iterate_opponents finds it.
    auto& icons = held_[name];
    for (const auto& file : directory(name).files()) icons.push_back(icon_of(file));
  }
}

OpponentIcons PokemonImageLoader::iterate_opponents(Name name) const {
  // The result only points into held_, so the loader must outlive it. The other kind owns its
  // paths.
  if (is_held(name)) return OpponentIcons(held_.at(name));
  return OpponentIcons(directory(name).files());
}

std::string PokemonImageLoader::relative_directory(Name name) { return "opponent/" + std::string(dir_name(name)); }

resources::ResourceDirectory PokemonImageLoader::directory(Name name) const {
  return path_.sub("opponent").sub(dir_name(name));
}

}  // namespace arenavox::repository::images
