/*
 * Reads two things from a slot of a move screen: whether the cursor's highlight fills its strip,
 * and which effectiveness mark it shows. The two do not call each other; the caller tells the mark
 * search through `selected` whether to invert the region before comparing it with the references.
 */
#include "services/images/moves.hpp"

#include <opencv2/core.hpp>

#include "services/images/common.hpp"

namespace arenavox::services::images {

namespace {

using domains::MoveScene;

// The highlight colour of the cursor's slot, (B, G, R), both bounds included.
const cv::Scalar SELECTED_LOWER(0, 128, 192);
const cv::Scalar SELECTED_UPPER(128, 255, 255);

constexpr double MARK_THRESHOLD = 0.8;

}  // namespace

bool is_selected_move(const support::Frame& image, int index) {
  const cv::Mat strip =
      support::cut(image, HIGHLIGHT_STRIP_REGION.moved(index * domains::item_height(MoveScene::COMMAND)));
  cv::Mat inside;
  cv::inRange(strip, SELECTED_LOWER, SELECTED_UPPER, inside);
  // The mask has one channel, non-zero only where B, G and R are all in range, so a single pixel
  // outside makes the slot unselected.
  return cv::countNonZero(inside) == static_cast<int>(inside.total());
}

std::optional<domains::Effectiveness> MoveImageRecognizer::recognize_effectiveness(const support::Frame& image,
                                                                                   MoveScene scene, int index,
                                                                                   bool selected, int buffer) const {
  const support::Region region = mark_region(scene, index).widened(buffer);
  cv::Mat mark = support::cut(image, region);
  if (selected) {
    // Into a new image: assigning the expression to the view would write into the frame.
    cv::Mat inverted;
    cv::bitwise_not(mark, inverted);
    mark = inverted;
  }
  // References are loaded one at a time and the first hit returns, so a missing later file goes
  // unnoticed until the earlier ones fail to match.
  for (const domains::Effectiveness effectiveness : domains::ALL_EFFECTIVENESS) {
    const cv::Mat reference = loader_.load(scene, effectiveness);
    require_reference(reference, loader_.file(scene, effectiveness));
    // Strict: a score of exactly 0.8 is no match.
    if (match_template(mark, reference) > MARK_THRESHOLD) return effectiveness;
  }
  return std::nullopt;
}

}  // namespace arenavox::services::images
