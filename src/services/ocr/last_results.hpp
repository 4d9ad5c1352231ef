#pragma once

#include <cstdint>
#include <string>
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
  std::uint64_t reused = 0;

  friend bool operator==(const RecognitionCounts&, const RecognitionCounts&) = default;
};

// Most frames show the same HP numbers and the same message as the frame before. A reader keeps
// here, for each region it reads, the prepared image of its last recognition and the result; when
// the next prepared image of that region is identical to it (same size, type and every pixel) and
// is read in the same language and layout, the kept result is given and no OCR runs. Recognition
// is a function of its input, so a reader reads exactly what it would have read without this.
// A recognition that fails keeps nothing. Used on one thread (the polling thread's event loop);
// calls on different regions may be outstanding together.
class LastResults {
 public:
  explicit LastResults(RecognizeText recognize, OcrReuse reuse = OcrReuse::UNCHANGED_INPUT);

  asio::awaitable<OcrResult> recognize(support::Region region, cv::Mat prepared, std::string lang, OcrLayout hint);

  const RecognitionCounts& counts() const { return counts_; }

 private:
  struct Entry {
    support::Region region;
    cv::Mat prepared;
    std::string lang;
    OcrLayout hint = OcrLayout::GENERAL;
    OcrResult result;
  };

  Entry* find(const support::Region& region);

  RecognizeText recognize_;
  OcrReuse reuse_;
  std::vector<Entry> entries_;  // a handful of regions per reader: a short list beats a map
  RecognitionCounts counts_;
};

// True when both images have the same size and type and equal bytes in every pixel.
bool same_pixels(const cv::Mat& a, const cv::Mat& b);

}  // namespace arenavox::services::ocr
