/*
 * Puts a memory of one entry per region in front of the OCR call. A request that matches its
 * region's entry gets the kept result; any other runs the recogniser and then replaces that entry.
 * With reuse off, the list is neither searched nor filled.
 */
#include "services/ocr/last_results.hpp"

#include <cstring>
#include <utility>

namespace arenavox::services::ocr {

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type() || a.dims > 2 || b.dims > 2) return false;
  // Rows are compared one by one because a view into a larger image has other pixels between its
  // rows; 180 BGR columns give 540 bytes.
  const std::size_t row_bytes = static_cast<std::size_t>(a.cols) * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), row_bytes) != 0) return false;
  }
  return true;
}

LastResults::LastResults(RecognizeText recognize, OcrReuse reuse) : recognize_(std::move(recognize)), reuse_(reuse) {}

// The pointer holds only until an entry is added, so never keep it across a co_await.
LastResults::Entry* LastResults::find(const support::Region& region) {
  for (Entry& entry : entries_) {
    if (entry.region == region) return &entry;
  }
  return nullptr;
}

asio::awaitable<OcrResult> LastResults::recognize(support::Region region, cv::Mat prepared, std::string lang,
                                                  OcrLayout hint, CharacterSet characters) {
  if (reuse_ == OcrReuse::UNCHANGED_INPUT) {
    if (const Entry* last = find(region); last != nullptr && last->hint == hint && last->lang == lang &&
                                          last->characters == characters && same_pixels(last->prepared, prepared)) {
      ++counts_.reused;
      co_return last->result;
    }
  }
  // Passes copies because the new entry needs the originals; a throw here leaves the counts and
  // the older entry as they were.
  OcrResult result = co_await recognize_(prepared, lang, hint, characters);
  ++counts_.recognized;
  if (reuse_ == OcrReuse::UNCHANGED_INPUT) {
    // Looked up again: another region's call may have added its entry meanwhile.
    Entry* entry = find(region);
    // The recogniser only reads the prepared image, so it is kept as it is.
    Entry next{.region = region,
               .prepared = std::move(prepared),
               .lang = std::move(lang),
               .hint = hint,
               .characters = std::move(characters),
               .result = result};
    if (entry == nullptr) {
      entries_.push_back(std::move(next));
    } else {
      *entry = std::move(next);
    }
  }
  co_return result;
}

}  // namespace arenavox::services::ocr
