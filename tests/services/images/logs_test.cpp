/*
 * Draws the general message box onto simulated battle frames and checks when
 * recognize_general_log_box accepts them. Frames that should pass go through sim::capture first,
 * so the recogniser has to tolerate what a capture does to the picture. The rejection cases start
 * from near misses, such as one wrong pixel, and end at an empty frame.
 */
#include "services/images/logs.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/capture.hpp"
#include "sim/messages.hpp"
#include "sim/screens.hpp"

namespace arenavox::services::images {
namespace {

using sim::MessageLine;

support::Frame general_box(const std::vector<MessageLine>& lines, unsigned seed = 1, cv::Point offset = {}) {
  support::Frame frame = sim::battle_background(seed);
  sim::draw_general_message_box(frame, lines, seed, offset);
  return frame;
}

TEST(GeneralLogBoxTest, RecognisesTheBoxWhateverItsTextAfterCapture) {
  // Second lines with the lowest-reaching glyphs the game prints, shifted as captures differ.
  const std::vector<std::vector<MessageLine>> messages = {
      {},
      {{{{"降参が"}, {"選ばれました"}}, ""}},
      {{{{"対戦を"}, {"終了します。"}}, ""}, {{{"ちょっと"}, {"待ってね…"}}, "こうさん"}},
      {{{{"通信"}, {"エラーが"}, {"発生しました。"}}, ""}, {{{"タイトル画面に"}, {"戻ります。"}}, ""}},
      {{{{"勝負が"}, {"ついた！"}}, ""}, {{{"ぎょうぎょうしく、"}, {"ぐうぜんの"}, {"ゆうしょう！"}}, ""}},
  };
  // The index also picks the background seed, from 1 to 5, so a change of text comes with a change
  // of scenery.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    for (const cv::Point offset : {cv::Point(0, 0), cv::Point(2, 2), cv::Point(-2, -2)}) {
      const support::Frame frame = sim::capture(general_box(messages[i], static_cast<unsigned>(i + 1), offset));
      EXPECT_TRUE(recognize_general_log_box(frame)) << "message " << i << " offset " << offset;
    }
  }
}

TEST(GeneralLogBoxTest, NeedsEveryCornerMarkAndAWhollyDarkBand) {
  support::Frame bright_band = general_box({{{{"降参が"}, {"選ばれました"}}, ""}});
  // Row 950, column 900, in BGR order. This frame skips sim::capture, so the pixel keeps exactly
  // this value and is the one difference from a plain box.
  bright_band.at<cv::Vec3b>(950, 900) = {65, 40, 40};  // one channel above the dark bounds

  support::Frame opening = sim::battle_background(2);
  sim::draw_general_message_box_opening(opening, 120, 2);

  support::Frame battle_message = sim::battle_background(3);
  sim::draw_battle_message(battle_message, {{{{"ガブリアスの"}, {"じしん！"}}, ""}});

  const support::Frame smaller(720, 1280, CV_8UC3, cv::Scalar(40, 218, 244));
  // One channel instead of three: the expectation below needs a false result, not an exception
  // from reading it as colour.
  const support::Frame grey(1080, 1920, CV_8UC1, cv::Scalar(30));

  EXPECT_FALSE(recognize_general_log_box(bright_band));
  EXPECT_FALSE(recognize_general_log_box(opening));
  EXPECT_FALSE(recognize_general_log_box(sim::capture(battle_message)));
  EXPECT_FALSE(recognize_general_log_box(sim::battle_background(4)));
  EXPECT_FALSE(recognize_general_log_box(smaller));
  EXPECT_FALSE(recognize_general_log_box(grey));
  EXPECT_FALSE(recognize_general_log_box(support::Frame()));
}

TEST(GeneralLogBoxTest, TheBufferShrinksEachRegionItLooksAt) {
  // A pixel on the outermost ring of a corner region counts with no buffer, not with one.
  support::Frame frame = general_box({});
  // With a buffer of 1 the ring holding this pixel is cut away before the check, with 0 it is
  // still inspected.
  frame.at<cv::Vec3b>(780, 495) = {200, 200, 200};
  EXPECT_TRUE(recognize_general_log_box(frame, 1));
  EXPECT_FALSE(recognize_general_log_box(frame, 0));
}

}  // namespace
}  // namespace arenavox::services::images
