/*
 * Checks how a folder of user images is laid over the shipped ones. The first tests call the
 * search directly: it sorts what it meets into files fit for their place and problems with a
 * reason. The fixture then builds a small shipped tree and a user tree in temporary folders, runs
 * the search, and reads the images back through loaders made from its result. User files have to
 * be written before the search runs, because the loaders and the log message both work from what
 * it found.
 */
#include "services/images/references.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "repository/images.hpp"
#include "repository/pokemon_images.hpp"
#include "repository/resources.hpp"
#include "sim/icons.hpp"
#include "sim/textures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace arenavox::services::images {
namespace {

namespace fs = std::filesystem;
using repository::images::ImageLoaderFactory;
using repository::images::PokemonImageLoader;
using repository::images::SceneImageLoader;
using Category = PokemonImageLoader::Name;
using ::testing::HasSubstr;

// Quality 101 makes OpenCV write lossless WebP, so an image read back can be compared pixel for
// pixel with the one given here; at 100 or less the encoder is lossy and such comparisons would
// fail. A failed ASSERT leaves this helper only, and the calling test goes on.
void write_image(const fs::path& file, const cv::Mat& image) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(cv::imwrite(file.string(), image, {cv::IMWRITE_WEBP_QUALITY, 101})) << file;
}

// The temporary stream is closed at the end of its statement, so the file is complete before a
// later call resizes or reads it.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The seed sets the range of the values, not the random sequence: seed 10 gives channels from 3 to
// 209, as randu excludes the upper bound of 210. The pixels come from OpenCV's own generator, so a
// test that compares pixels has to keep the image it wrote instead of making it again from the
// seed.
cv::Mat plate(int rows, int cols, int seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::randu(image, cv::Scalar::all(seed % 7), cv::Scalar::all(200 + seed % 50));
  return image;
}

// Stands in for the lookup in the Pokemon table: any id but 9999-00 is known, so a test brings
// about the unknown-id case by using that one name.
bool known(std::string_view id) { return id != "9999-00"; }

