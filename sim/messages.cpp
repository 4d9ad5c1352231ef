#include "sim/messages.hpp"

#include <algorithm>
#include <array>

#include <opencv2/imgproc.hpp>

#include "sim/textures.hpp"
#include "support/region.hpp"
#include "support/unicode.hpp"

namespace arenavox::sim {

namespace {

// The general message box and its dark fill.
constexpr support::Region GENERAL_BOX{776, 984, 480, 1444};
const cv::Scalar GENERAL_BOX_FILL(34, 30, 30);
// The corner marks, well inside the yellow the program looks for and a few pixels larger than
// the places where it looks, so that JPEG's blur at their edges stays outside those places.
const cv::Scalar CORNER_MARK(40, 218, 244);
constexpr std::array<support::Region, 4> CORNER_MARKS = {{
    {776, 794, 476, 524},    // top left, across
    {776, 814, 476, 494},    // top left, down
    {966, 984, 1396, 1444},  // bottom right, across
    {936, 984, 1426, 1444},  // bottom right, up
}};
// The box's lines stand this much higher than the battle log's, so that the second line's ink
// ends well above the dark band the box is recognised by.
constexpr int GENERAL_TEXT_RAISE = 5;

// The battle log band: the scene behind the text darkened to this share of its brightness.
constexpr support::Region BATTLE_BAND{776, 918, 270, 1665};
constexpr double BATTLE_BAND_SHADE = 0.3;

std::size_t length(const std::string& text) { return support::unicode::to_utf32(text).size(); }

}  // namespace

std::size_t character_count(const std::vector<MessageLine>& lines) {
  std::size_t count = 0;
  for (const MessageLine& line : lines) {
    for (const TextRun& run : line.runs) count += length(run.text);
  }
  return count;
}

std::vector<MessageLine> typed_in(const std::vector<MessageLine>& lines, std::size_t characters) {
  std::vector<MessageLine> shown;
  for (const MessageLine& line : lines) {
    if (characters == 0) break;
    MessageLine& partial = shown.emplace_back(MessageLine{{}, line.ruby});
    for (const TextRun& run : line.runs) {
      if (characters == 0) break;
      const std::u32string text = support::unicode::to_utf32(run.text);
      const std::size_t taken = std::min(characters, text.size());
      partial.runs.push_back({support::unicode::to_utf8(text.substr(0, taken)), run.colour});
      characters -= taken;
    }
  }
  return shown;
}

void draw_general_message_box(cv::Mat& frame, const std::vector<MessageLine>& lines, unsigned seed, cv::Point offset,
                              const Typeface* typeface) {
  fill_panel(frame, GENERAL_BOX, GENERAL_BOX_FILL, seed);
  for (const support::Region& mark : CORNER_MARKS) cv::rectangle(frame, mark.rect(), CORNER_MARK, cv::FILLED);
  draw_general_log(frame, lines, offset + cv::Point(0, -GENERAL_TEXT_RAISE), typeface);
}

void draw_general_message_box_opening(cv::Mat& frame, int rows, unsigned seed) {
  const support::Region part{GENERAL_BOX.top, GENERAL_BOX.top + std::clamp(rows, 0, GENERAL_BOX.height()),
                             GENERAL_BOX.left, GENERAL_BOX.right};
  if (part.empty()) return;
  fill_panel(frame, part, GENERAL_BOX_FILL, seed);
  cv::rectangle(frame, CORNER_MARKS[0].rect() & part.rect(), CORNER_MARK, cv::FILLED);
  cv::rectangle(frame, CORNER_MARKS[1].rect() & part.rect(), CORNER_MARK, cv::FILLED);
}

void draw_battle_message(cv::Mat& frame, const std::vector<MessageLine>& lines, cv::Point offset,
                         const Typeface* typeface) {
  const cv::Rect band = BATTLE_BAND.rect() & cv::Rect(0, 0, frame.cols, frame.rows);
  cv::Mat behind = frame(band);
  behind.convertTo(behind, -1, BATTLE_BAND_SHADE);
  draw_battle_log(frame, lines, offset, typeface);
}

void draw_bright_scenery(cv::Mat& frame, std::uint64_t seed) {
  Rng rng(seed * 0x3c6e + 17);
  const int cloud_x = rng.uniform(420, 900);
  cv::ellipse(frame, {cloud_x, rng.uniform(820, 880)}, {rng.uniform(150, 260), rng.uniform(40, 70)}, 0, 0, 360,
              cv::Scalar(236, 240, 242), cv::FILLED, cv::LINE_AA);
  cv::rectangle(frame, cv::Rect(rng.uniform(1100, 1300), rng.uniform(790, 840), rng.uniform(90, 180), 120),
                cv::Scalar(24, 206, 238), cv::FILLED);
  // Just at the white text's bounds: grain turns about half of it into specks of "ink".
  cv::Mat patch = grained_plate({220, 70}, cv::Scalar::all(192), seed * 0x9d + 5, 6);
  paste(frame, patch, {rng.uniform(300, 360), rng.uniform(800, 840)});
}

}  // namespace arenavox::sim
