#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <opencv2/core.hpp>

#include "domains/general.hpp"
#include "domains/moves.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/last_results.hpp"
#include "services/ocr/vocabulary.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::services::ocr {

namespace asio = boost::asio;

// Slot `index`'s name and PP regions; the slots lie item_height rows apart.
support::Region move_name_region(domains::MoveScene scene, int index);
support::Region move_pp_region(domains::MoveScene scene, int index);

// What OCR is given of a PP count cut from a frame at its region (8-bit BGR): white, yellow
// and red masked, blurred, framed. Shared with the accuracy tools.
cv::Mat prepare_move_pp(const cv::Mat& cut);

// What OCR is given of a move name cut from a frame at its region (8-bit BGR): inverted where
// the slot is highlighted, grey, blurred, framed. Shared with the accuracy tools.
cv::Mat prepare_move_name(const cv::Mat& cut, bool selected);

// The repair of a recognised move name: NFKC, no spaces, fix_general, then fix_move_name.
std::string fix_name(std::string_view text);

// The shipped move names (repository::load_move_names) as a vocabulary to snap readings to.
// Fails with repository::VocabularyError when the file is missing or broken.
std::shared_ptr<const Vocabulary> load_move_vocabulary();
// Every character of the shipped move names, for recognition to read no other in a name.
CharacterSet load_move_name_characters();
// Whether the program's move reader (of_win_ocr) reads names with those characters only. It does:
// on fonts unlike ours the worst reads a little better, and no name is lost after the vocabulary
// (docs/ocr.md, "Character sets").
inline constexpr bool MOVE_NAMES_READ_WITH_CHARACTERS = true;

// Reads the name and the PP of one move slot by OCR. Both reads may be outstanding at once, for
// every slot of a screen; the frame is only read.
class MoveReader {
 public:
  virtual ~MoveReader() = default;

  // The repaired name of slot `index`; absent when nothing was read. A highlighted slot shows
  // its name inverted. Fails with the OCR call's error.
  virtual asio::awaitable<std::optional<std::string>> read_name(support::Frame image, domains::MoveScene scene,
                                                                int index, bool selected) = 0;
  // The PP of slot `index`, left over maximum; absent when it does not read as a number pair.
  virtual asio::awaitable<std::optional<domains::Fraction>> read_pp(support::Frame image, domains::MoveScene scene,
                                                                    int index) = 0;

  // Reads nothing: for a machine without Japanese OCR.
  static std::unique_ptr<MoveReader> of_no_engine();
  // Reads with recognize_text in `lang`, names snapped to the shipped move names (which it
  // reads from the resources; a broken file fails with repository::VocabularyError).
  static std::unique_ptr<MoveReader> of_win_ocr(std::string lang = "ja", OcrReuse reuse = OcrReuse::UNCHANGED_INPUT);
};

// Every read completes at once with absent.
class EmptyMoveReader final : public MoveReader {
 public:
  asio::awaitable<std::optional<std::string>> read_name(support::Frame image, domains::MoveScene scene, int index,
                                                        bool selected) override;
  asio::awaitable<std::optional<domains::Fraction>> read_pp(support::Frame image, domains::MoveScene scene,
                                                            int index) override;
};

// Reads by OCR: a name as grey text (inverted first when highlighted), a PP count as white,
// yellow or red text, both softened. A repaired name that is not a move but lies a few edits from
// exactly one entry of `names` becomes that entry. A non-empty `name_characters` is all that
// recognition may read in a name. Each region's last prepared image and result are kept: a slot
// that did not change is not read again.
class WinOcrMoveReader final : public MoveReader {
 public:
  // `names` may be null: names are kept as read.
  explicit WinOcrMoveReader(std::string lang = "ja", std::shared_ptr<const Vocabulary> names = nullptr,
                            RecognizeText recognize = recognize_text, OcrReuse reuse = OcrReuse::UNCHANGED_INPUT,
                            CharacterSet name_characters = {});

  asio::awaitable<std::optional<std::string>> read_name(support::Frame image, domains::MoveScene scene, int index,
                                                        bool selected) override;
  asio::awaitable<std::optional<domains::Fraction>> read_pp(support::Frame image, domains::MoveScene scene,
                                                            int index) override;

  const std::string& lang() const { return lang_; }
  const std::shared_ptr<const Vocabulary>& names() const { return names_; }
  const CharacterSet& name_characters() const { return name_characters_; }
  const RecognitionCounts& counts() const { return results_.counts(); }

 private:
  std::string lang_;
  std::shared_ptr<const Vocabulary> names_;
  CharacterSet name_characters_;
  LastResults results_;
};

}  // namespace arenavox::services::ocr
