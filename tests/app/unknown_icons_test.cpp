/*
 * Checks, with real files in a temporary folder, how icons that matched nothing are kept for
 * later. The store writes one PNG for each unaccepted place, and the time and place in its name
 * let it recognise its own files and find the oldest. Trimming happens when a store is built and
 * again after icons are kept, so tests that prepare a folder must fill it before building the
 * store.
 */
#include "app/unknown_icons.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "temp_dir.hpp"

namespace arenavox::app {
namespace {

namespace fs = std::filesystem;

// The colour depends on shade and number, so calling this again with the same arguments rebuilds
// the same icon for comparison: place(2, false, 30) is filled with (30, 225, 60).
services::RecognizedPlace place(int number, bool accepted, int shade) {
  const cv::Mat icon(90, 102, CV_8UC3, cv::Scalar(shade, 255 - shade, number * 30));
  return {.match = {.placed = {number, icon},
                    .match = {.id = "0001-00", .score = accepted ? 0.95 : 0.4, .accepted = accepted}},
          .pokemon = std::nullopt};
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UnknownIconStore, SavesEachPlaceThatPassedNoThresholdOncePerRecognitionNamedAfterTimeAndPlace) {
  testing::TempDir dir;
  UnknownIconStore store(dir.path() / "unknown");
  EXPECT_TRUE(store.keep({place(0, true, 10), place(1, true, 20)}).empty());
  EXPECT_FALSE(fs::exists(dir.path() / "unknown"));  // nothing unknown: not even the folder

  const auto written = store.keep({place(0, true, 10), place(2, false, 30), place(5, false, 40)});
  ASSERT_EQ(written.size(), 2U);
  EXPECT_EQ(names_in(dir.path() / "unknown").size(), 2U);
  // Places count from zero in the code but from one in file names: place 2 is saved as place3, and
  // place_of turns it back into 2.
  EXPECT_EQ(UnknownIconStore::place_of(written[0].filename().string()), 2);
  EXPECT_EQ(UnknownIconStore::place_of(written[1].filename().string()), 5);
  EXPECT_TRUE(written[0].filename().string().ends_with("-place3.png"));
  const cv::Mat saved = cv::imread(written[0].string(), cv::IMREAD_COLOR);
  // The infinity norm is the largest difference in a single channel, so zero means that every
  // pixel is identical.
  EXPECT_EQ(cv::norm(saved, place(2, false, 30).match.placed.icon, cv::NORM_INF), 0.0);  // lossless

  // The next recognition has a later time stamp, so nothing is overwritten.
  store.keep({place(2, false, 30)});
  EXPECT_EQ(names_in(dir.path() / "unknown").size(), 3U);
}

TEST(UnknownIconStore, KeepsAtMostItsCapacityDroppingTheOldestOfItsOwnFilesOnly) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "unknown";
  for (int second = 10; second < 16; ++second) {
    dir.write("unknown/2024-01-01-00-00-" + std::to_string(second) + "-000000-place1.png", "old");
  }
  dir.write("unknown/mine.png", "not the store's");
  // Its time stamp is the earliest, so it would be the first to go if the store counted it as its
  // own.
  dir.write("unknown/2024-01-01-00-00-00-000000-place9.png", "no such place: not the store's either");

  UnknownIconStore store(folder, 4);
  EXPECT_EQ(store.size(), 4U);
  EXPECT_FALSE(fs::exists(folder / "2024-01-01-00-00-10-000000-place1.png"));
  EXPECT_FALSE(fs::exists(folder / "2024-01-01-00-00-11-000000-place1.png"));
  EXPECT_TRUE(fs::exists(folder / "2024-01-01-00-00-12-000000-place1.png"));

  // The four kept files, seconds 12 to 15, and three new ones make seven, so 12, 13 and 14 go. The
  // two foreign files are outside the count.
  const auto written = store.keep({place(0, false, 1), place(1, false, 2), place(2, false, 3)});
  EXPECT_EQ(store.size(), 4U);
  std::vector<std::string> expected = {"2024-01-01-00-00-00-000000-place9.png", "2024-01-01-00-00-15-000000-place1.png",
                                       "mine.png"};
  for (const auto& file : written) expected.push_back(file.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
}

// A folder left with thousands of kept icons (a store of a larger capacity, files copied in) is
// trimmed once, at start-up; each recognition then writes its few icons and removes as many.
TEST(UnknownIconStore, ThousandsOfKeptIconsAreTrimmedOnceAtStartUp) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "unknown";
  fs::create_directories(folder);
  for (int i = 0; i < 3000; ++i) {
    // Zero padding makes the order of names the order of time; i = 2701 gives minute 45, second 01
    // and 002701.
    const fs::path file = folder / fmt::format("2024-01-01-00-{:02}-{:02}-{:06}-place1.png", i / 60, i % 60, i);
    std::ofstream(file) << "old";
  }
  UnknownIconStore store(folder);
  EXPECT_EQ(store.size(), UnknownIconStore::DEFAULT_CAPACITY);
  EXPECT_EQ(names_in(folder).size(), UnknownIconStore::DEFAULT_CAPACITY);
  EXPECT_EQ(store.keep({place(0, false, 1), place(3, false, 2)}).size(), 2U);
  EXPECT_EQ(names_in(folder).size(), UnknownIconStore::DEFAULT_CAPACITY);
  EXPECT_FALSE(fs::exists(folder / "2024-01-01-00-00-00-000000-place1.png"));  // the oldest go
  // Start-up leaves 2700 to 2999, which is 300 files; the two new icons then push out 2700 and
  // 2701.
  EXPECT_FALSE(fs::exists(folder / "2024-01-01-00-45-01-002701-place1.png"));  // and, with the two new, two more
  EXPECT_TRUE(fs::exists(folder / "2024-01-01-00-45-02-002702-place1.png"));
  EXPECT_TRUE(fs::exists(folder / "2024-01-01-00-49-59-002999-place1.png"));
}

TEST(UnknownIconStore, AFolderThatCannotBeWrittenLosesTheIconsButNeverFails) {
  testing::TempDir dir;
  dir.write("unknown", "a file where the folder should be");
  // Neither building the store nor keeping an icon throws here; the empty result is the only sign
  // that nothing was saved.
  UnknownIconStore store(dir.path() / "unknown");
  EXPECT_TRUE(store.keep({place(0, false, 1)}).empty());
  EXPECT_EQ(store.size(), 0U);
}

}  // namespace
}  // namespace arenavox::app
