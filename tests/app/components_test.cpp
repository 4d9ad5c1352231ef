#include "app/components.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/errors.hpp"
#include "log_capture.hpp"
#include "repository/arrays.hpp"
#include "repository/resources.hpp"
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

// A user's model file takes the place of the shipped one; one that cannot be read is reported
// with its path and the shipped models serve: the user never loses the terastal detector to it.
// The files the detector was made from are given with it (the overlays outline their masks).
TEST(LoadTerastalDetector, UsesTheUsersModelFilesAndFallsBackToTheShippedOnesWhenTheyAreBroken) {
  using repository::ArrayRepository;
  const ArrayRepository shipped;
  const testing::TempDir user;
  const auto over_shipped = [&](const testing::TempDir& folder, std::set<std::string> files) {
    return ArrayRepository::of_directory(
        repository::resources::ResourceDirectory(shipped.base_dir(), folder.path(), std::move(files)));
  };
  fs::copy_file(shipped.file(ArrayRepository::TERA_TYPE), user.path() / "tera-type.npz");
  const ArrayRepository good = over_shipped(user, {"tera-type.npz"});
  EXPECT_EQ(good.file(ArrayRepository::TERA_TYPE), user.path() / "tera-type.npz");
  EXPECT_EQ(good.file(ArrayRepository::TERASTAL_OMEN), shipped.file(ArrayRepository::TERASTAL_OMEN));
  {
    const testing::LogCapture log(spdlog::level::warn);
    const LoadedTerastalDetector loaded = load_terastal_detector(good);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(loaded.models.file(ArrayRepository::TERA_TYPE), user.path() / "tera-type.npz");
  }

  // As start-up finds them: the user's np/ files over the shipped folder.
  services::images::UserReferences found;
  found.directory = user.path().parent_path();
  found.files = {user.path().filename().string() + "/tera-type.npz", "image/scene/status-01.webp"};
  const ArrayRepository mapped = with_user_models(shipped, found);
  EXPECT_FALSE(mapped.is_user_file(ArrayRepository::TERA_TYPE));  // not below np/
  found.files = {"np/tera-type.npz"};
  EXPECT_EQ(with_user_models(shipped, found).file(ArrayRepository::TERA_TYPE),
            found.directory / "np" / "tera-type.npz");

  // One user's file broken, the other sound: both shipped files serve, the sound one's too.
  for (const auto& [broken, sound] : {std::pair{ArrayRepository::TERASTAL_OMEN, ArrayRepository::TERA_TYPE},
                                      std::pair{ArrayRepository::TERA_TYPE, ArrayRepository::TERASTAL_OMEN}}) {
    const testing::TempDir folder;
    const std::string broken_file = std::string(broken) + ".npz";
    const std::string sound_file = std::string(sound) + ".npz";
    folder.write(broken_file, "PK\x03\x04 cut short");
    fs::copy_file(shipped.file(sound), folder.path() / sound_file);
    const testing::LogCapture log(spdlog::level::warn);
    const LoadedTerastalDetector loaded = load_terastal_detector(over_shipped(folder, {broken_file, sound_file}));
    EXPECT_TRUE(log.contains("A terastal model of your references cannot be used"))
        << broken << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains((folder.path() / broken_file).string())) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(loaded.models.file(broken), shipped.file(broken));
    EXPECT_EQ(loaded.models.file(sound), shipped.file(sound)) << broken;
  }

  // A broken shipped file beside a sound one of the user's is the shipped file's fault, and said so.
  const testing::TempDir broken_shipped;
  broken_shipped.write("terastal-omen.npz", "PK\x03\x04 cut short");
  const testing::LogCapture log(spdlog::level::warn);
  try {
    load_terastal_detector(ArrayRepository::of_directory(
        repository::resources::ResourceDirectory(broken_shipped.path(), user.path(), {"tera-type.npz"})));
    ADD_FAILURE() << "loaded";
  } catch (const errors::ConfigurationError& error) {
    EXPECT_THAT(error.what(), HasSubstr((broken_shipped.path() / "terastal-omen.npz").string()));
  }
  EXPECT_FALSE(log.contains("your references")) << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace arenavox::app
