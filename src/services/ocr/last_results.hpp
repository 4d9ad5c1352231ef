#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <opencv2/core.hpp>

#include "services/ocr/engines.hpp"
#include "support/region.hpp"

namespace arenavox::services::ocr {

// Whether a reader gives a region's last result again for an identical prepared image.
enum class OcrReuse : std::uint8_t {
  UNCHANGED_INPUT,  // the program's way
  NEVER,            // every call recognises (to compare with and to measure)
};

// How often a reader's regions were recognised, and how often the last result was given again.
struct RecognitionCounts {
  std::uint64_t recognized = 0;
  std::uint64_t reused = 0;  // the prepared image was the region's last
  // Readings given again before preparing, because the region's pixels were its last (the log
  // boxes, whose preparation costs more than comparing them): not in the two counts above.
  std::uint64_t same_region = 0;

  friend bool operator==(const RecognitionCounts&, const RecognitionCounts&) = default;
};

// Most frames show the same HP numbers and the same message as the frame before. A reader keeps
// here, for each region it reads, the prepared image of its last recognition and the result; when
// the next prepared image of that region is identical to it (same size, type and every pixel) and
// is read in the same language, layout and character set, the kept result is given and no OCR
// runs. Recognition is a function of its input, so a reader reads exactly what it would have read
// without this.
// A recognition that fails keeps nothing. Used on one thread (the polling thread's event loop);
// calls on different regions may be outstanding together.
class LastResults {
 public:
  explicit LastResults(RecognizeText recognize, OcrReuse reuse = OcrReuse::UNCHANGED_INPUT);

  asio::awaitable<OcrResult> recognize(support::Region region, cv::Mat prepared, std::string lang, OcrLayout hint,
                                       CharacterSet characters = {});

  const RecognitionCounts& counts() const { return counts_; }

 private:
  struct Entry {
    support::Region region;
    cv::Mat prepared;
    std::string lang;
    OcrLayout hint = OcrLayout::GENERAL;
    CharacterSet characters;
    OcrResult result;
  };

  Entry* find(const support::Region& region);

  RecognizeText recognize_;
  OcrReuse reuse_;
  std::vector<Entry> entries_;  // a handful of regions per reader: a short list beats a map
  RecognitionCounts counts_;
};

// A region's last cut-out and the reading it gave, for a reading that depends on the region's
// pixels alone: an identical cut-out is given the same reading without preparing it again.
template <typename Reading>
class LastReadings {
 public:
  const Reading* find(const support::Region& region, const cv::Mat& cut) const;
  // Keeps a copy of `cut` (a view would keep its whole frame).
  void keep(const support::Region& region, const cv::Mat& cut, Reading reading);

 private:
  struct Entry {
    support::Region region;
    cv::Mat cut;
    Reading reading;
  };
  std::vector<Entry> entries_;
};

// True when both images have the same size and type and equal bytes in every pixel.
bool same_pixels(const cv::Mat& a, const cv::Mat& b);

template <typename Reading>
const Reading* LastReadings<Reading>::find(const support::Region& region, const cv::Mat& cut) const {
  for (const Entry& entry : entries_) {
    if (entry.region == region) return same_pixels(entry.cut, cut) ? &entry.reading : nullptr;
  }
  return nullptr;
}

template <typename Reading>
void LastReadings<Reading>::keep(const support::Region& region, const cv::Mat& cut, Reading reading) {
  for (Entry& entry : entries_) {
    if (entry.region == region) {
      cut.copyTo(entry.cut);  // into the kept buffer when the size is the same
      entry.reading = std::move(reading);
      return;
    }
  }
  entries_.push_back({region, cut.clone(), std::move(reading)});
}

}  // namespace arenavox::services::ocr
