#pragma once

#include <optional>

#include "domains/moves.hpp"
#include "repository/images.hpp"
#include "services/images/references.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::services::images {

// The slots of a move screen lie one under the other, `item_height` rows apart.
inline constexpr int MOVE_SLOT_COUNT = 4;

// Slot 0's highlight strip at the right end of the name on the move selection screen.
inline constexpr support::Region HIGHLIGHT_STRIP_REGION{610, 646, 1863, 1873};

// Whether slot `index` (0 to 3) of the move selection screen is highlighted as the cursor: every
// pixel of its highlight strip has the highlight colour (B at most 128, G at least 128, R at
// least 192). Fails (std::out_of_range) for a slot that does not lie inside the frame.
bool is_selected_move(const support::Frame& image, int index);

// Recognises the effectiveness mark of a move slot by its reference images.
class MoveImageRecognizer {
 public:
  explicit MoveImageRecognizer(repository::images::MoveImageLoader loader) : loader_(std::move(loader)) {}

  // The first effectiveness, in SUPER_EFFECTIVE, EFFECTIVE, NOT_EFFECTIVE, NO_EFFECT order, whose
  // reference scores above 0.8 against slot `index`'s mark region (mark_region) widened by
  // `buffer` (MARK_BUFFER, for slots drawn a little off place); absent
  // when none does. A highlighted slot shows its mark inverted, so `selected` inverts a copy of
  // the region first. A reference that is missing or cannot be decoded fails with an error
  // naming the file; a slot outside the frame fails with std::out_of_range.
  std::optional<domains::Effectiveness> recognize_effectiveness(const support::Frame& image, domains::MoveScene scene,
                                                                int index, bool selected,
                                                                int buffer = MARK_BUFFER) const;

  const repository::images::MoveImageLoader& loader() const { return loader_; }

 private:
  repository::images::MoveImageLoader loader_;
};

}  // namespace arenavox::services::images
