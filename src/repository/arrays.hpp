#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "domains/terastal.hpp"
#include "repository/resources.hpp"

namespace arenavox::repository {

// The two masks of the terastal omen test, each 1080 × 1920, 8-bit, 255 inside its region and 0
// elsewhere. Owned by the model and never changed after loading.
struct TerastalOmenModel {
  cv::Mat mask_inner;
  cv::Mat mask_outer;
};

// One reference of the tera type classifier: a 256 × 256 hue–saturation histogram of 32-bit
// floats, and the tera type it shows.
using TeraTypeModel = std::pair<domains::TeraType, cv::Mat>;

inline constexpr int OMEN_MASK_ROWS = 1080;
inline constexpr int OMEN_MASK_COLS = 1920;
inline constexpr int TERA_TYPE_HISTOGRAM_SIZE = 256;

// A model file that cannot be read as what it should hold. The message names the file and,
// where one is at fault, the array.
class ArrayFileError : public std::runtime_error {
 public:
  ArrayFileError(std::filesystem::path file, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// Reads and writes the Terastal model files: NPZ archives (ZIP archives of NPY arrays, one
// member "<name>.npy" per array) as numpy writes them, ZIP64 included, written compressed.
// Reading checks every array's dtype, shape and C order against what the file must hold before
// anything is allocated for it, so that no archive, however it lies about its members, makes
// the reader take more memory than the model it should be.
class ArrayRepository {
 public:
  static constexpr std::string_view TERASTAL_OMEN = "terastal-omen";
  static constexpr std::string_view TERA_TYPE = "tera-type";
  // More references than any model needs; a file with more is refused.
  static constexpr std::size_t MAX_TERA_TYPE_MODELS = 512;

  // `base_dir` absent: the folder `np` of the resource root.
  explicit ArrayRepository(std::optional<std::filesystem::path> base_dir = std::nullopt);
  // The model files of `directory`: the user's where it has them, else the shipped ones.
  static ArrayRepository of_directory(resources::ResourceDirectory directory) {
    ArrayRepository repository(directory.shipped());
    repository.directory_ = std::move(directory);
    return repository;
  }

  // The folder of the shipped files.
  const std::filesystem::path& base_dir() const { return directory_.shipped(); }
  // `<base>/<name>.npz`, or the user's file of that name when there is one.
  std::filesystem::path file(std::string_view name) const;
  bool is_user_file(std::string_view name) const;
  // The same repository without the user's files.
  ArrayRepository shipped() const { return ArrayRepository(directory_.shipped()); }

  // The masks of `<base>/terastal-omen.npz`: exactly the arrays "mask_inner" and "mask_outer".
  TerastalOmenModel load_terastal_omen_model() const;
  void save_terastal_omen_model(const TerastalOmenModel& model) const;

  // The references of `<base>/tera-type.npz` in archive order; each array's type is its name up
  // to the first "-".
  std::vector<TeraTypeModel> load_tera_type_models() const;
  // Names the arrays "<type>-<index>", the index counting each type's references from 0 in the
  // order given, eight digits with leading zeros.
  void save_tera_type_models(std::span<const TeraTypeModel> models) const;

 private:
  resources::ResourceDirectory directory_;
};

}  // namespace arenavox::repository
