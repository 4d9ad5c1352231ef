#include "sim/reference_images.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "repository/images.hpp"
#include "repository/resources.hpp"
#include "services/images/common.hpp"
#include "sim/capture.hpp"
#include "sim/textures.hpp"
#include "support/temp_dir.hpp"

namespace arenavox::sim {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using testing::TempDir;

TEST(ReferenceImages, AreWrittenLosslesslyAndByteIdenticalOnEveryRun) {
  TempDir first, second;
  const auto files = write_reference_images(first.path());
  write_reference_images(second.path());
  ASSERT_EQ(files.size(), 20u);
  for (const auto& file : files) {
    const auto relative = fs::relative(file, first.path());
    SCOPED_TRACE(relative.string());
    EXPECT_EQ(file.extension(), ".webp");
    EXPECT_EQ(bytes_of(file), bytes_of(second.path() / relative));
  }
  const cv::Mat timer = cv::imread((first.path() / "scene" / "selection-timer.webp").string(), cv::IMREAD_COLOR);
  EXPECT_EQ(cv::norm(timer, scene_piece(ScenePiece::SELECTION_TIMER), cv::NORM_INF), 0);
}

// The shipped files must be what the simulator draws; a piece changed without regenerating
// them would make the simulated screens and the recognizer disagree.
TEST(ReferenceImages, ShippedFilesMatchTheSimulator) {
  const repository::images::ImageLoaderFactory factory;
  const auto scenes = factory.scene();
  for (const auto name : repository::images::SceneImageLoader::NAMES) {
    SCOPED_TRACE(scenes.file(name).string());
    const cv::Mat shipped = scenes.load(name);
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(cv::norm(shipped, scene_piece(name), cv::NORM_INF), 0);
  }
  const auto moves = factory.move();
  for (const auto scene : domains::ALL_MOVE_SCENES) {
    for (const auto effectiveness : domains::ALL_EFFECTIVENESS) {
      SCOPED_TRACE(moves.file(scene, effectiveness).string());
      const cv::Mat shipped = moves.load(scene, effectiveness);
      ASSERT_FALSE(shipped.empty());
      EXPECT_EQ(cv::norm(shipped, effectiveness_mark(scene, effectiveness), cv::NORM_INF), 0);
    }
  }
}

// Move recognition cuts the 26×26 mark place widened by 5 pixels, compares it with each label
// in turn and takes the first above 0.8: each mark must pass only its own label, anywhere
// within that margin and after the JPEG round trip.
TEST(EffectivenessMarks, TellTheFourMarksApart) {
  for (const auto scene : domains::ALL_MOVE_SCENES) {
    for (const auto shown : domains::ALL_EFFECTIVENESS) {
      for (const cv::Point offset : {cv::Point(0, 0), cv::Point(5, 5), cv::Point(10, 0), cv::Point(3, 9)}) {
        cv::Mat place(36, 36, CV_8UC3, cv::Scalar(60, 56, 52));
        paste(place, effectiveness_mark(scene, shown), offset);
        place = jpeg_round_trip(place);
        for (const auto label : domains::ALL_EFFECTIVENESS) {
          const double score = services::images::match_template(place, effectiveness_mark(scene, label));
          SCOPED_TRACE(std::string(domains::file_name(shown)) + " against " + std::string(domains::file_name(label)));
          if (label == shown) {
            EXPECT_GT(score, 0.95);
          } else {
            EXPECT_LT(score, 0.6);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace arenavox::sim