TEST(ReferencePlaces, EveryShippedPieceAndMarkIsAsLargeAsItsPlaceAndFitsWhereItsTestLooks) {
  const fs::path root = repository::resources::get_resources_path();
  // A piece or mark added to the list needs this count changed too.
  EXPECT_EQ(reference_places().size(), 12U + 8U);
  for (const ReferencePlace& place : reference_places()) {
    const cv::Mat shipped = cv::imread((root / place.file).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(shipped.empty()) << place.file;
    EXPECT_EQ(shipped.rows, place.region.height()) << place.name;
    EXPECT_EQ(shipped.cols, place.region.width()) << place.name;
    EXPECT_TRUE(place.searched.contains(place.region)) << place.name;
    EXPECT_EQ(unfit_reference(place.file, shipped), std::nullopt) << place.name;
    // Compares addresses: the lookup has to return the entry of the list itself, not a copy, and
    // reference_places() has to hand out the same storage at each call.
    EXPECT_EQ(find_reference_place(place.name), &place);
  }
  EXPECT_EQ(find_reference_place("status-04"), nullptr);
}

TEST(FindUserReferences, TakesTheFilesFitForTheirPlaceAndReportsEveryOtherWithItsPath) {
  testing::TempDir user;
  const fs::path& dir = user.path();
  // Fit: a piece, a mark, icons of a held and of a read-on-demand category, a model file.
  write_image(dir / "image/scene/selection-timer.webp", plate(34, 34, 1));
  write_image(dir / "image/move/pokemon/no-effect.webp", plate(26, 26, 2));
  write_image(dir / "image/pokemon/opponent/normal/0006-00.webp", plate(104, 118, 3));
  write_image(dir / "image/pokemon/opponent/evolving/0005-00.webp", plate(90, 102, 4));
  // Two bytes are enough here: the search accepts the model file without needing a readable
  // archive.
  write_text(dir / "np/tera-type.npz", "PK");
  // Ignored: what lies outside the folders of references.
  write_image(dir / "unknown/2024-01-01-00-00-00-000000-place1.png", plate(90, 102, 5));
  write_text(dir / "README.txt", "mine");

  // Maps the path below the user folder to a part of the reason expected for it. Each entry is
  // created on disk below, so a new entry needs its file as well.
  const std::map<std::string, std::string> unfit = {
      {"image/scene/status-01.webp", "too large"},
      {"image/scene/ability-label.webp", "not an image"},
      {"image/scene/selection-button.webp", "too small"},
      {"image/scene/notes.txt", "not a reference"},
      {"image/move/command/super-effective.webp", "too large"},
      {"image/pokemon/opponent/major/9999-00.webp", "not in the Pokemon table"},
      {"image/pokemon/opponent/major/0445-00.webp", "bytes"},
      {"image/pokemon/opponent/legend/0150-00.webp", "too large"},
      {"image/pokemon/opponent/legend/0151-00.webp", "too small"},
      {"image/pokemon/opponent/majr", "not a folder of references"},
      {"np/other.npz", "not a reference"},
  };
  write_image(dir / "image/scene/status-01.webp", plate(300, 300, 6));
  write_text(dir / "image/scene/ability-label.webp", "not an image");
  write_image(dir / "image/scene/selection-button.webp", plate(10, 30, 7));
  write_text(dir / "image/scene/notes.txt", "notes");
  write_image(dir / "image/move/command/super-effective.webp", plate(37, 26, 8));
  write_image(dir / "image/pokemon/opponent/major/9999-00.webp", plate(104, 118, 9));
  write_text(dir / "image/pokemon/opponent/major/0445-00.webp", "");
  // Grows the empty file to one byte over the limit. Its zero bytes are no image either, yet the
  // reason has to speak of the size, so the size is judged before the content.
  fs::resize_file(dir / "image/pokemon/opponent/major/0445-00.webp", MAX_REFERENCE_FILE_BYTES + 1);
  // This plate and the next keep the width of the 104 × 118 icon accepted above and change the
  // height alone, to 170 and to 50.
  write_image(dir / "image/pokemon/opponent/legend/0150-00.webp", plate(170, 118, 10));
  write_image(dir / "image/pokemon/opponent/legend/0151-00.webp", plate(50, 118, 11));
  // The folder is empty, so the problem is reported for the folder itself and not for a file in
  // it.
  fs::create_directories(dir / "image/pokemon/opponent/majr");
  write_text(dir / "np/other.npz", "PK");

  const UserReferences found = find_user_references(dir, repository::resources::get_resources_path(), known);

  EXPECT_TRUE(found.present);
  // Paths are relative to the user folder and written with forward slashes, the form in which the
  // shipped files are named too.
  EXPECT_EQ(found.files,
            (std::set<std::string>{"image/move/pokemon/no-effect.webp", "image/pokemon/opponent/evolving/0005-00.webp",
                                   "image/pokemon/opponent/normal/0006-00.webp", "image/scene/selection-timer.webp",
                                   "np/tera-type.npz"}));
  std::map<std::string, std::string> problems;
  for (const auto& problem : found.problems)
    problems[fs::relative(problem.file, dir).generic_string()] = problem.reason;
  // With equal counts and each expected path found below, no unexpected file can have been
  // reported. In the loop, operator[] gives an empty reason for a path that was not reported,
  // which fails the match under that path's name.
  ASSERT_EQ(problems.size(), unfit.size());
  for (const auto& [file, reason] : unfit) EXPECT_THAT(problems[file], HasSubstr(reason)) << file;

  // Capturing starts after the search, so the message has to come from log_user_references.
  const testing::LogCapture log(spdlog::level::info);
  log_user_references(found);
  EXPECT_TRUE(log.contains("User reference " + (dir / "image/scene/status-01.webp").string() + " skipped: "));
}

TEST(FindUserReferences, AMissingFolderHasNoneAndAFileInAFoldersPlaceIsReported) {
  testing::TempDir user;
  const UserReferences missing =
      find_user_references(user.path() / "nowhere", repository::resources::get_resources_path(), known);
  EXPECT_FALSE(missing.present);
  EXPECT_TRUE(missing.files.empty());
  EXPECT_TRUE(missing.problems.empty());
  // An empty path is treated like a missing folder: no files and no exception.
  EXPECT_TRUE(find_user_references({}, repository::resources::get_resources_path(), known).files.empty());

  // Creates the folder image and, inside it, a plain file named scene where the search expects a
  // folder.
  write_text(user.path() / "image/scene", "a file where a folder should be");
  const UserReferences blocked = find_user_references(user.path(), repository::resources::get_resources_path(), known);
  ASSERT_EQ(blocked.problems.size(), 1U);
  EXPECT_EQ(blocked.problems[0].file, user.path() / "image/scene");
  EXPECT_EQ(blocked.problems[0].reason, "not a folder");
}

// A small shipped tree: one scene piece and icons in a held and in a read-on-demand category.
class UserReferencesOverShipped : public ::testing::Test {
 protected:
  // Each category gets its folder, also those that stay without icons, so that the tree has the
  // layout the loaders expect.
  UserReferencesOverShipped() {
    for (const Category category : PokemonImageLoader::NAMES) {
      fs::create_directories(shipped.path() / "image/pokemon" / PokemonImageLoader::relative_directory(category));
    }
    write_image(shipped.path() / "image/scene/selection-timer.webp",
                sim::scene_piece(sim::ScenePiece::SELECTION_TIMER));
    write_image(shipped.path() / "image/pokemon/opponent/major/0445-00.webp", sim::pokemon_icon("0445-00"));
    write_image(shipped.path() / "image/pokemon/opponent/evolving/0005-00.webp", sim::pokemon_icon("0005-00"));
  }

  // Searches the user folder anew and keeps the result in found, so a test has to write its user
  // files first and may log found only afterwards. The user's files are laid over the shipped
  // tree, and sub narrows both to the image folder.
  ImageLoaderFactory loaders() {
    found = find_user_references(user.path(), shipped.path(), known);
    return ImageLoaderFactory(found.over(shipped.path()).sub("image"));
  }

  // Collects the pairs of id and image in the order the loader gives them, so that a test can
  // check count and order as well as pixels.
  static std::vector<std::pair<std::string, cv::Mat>> icons(const PokemonImageLoader& loader, Category category) {
    std::vector<std::pair<std::string, cv::Mat>> icons;
    for (const auto& icon : loader.iterate_opponents(category)) icons.push_back(icon);
    return icons;
  }

  // The sizes come first because cv::norm throws on matrices of different sizes. NORM_INF is the
  // largest single difference, so 0 means that all channels of all pixels agree.
  static bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
  }

  testing::TempDir shipped;
  testing::TempDir user;
  UserReferences found;
};

