#include "app/components.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/errors.hpp"
#include "repository/arrays.hpp"
#include "temp_dir.hpp"

namespace arenavox::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A model file that is missing, cut short or not an archive at all ends start-up with a
// configuration error (the box the user sees) that names the file; the shipped files load.
TEST(LoadTerastalDetector, AMissingOrBrokenModelFileIsAConfigurationErrorNamingIt) {
  const repository::ArrayRepository shipped;
  EXPECT_NO_THROW(load_terastal_detector(shipped));

  const fs::path omen = shipped.file(repository::ArrayRepository::TERASTAL_OMEN);
  const fs::path types = shipped.file(repository::ArrayRepository::TERA_TYPE);
  struct Case {
    std::string label;
    std::vector<fs::path> copied;  // shipped files copied into the folder
    std::string broken;            // a file written with junk in it, if any
    std::string named;             // the file the message must name
  };
  const std::vector<Case> cases = {
      {"no files", {}, "", "terastal-omen.npz"},
      {"no references", {omen}, "", "tera-type.npz"},
      {"an omen file that is no archive", {types}, "terastal-omen.npz", "terastal-omen.npz"},
      {"a reference file that is no archive", {omen}, "tera-type.npz", "tera-type.npz"},
  };
  for (const Case& c : cases) {
    const testing::TempDir dir;
    for (const fs::path& file : c.copied) fs::copy_file(file, dir.path() / file.filename());
    if (!c.broken.empty()) dir.write(c.broken, "PK\x03\x04 cut short");
    try {
      load_terastal_detector(repository::ArrayRepository(dir.path()));
      ADD_FAILURE() << c.label << ": loaded";
    } catch (const errors::ConfigurationError& error) {
      EXPECT_THAT(error.what(), HasSubstr("テラスタルのモデルファイルを読み込めませんでした")) << c.label;
      EXPECT_THAT(error.what(), HasSubstr((dir.path() / c.named).string())) << c.label;
    }
  }
}

}  // namespace
}  // namespace arenavox::app
