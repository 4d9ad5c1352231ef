#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "repository/resources.hpp"

namespace arenavox::repository::images {

// An opponent reference icon: its image id ("NNNN-FF", the file name without its extension)
// and the image read in colour (empty when the file is missing or not an image).
using OpponentIcon = std::pair<std::string, cv::Mat>;

// The icons of one category in listing order (ascending file name). For a held category they
// are the images read at start-up; otherwise each element is read from disk when it is taken.
class OpponentIcons {
 public:
  explicit OpponentIcons(const std::vector<OpponentIcon>& held) : held_(&held) {}
  explicit OpponentIcons(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}

  std::size_t size() const { return held_ ? held_->size() : files_.size(); }
  // The id and image of the i-th icon; reads the file when the category is not held. Safe to
  // call from several threads at once.
  OpponentIcon operator[](std::size_t i) const;

  class iterator {
   public:
    using value_type = OpponentIcon;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const OpponentIcons* icons, std::size_t i) : icons_(icons), i_(i) {}
    OpponentIcon operator*() const { return (*icons_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      auto copy = *this;
      ++i_;
      return copy;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const OpponentIcons* icons_ = nullptr;
    std::size_t i_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  const std::vector<OpponentIcon>* held_ = nullptr;
  std::vector<std::filesystem::path> files_;
};

// The opponent reference icons below <path>/opponent/<category>, with the user's own icons of
// each category among them. The four categories searched first are read once, at construction,
// and held; the two searched last are listed and read again on every call, as recognition needs
// them only at team preview.
class PokemonImageLoader {
 public:
  enum class Name : std::uint8_t { VERY_MAJOR, MAJOR, LEGEND, NORMAL, EVOLVING, NOT_EVOLVED };
  static constexpr std::array<Name, 6> NAMES = {Name::VERY_MAJOR, Name::MAJOR,    Name::LEGEND,
                                                Name::NORMAL,     Name::EVOLVING, Name::NOT_EVOLVED};

  // The directory name: "very-major", "major", "legend", "normal", "evolving", "not-evolved".
  static std::string_view dir_name(Name name);
  // True for the four categories read at construction.
  static bool is_held(Name name);

  // Fails (std::runtime_error) when the directory of a held category is missing.
  explicit PokemonImageLoader(resources::ResourceDirectory path);

  // Every file of the category's directory as (id, image), in ascending file-name order. Fails
  // (std::runtime_error) when the directory of a category that is not held is missing.
  OpponentIcons iterate_opponents(Name name) const;

  const std::filesystem::path& path() const { return path_.shipped(); }
  // "opponent/<category>", below the directory.
  static std::string relative_directory(Name name);

 private:
  resources::ResourceDirectory directory(Name name) const;

  resources::ResourceDirectory path_;
  std::map<Name, std::vector<OpponentIcon>> held_;
};

// The files of a directory (every regular file, whatever its extension) in ascending name
// order. Fails (std::runtime_error) when the directory is missing.
std::vector<std::filesystem::path> list_icon_files(const std::filesystem::path& directory);

}  // namespace arenavox::repository::images
