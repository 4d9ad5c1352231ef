#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <opencv2/core.hpp>

#include "domains/general.hpp"
#include "domains/hp.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/last_results.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::services::ocr {

namespace asio = boost::asio;

// The player's HP, current over maximum, at each place whose numbers read as a fraction.
using AllyHpMap = std::map<domains::HpScene, domains::Fraction>;

// Where the player's HP numbers stand at each place: 36 rows, 180 columns.
constexpr support::Region ally_hp_position(domains::HpScene scene) {
  return scene == domains::HpScene::COMMAND ? support::Region{946, 982, 200, 380}
                                            : support::Region{1002, 1038, 180, 360};
}

// What OCR is given of the HP numbers cut from a frame at their place (8-bit BGR): white
// masked, blurred, framed. Shared with the accuracy tools, so they measure what the reader reads.
cv::Mat prepare_ally_hp(const cv::Mat& cut);

// Reads the player's HP from a frame at both places.
class AllyHpReader {
 public:
  virtual ~AllyHpReader() = default;

  // The map has an entry for each place that read as a fraction (any fraction, 0/0 too). Fails
  // when an OCR call fails; the other place's result is then dropped.
  virtual asio::awaitable<AllyHpMap> read(support::Frame image) const = 0;

  // A reader for when there is no OCR: every map is empty.
  static std::unique_ptr<AllyHpReader> of_no_engine();
  // Reads both places by OCR in `lang`, the two calls outstanding together.
  static std::unique_ptr<AllyHpReader> of_win_ocr(std::string lang = "ja", OcrReuse reuse = OcrReuse::UNCHANGED_INPUT);
};

class EmptyAllyHpReader final : public AllyHpReader {
 public:
  asio::awaitable<AllyHpMap> read(support::Frame image) const override;
};

// Each place's last prepared image and result are kept: numbers that did not change are not
// read again.
class WinOcrAllyHpReader final : public AllyHpReader {
 public:
  explicit WinOcrAllyHpReader(std::string lang = "ja", RecognizeText recognize = recognize_text,
                              OcrReuse reuse = OcrReuse::UNCHANGED_INPUT)
      : lang_(std::move(lang)), results_(std::move(recognize), reuse) {}

  asio::awaitable<AllyHpMap> read(support::Frame image) const override;
  const std::string& lang() const { return lang_; }
  const RecognitionCounts& counts() const { return results_.counts(); }

 private:
  asio::awaitable<std::optional<domains::Fraction>> read_place(support::Frame image, domains::HpScene scene) const;

  std::string lang_;
  // Not part of what the reader reads: the same frame reads the same with or without it.
  mutable LastResults results_;
};

}  // namespace arenavox::services::ocr
