#include "sim/fonts.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace arenavox::sim {
namespace {

cv::Mat drawn(const Typeface& typeface, std::string_view text) {
  cv::Mat image = cv::Mat::zeros(60, 400, CV_8UC3);
  typeface.draw(image, text, {4, 8}, 40, WHITE_TEXT);
  return image;
}

int lit(const cv::Mat& image) { return cv::countNonZero(image.reshape(1)); }

bool same(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }

TEST(GameFontsTest, TheDefaultComesFirstAndTwoAreHeldOut) {
  const auto& fonts = game_fonts();
  ASSERT_GE(fonts.size(), 8U);
  EXPECT_EQ(&typeface_of(fonts.front()), &Typeface::noto_sans_cjk_bold());
  EXPECT_EQ(std::ranges::count_if(fonts, &GameFont::held_out), 2);
  EXPECT_EQ(game_font("konatu").name, "konatu");
  EXPECT_TRUE(game_font("konatu").held_out);
}

TEST(GameFontsTest, AnUnknownNameIsRefusedNamingTheKnownOnes) {
  try {
    game_font("comic-sans");
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("comic-sans"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("noto-bold"), std::string::npos);
  }
}

// Every font of the set is installed, draws the game's kana, kanji and marks, and draws them
// unlike the default: else the many-font corpus would silently measure one font.
TEST(GameFontsTest, EveryFontDrawsGameTextInItsOwnShapes) {
  const cv::Mat reference = drawn(Typeface::noto_sans_cjk_bold(), "相手のブイズ！…");
  for (const GameFont& font : game_fonts()) {
    SCOPED_TRACE(font.name);
    const cv::Mat image = drawn(typeface_of(font), "相手のブイズ！…");
    EXPECT_GT(lit(image), 500);
    if (&font != &game_fonts().front()) {
      EXPECT_FALSE(same(image, reference));
    }
  }
}

// At every size the screens use, every font draws antialiased outlines: some faces carry
// one-bit bitmaps for small sizes, which are no coverage a capture shows and which were read
// past their end as if they were.
TEST(GameFontsTest, EveryFontDrawsEverySizeAntialiased) {
  for (const GameFont& font : game_fonts()) {
    for (int size = 8; size <= 48; ++size) {
      SCOPED_TRACE(font.name + " at " + std::to_string(size) + " px");
      cv::Mat image = cv::Mat::zeros(60, 700, CV_8UC3);
      typeface_of(font).draw(image, "相手のブイズ！…、。・0/9", {4, 4}, size, WHITE_TEXT);
      cv::Mat partly;
      cv::inRange(image, cv::Scalar::all(1), cv::Scalar::all(254), partly);
      EXPECT_GT(cv::countNonZero(partly), 0);
    }
  }
}

TEST(GameFontsTest, TheDefaultTypefaceGivenDrawsExactlyAsNone) {
  const Typeface& noto = typeface_of(game_font("noto-bold"));
  cv::Mat none = cv::Mat::zeros(1080, 1920, CV_8UC3);
  cv::Mat given = none.clone();
  const std::vector<MessageLine> lines = {{{{"相手の"}, {"サーフゴーの", YELLOW_TEXT}, {"ゴールドラッシュ！"}}, ""}};
  draw_battle_log(none, lines, {1, -1});
  draw_battle_log(given, lines, {1, -1}, &noto);
  draw_move_pp(none, domains::MoveScene::COMMAND, 2, {5, 8});
  draw_move_pp(given, domains::MoveScene::COMMAND, 2, {5, 8}, {}, &noto);
  EXPECT_TRUE(same(none, given));
  EXPECT_EQ(message_line_width(lines[0].runs), message_line_width(lines[0].runs, &noto));
}

TEST(RenderingTest, EmboldenedStrokesCoverMoreAndAdvanceFurther) {
  const auto& font = game_font("noto-regular");
  const Typeface plain(font.file, font.face_index);
  const Typeface heavier(font.file, font.face_index, {.hinted = true, .embolden = 64});
  const Typeface unhinted(font.file, font.face_index, {.hinted = false, .embolden = 0});
  EXPECT_GT(lit(drawn(heavier, "ぼうぎょ")), lit(drawn(plain, "ぼうぎょ")));
  EXPECT_GT(heavier.width("ぼうぎょ", 40), plain.width("ぼうぎょ", 40));
  EXPECT_FALSE(same(drawn(unhinted, "ぼうぎょ"), drawn(plain, "ぼうぎょ")));
}

}  // namespace
}  // namespace arenavox::sim
