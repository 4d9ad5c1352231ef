/*
 * Turns one move slot of a frame into a repaired name or a PP fraction. Each read picks the slot's
 * region from the scene and index, cuts it out, prepares the pixels and awaits recognition through
 * the reader's shared results_. Names are then repaired and snapped to the vocabulary, while PP
 * text is parsed as a number pair. The factories choose between this path and a reader that gives
 * nothing.
 */
#include "services/ocr/moves.hpp"

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "repository/vocabularies.hpp"
#include "services/ocr/common.hpp"

namespace arenavox::services::ocr {

namespace {

using domains::MoveScene;

// Regions are given for slot 0 as first row, last row, first column, last column. Here the PP
// count lies under the name, starting 16 rows below it (646 to 662).
constexpr support::Region COMMAND_NAME_REGION{610, 646, 1480, 1873};
// In this scene name and PP share rows 381 to 420, so only the columns part them: the name ends at
// 1340 and the PP starts at 1345.
constexpr support::Region POKEMON_NAME_REGION{381, 420, 880, 1340};
constexpr support::Region COMMAND_PP_REGION{662, 698, 1749, 1873};
constexpr support::Region POKEMON_PP_REGION{381, 420, 1345, 1505};

constexpr int PADDING = 50;

// Index 0 gives the region unchanged and index 2 moves it down by two item heights. The index is
// not checked against the number of slots.
support::Region slot(const support::Region& first, MoveScene scene, int index) {
  return first.moved(index * domains::item_height(scene));
}

}  // namespace

support::Region move_name_region(MoveScene scene, int index) {
  // Every scene other than COMMAND takes the Pokémon layout, so a scene added to the enum would
  // land there silently.
  return slot(scene == MoveScene::COMMAND ? COMMAND_NAME_REGION : POKEMON_NAME_REGION, scene, index);
}

support::Region move_pp_region(MoveScene scene, int index) {
  return slot(scene == MoveScene::COMMAND ? COMMAND_PP_REGION : POKEMON_PP_REGION, scene, index);
}

cv::Mat prepare_move_pp(const cv::Mat& cut) {
  return optimize_for_ocr(cut, TextColor::WHITE_AND_YELLOW_AND_RED, true, PADDING);
}

cv::Mat prepare_move_name(const cv::Mat& cut, bool selected) {
  if (!selected) return optimize_for_ocr(cut, TextColor::GRAY, true, PADDING);
  cv::Mat inverted;  // a new image: the frame is only read
  // Each channel value v becomes 255 - v, so 40 turns into 215, and the same GRAY mask then serves
  // both states of a slot.
  cv::bitwise_not(cut, inverted);
  return optimize_for_ocr(inverted, TextColor::GRAY, true, PADDING);
}

std::string fix_name(std::string_view text) { return fix_move_name(fix_general(normalize_ocr_text(text))); }

namespace {

std::vector<std::string> shipped_move_names() {
  std::vector<std::string> names;
  for (repository::VocabularyEntry& entry : repository::load_move_names()) names.push_back(std::move(entry.text));
  return names;
}

}  // namespace

std::shared_ptr<const Vocabulary> load_move_vocabulary() {
  return std::make_shared<const Vocabulary>(shipped_move_names());
}

CharacterSet load_move_name_characters() { return CharacterSet::of(shipped_move_names()); }

std::unique_ptr<MoveReader> MoveReader::of_no_engine() { return std::make_unique<EmptyMoveReader>(); }

std::unique_ptr<MoveReader> MoveReader::of_win_ocr(std::string lang, OcrReuse reuse) {
  // The names are read once for both the vocabulary and its characters.
  const std::vector<std::string> names = shipped_move_names();
  return std::make_unique<WinOcrMoveReader>(std::move(lang), std::make_shared<const Vocabulary>(names), recognize_text,
                                            reuse,
                                            MOVE_NAMES_READ_WITH_CHARACTERS ? CharacterSet::of(names) : CharacterSet{});
}

asio::awaitable<std::optional<std::string>> EmptyMoveReader::read_name(support::Frame, MoveScene, int, bool) {
  co_return std::nullopt;
}

asio::awaitable<std::optional<domains::Fraction>> EmptyMoveReader::read_pp(support::Frame, MoveScene, int) {
  co_return std::nullopt;
}

WinOcrMoveReader::WinOcrMoveReader(std::string lang, std::shared_ptr<const Vocabulary> names, RecognizeText recognize,
                                   OcrReuse reuse, CharacterSet name_characters)
    : lang_(std::move(lang)),
      names_(std::move(names)),
      name_characters_(std::move(name_characters)),
      results_(std::move(recognize), reuse) {}

asio::awaitable<std::optional<std::string>> WinOcrMoveReader::read_name(support::Frame image, MoveScene scene,
                                                                        int index, bool selected) {
  const support::Region place = move_name_region(scene, index);
  const OcrResult result = co_await results_.recognize(place, prepare_move_name(support::cut(image, place), selected),
                                                       lang_, OcrLayout::LINE, name_characters_);
  // Repair comes before snapping because snap hands back its input when no entry is near enough,
  // and that input must already be repaired.
  std::string name = fix_name(result.text);
  if (name.empty()) co_return std::nullopt;
  // For example, a six-character entry accepts a reading one edit away, a seven-character entry
  // two.
  if (names_) name = names_->snap(name);
  co_return name;
}

asio::awaitable<std::optional<domains::Fraction>> WinOcrMoveReader::read_pp(support::Frame image, MoveScene scene,
                                                                            int index) {
  const support::Region place = move_pp_region(scene, index);
  // No character set is passed here, as name_characters_ limits names only.
  const OcrResult result =
      co_await results_.recognize(place, prepare_move_pp(support::cut(image, place)), lang_, OcrLayout::NUMBERS);
  co_return parse_fraction(result.text);
}

}  // namespace arenavox::services::ocr
