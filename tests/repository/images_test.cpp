/*
 * Checks an LRU memo and the loaders that turn an image's name into a path and a matrix. The path
 * tests use made-up roots and need no files there. The fixture tests write small files into a
 * temporary directory and read them through one loader, whose memo keeps the first result for a
 * name, so the order of write, load and remove decides what a test sees. The others read the
 * resources that ship beside the executable.
 */
#include "repository/images.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "repository/memo.hpp"
#include "repository/resources.hpp"
#include "support/platform.hpp"
#include "support/temp_dir.hpp"

namespace arenavox::repository::images {
namespace {

namespace fs = std::filesystem;
using domains::Effectiveness;
using domains::MoveScene;
using Name = SceneImageLoader::Name;

TEST(LruMemo, ComputesEachKeyOnceAndDropsTheLeastRecentlyUsed) {
  LruMemo<int, int> memo(3);
  // Counts the calls of square, which is what tells a hit from a computation: both return the same
  // value.
  int computed = 0;
  const auto square = [&](int key) {
    ++computed;
    return key * key;
  };
  EXPECT_EQ(memo.get(1, square), 1);
  EXPECT_EQ(memo.get(2, square), 4);
  EXPECT_EQ(memo.get(3, square), 9);
  EXPECT_EQ(memo.get(1, square), 1);  // a hit makes 1 the most recent
  EXPECT_EQ(computed, 3);
  // Newest first, the recency before this call is 1, 3, 2. Eviction by order of insertion would
  // drop 1 instead.
  memo.get(4, square);  // full: 2 is the least recently used
  EXPECT_EQ(memo.size(), 3u);
  EXPECT_FALSE(memo.contains(2));
  EXPECT_TRUE(memo.contains(1));
  EXPECT_TRUE(memo.contains(3));
  EXPECT_TRUE(memo.contains(4));
}

TEST(ImageLoaderFactory, DefaultsToTheImageFolderOfTheResourceRoot) {
  EXPECT_EQ(ImageLoaderFactory().base(), resources::get_resources_path() / "image");
  const ImageLoaderFactory factory(fs::path("/somewhere/image"));
  EXPECT_EQ(factory.scene().path(), fs::path("/somewhere/image/scene"));
  EXPECT_EQ(factory.move().path(), fs::path("/somewhere/image/move"));
}

TEST(ImageLoaders, NameTheirFilesAfterTheirArguments) {
  const ImageLoaderFactory factory(fs::path("/r"));
  EXPECT_EQ(factory.scene().file(Name::ICON_ESCAPE_RIGHT_HALF), fs::path("/r/scene/icon-escape-right-half.webp"));
  EXPECT_EQ(factory.scene().file(Name::STATUS_02), fs::path("/r/scene/status-02.webp"));
  EXPECT_EQ(factory.move().file(MoveScene::COMMAND, Effectiveness::SUPER_EFFECTIVE),
            fs::path("/r/move/command/super-effective.webp"));
  EXPECT_EQ(factory.move().file(MoveScene::POKEMON, Effectiveness::NO_EFFECT),
            fs::path("/r/move/pokemon/no-effect.webp"));
}

TEST(ImageLoaders, ReadEveryShippedImageInColour) {
  const ImageLoaderFactory factory;
  const auto scenes = factory.scene();
  for (const auto name : SceneImageLoader::NAMES) {
    const cv::Mat image = scenes.load(name);
    // A file that fails to load gives an empty matrix, whose type is CV_8UC1, so this check
    // catches that as well as a wrong depth or channel count.
    EXPECT_EQ(image.type(), CV_8UC3) << scenes.file(name);
  }
  const auto moves = factory.move();
  for (const auto scene : domains::ALL_MOVE_SCENES) {
    for (const auto effectiveness : domains::ALL_EFFECTIVENESS) {
      EXPECT_EQ(moves.load(scene, effectiveness).type(), CV_8UC3) << moves.file(scene, effectiveness);
    }
  }
}

class SceneLoaderOnDisk : public ::testing::Test {
 protected:
  void write_piece(Name name, const cv::Mat& image) {
    // A WebP quality above 100 selects lossless coding, which the exact pixel comparison below
    // relies on. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(cv::imwrite(loader.file(name).string(), image, {cv::IMWRITE_WEBP_QUALITY, 101}));
  }

  testing::TempDir directory;
  // Must stay declared after directory, whose path it reads while the fixture is being
  // constructed.
  SceneImageLoader loader{directory.path()};
};

TEST_F(SceneLoaderOnDisk, ReadsAFileOnceAndServesItFromTheMemo) {
  write_piece(Name::SELECTION_TIMER, cv::Mat(34, 34, CV_8UC3, cv::Scalar(1, 2, 3)));
  const cv::Mat first = loader.load(Name::SELECTION_TIMER);
  ASSERT_FALSE(first.empty());
  // With the file gone, a second read from disk would give an empty image. The equal data pointers
  // then show that both matrices share one pixel buffer.
  fs::remove(loader.file(Name::SELECTION_TIMER));
  const cv::Mat again = loader.load(Name::SELECTION_TIMER);
  EXPECT_EQ(again.data, first.data);
}

TEST_F(SceneLoaderOnDisk, GivesAnEmptyImageForAMissingOrUndecodableFileAndKeepsIt) {
  EXPECT_TRUE(loader.load(Name::STATUS_01).empty());
  write_piece(Name::STATUS_01, cv::Mat(10, 10, CV_8UC3, cv::Scalar(9, 9, 9)));
  EXPECT_TRUE(loader.load(Name::STATUS_01).empty()) << "an empty image is memoised like any other";

  std::ofstream(loader.file(Name::STATUS_02)) << "not an image";
  EXPECT_TRUE(loader.load(Name::STATUS_02).empty());
  // A directory under the file's name exists as a path but cannot be read as an image, so a mere
  // existence check would not be enough.
  fs::create_directory(loader.file(Name::STATUS_03));
  EXPECT_TRUE(loader.load(Name::STATUS_03).empty());
}

TEST_F(SceneLoaderOnDisk, DropsTheAlphaChannel) {
  write_piece(Name::ABILITY_LABEL, cv::Mat(30, 119, CV_8UC4, cv::Scalar(10, 20, 30, 40)));
  const cv::Mat image = loader.load(Name::ABILITY_LABEL);
  ASSERT_EQ(image.type(), CV_8UC3);
  // The colours come back as written: dropping the alpha of 40 must not blend or scale them.
  EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
}

TEST(ResourceRoot, LiesBesideTheExecutableWithLinksResolved) {
  const fs::path root = resources::get_resources_path();
  EXPECT_TRUE(root.is_absolute());
  EXPECT_EQ(root, fs::canonical(support::platform::executable_path().parent_path() / "arnvx" / "resources"));
  EXPECT_EQ(root, fs::canonical(root)) << "symbolic links are resolved";
  EXPECT_TRUE(fs::is_regular_file(root / "image" / "scene" / "selection-timer.webp"));
}

}  // namespace
}  // namespace arenavox::repository::images
