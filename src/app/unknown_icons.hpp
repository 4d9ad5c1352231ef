#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screenshots/images.hpp"
#include "services/pokemons.hpp"

namespace arenavox::app {

// Keeps the opponent icons that matched no reference, so that the user can label them as their
// own references: one PNG per icon place whose best score passed no threshold, named after the
// time of the recognition and the place ("2024-02-01-09-05-03-000042-place1.png" for the top
// place), in one folder. It holds at most `capacity` of its files: the oldest go first. Files
// of other names are never touched.
class UnknownIconStore {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = 300;

  // Lists the folder once (it need not exist yet) and removes the oldest of its files beyond
  // the capacity, so that a recognition only ever writes its few icons and removes as many.
  explicit UnknownIconStore(std::filesystem::path directory, std::size_t capacity = DEFAULT_CAPACITY);

  // Saves the cut-out of every place of one recognition that was not accepted. Never fails: a
  // file that cannot be written is logged at WARNING and the rest go on. Gives the files written.
  std::vector<std::filesystem::path> keep(const std::vector<services::RecognizedPlace>& places);

  const std::filesystem::path& directory() const { return directory_; }
  std::size_t size() const { return files_.size(); }

  // "<time>-place<N>.png", N counting the places from 1 at the top.
  static std::string file_name(screenshots::LocalTime timestamp, int place);
  // The place (0 to 5) of a file this store writes, or absent for any other name.
  static std::optional<int> place_of(std::string_view file_name);

 private:
  void remove_oldest();

  std::filesystem::path directory_;
  std::size_t capacity_;
  std::deque<std::filesystem::path> files_;  // oldest first
  std::optional<screenshots::LocalTime> last_;
};

}  // namespace arenavox::app
