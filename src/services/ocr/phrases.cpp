#include "services/ocr/phrases.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace arenavox::services::ocr {

namespace {

// The share of a phrase's height that frames it on every side. The share matters: at 0.25 or
// 0.45 the network reads stray marks (「, ー) into the margin; 0.35 read every box of the
// accuracy corpus right (docs/ocr.md).
constexpr double PHRASE_MARGIN = 0.35;

// Rows (or columns) where `mask` has ink, as [begin, end) runs, closing gaps shorter than `bridge`.
std::vector<std::pair<int, int>> ink_runs(const cv::Mat& mask, bool rows, int bridge) {
  cv::Mat profile;
  cv::reduce(mask, profile, rows ? 1 : 0, cv::REDUCE_MAX);
  const int length = rows ? profile.rows : profile.cols;
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < length; ++i) {
    if (profile.at<unsigned char>(rows ? i : 0, rows ? 0 : i) == 0) continue;
    if (!runs.empty() && i - runs.back().second < bridge) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

}  // namespace

std::vector<Phrase> find_phrases(const cv::Mat& grey) {
  constexpr int LINE_BRIDGE = 6;  // px between the parts of one line (a voicing mark's gap)
  constexpr int MIN_LINE_HEIGHT = 4;
  constexpr std::size_t MAX_PHRASES = 48;
  const cv::Mat mask = grey >= INK_LEVEL;
  std::vector<Phrase> phrases;
  int line = 0;
  for (const auto& [top, bottom] : ink_runs(mask, true, LINE_BRIDGE)) {
    const int height = bottom - top;
    if (height < MIN_LINE_HEIGHT) continue;
    const cv::Mat band = mask.rowRange(top, bottom);
    const std::size_t first = phrases.size();
    for (const auto& [left, right] : ink_runs(band, false, std::max(2, height * 3 / 4))) {
      const cv::Rect box = cv::boundingRect(band.colRange(left, right)) + cv::Point(left, top);
      // Closing punctuation ("！" stands in the right half of its em box) ends the phrase before it.
      if (phrases.size() > first && box.width * 2 < height) {
        phrases.back().ink |= box;
        continue;
      }
      phrases.push_back({box, line});
      if (phrases.size() > MAX_PHRASES) return {};
    }
    ++line;
  }
  return phrases;
}

FramedPhrase frame_phrase(const cv::Mat& grey, const cv::Rect& ink) {
  const int margin = std::max(4, static_cast<int>(std::lround(ink.height * PHRASE_MARGIN)));
  const cv::Rect frame(ink.x - margin, ink.y - margin, ink.width + 2 * margin, ink.height + 2 * margin);
  const cv::Rect inside = frame & cv::Rect(0, 0, grey.cols, grey.rows);
  FramedPhrase framed{.image = {}, .offset = frame.tl()};
  cv::copyMakeBorder(grey(inside), framed.image, inside.y - frame.y, frame.br().y - inside.br().y, inside.x - frame.x,
                     frame.br().x - inside.br().x, cv::BORDER_CONSTANT, cv::Scalar(0));
  return framed;
}

}  // namespace arenavox::services::ocr