TEST_F(UserReferencesOverShipped, AUserFileReplacesTheShippedOneOfItsPathAndANewIconJoinsItsCategory) {
  const cv::Mat timer = plate(34, 34, 1);
  const cv::Mat replaced = plate(104, 118, 2);
  const cv::Mat added = plate(104, 118, 3);
  const cv::Mat added_late = plate(104, 118, 4);
  write_image(user.path() / "image/scene/selection-timer.webp", timer);
  write_image(user.path() / "image/pokemon/opponent/major/0445-00.webp", replaced);
  write_image(user.path() / "image/pokemon/opponent/major/0001-00.webp", added);
  write_image(user.path() / "image/pokemon/opponent/evolving/0002-00.webp", added_late);

  const testing::LogCapture log(spdlog::level::info);
  const ImageLoaderFactory factory = loaders();
  // Needs the call of loaders() above, which fills found. The timer and 0445-00 exist in the
  // shipped tree and count as replaced, 0001-00 and 0002-00 do not and count as new: 2 + 2 = 4.
  log_user_references(found);
  EXPECT_TRUE(
      log.contains("4 references come from the user (2 replace shipped ones, 2 are new) in " + user.path().string()));
  EXPECT_EQ(factory.scene().file(SceneImageLoader::Name::SELECTION_TIMER),
            user.path() / "image/scene/selection-timer.webp");
  EXPECT_TRUE(same(factory.scene().load(SceneImageLoader::Name::SELECTION_TIMER), timer));

  const PokemonImageLoader pokemon = factory.pokemon();
  const auto major = icons(pokemon, Category::MAJOR);
  ASSERT_EQ(major.size(), 2U);  // in file-name order, the user's among the shipped
  EXPECT_EQ(major[0].first, "0001-00");
  EXPECT_TRUE(same(major[0].second, added));
  EXPECT_EQ(major[1].first, "0445-00");
  EXPECT_TRUE(same(major[1].second, replaced));
  const auto evolving = icons(pokemon, Category::EVOLVING);
  ASSERT_EQ(evolving.size(), 2U);
  EXPECT_EQ(evolving[0].first, "0002-00");
  EXPECT_TRUE(same(evolving[0].second, added_late));
  EXPECT_TRUE(same(evolving[1].second, sim::pokemon_icon("0005-00")));
}

TEST_F(UserReferencesOverShipped, AnUnfitUserFileLeavesTheShippedOneInUse) {
  // 80 × 80 is too large for the timer, for which a 34 × 34 plate is accepted above.
  write_image(user.path() / "image/scene/selection-timer.webp", plate(80, 80, 1));
  write_text(user.path() / "image/pokemon/opponent/major/0445-00.webp", "not an image");
  write_image(user.path() / "image/pokemon/opponent/major/9999-00.webp", plate(104, 118, 2));

  const ImageLoaderFactory factory = loaders();
  EXPECT_TRUE(same(factory.scene().load(SceneImageLoader::Name::SELECTION_TIMER),
                   sim::scene_piece(sim::ScenePiece::SELECTION_TIMER)));
  const auto major = icons(factory.pokemon(), Category::MAJOR);
  // The unknown 9999-00 would make this 2 if it got through, and dropping the shipped icon along
  // with its unreadable replacement would make it 0.
  ASSERT_EQ(major.size(), 1U);
  EXPECT_EQ(major[0].first, "0445-00");
  EXPECT_TRUE(same(major[0].second, sim::pokemon_icon("0445-00")));
}

}  // namespace
}  // namespace arenavox::services::images
