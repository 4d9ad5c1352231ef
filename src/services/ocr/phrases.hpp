#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "services/ocr/engines.hpp"

namespace arenavox::services::ocr {

// A line or block of game text is read phrase by phrase: the game sets its phrases apart by a
// wide gap, and the network reads a single phrase better and faster than a block, where it
// doubles voicing marks and misreads kanji under the influence of their neighbours. Phrases run
// in parallel on the recogniser's threads, and each phrase's box is exactly its ink.
struct Phrase {
  cv::Rect ink;  // in the prepared image's pixels
  int line = 0;  // index of its line, top to bottom
};

// Lines are bands of ink rows (voicing marks and small kana stay with their line); phrases are
// runs of ink within a line whose gaps are narrower than three quarters of the line's height
// (the game's full-width space is wider; the gap inside トリ is nearly half). Empty when the
// grey image does not break into a sensible number of phrases (noise, say): it is then read whole.
std::vector<Phrase> find_phrases(const cv::Mat& grey);

// One phrase cut out for the network on its own: `image` is still light on dark, `offset` its
// top left corner in the grey image's pixels (it may lie outside the image).
struct FramedPhrase {
  cv::Mat image;
  cv::Point offset;
};

// The phrase's ink with a margin of a fixed share of its height on every side, padded with
// black where the frame leaves the image, for reading as one raw line (no layout analysis).
FramedPhrase frame_phrase(const cv::Mat& grey, const cv::Rect& ink);

}  // namespace arenavox::services::ocr
