#include "services/ocr/words.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tesseract/resultiterator.h>

#include "services/ocr/common.hpp"

namespace arenavox::services::ocr {

namespace {

std::string take_text(char* text) {
  std::string result = text != nullptr ? text : "";
  delete[] text;
  return result;
}

OcrRect to_rect(int left, int top, int right, int bottom) {
  return {static_cast<double>(left), static_cast<double>(top), static_cast<double>(right - left),
          static_cast<double>(bottom - top)};
}

OcrRect unite(const OcrRect& a, const OcrRect& b) {
  const double left = std::min(a.x, b.x);
  const double top = std::min(a.y, b.y);
  const double right = std::max(a.x + a.width, b.x + b.width);
  const double bottom = std::max(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

// The box of the ink (pixels darker than mid-grey) inside `box`, if it holds any.
std::optional<OcrRect> ink_within(const cv::Mat& image, const OcrRect& box) {
  const cv::Rect area = cv::Rect(static_cast<int>(box.x), static_cast<int>(box.y), static_cast<int>(box.width),
                                 static_cast<int>(box.height)) &
                        cv::Rect(0, 0, image.cols, image.rows);
  int left = area.x + area.width, right = area.x - 1, top = area.y + area.height, bottom = area.y - 1;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const unsigned char* row = image.ptr<unsigned char>(y);
    for (int x = area.x; x < area.x + area.width; ++x) {
      if (row[x] >= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < left) return std::nullopt;
  return to_rect(left, top, right + 1, bottom + 1);
}

// Punctuation that closes a phrase belongs to the word before it, however wide its glyph's
// leading space is (full-width "！" stands in the right half of its em box).
bool is_closing_punctuation(std::string_view symbol) {
  static constexpr std::array<std::string_view, 14> CLOSING = {"!",  "?",  "！", "？", "…", "。", "、",
                                                               "」", "』", "）", ")",  ".", ",",  "‥"};
  return std::ranges::find(CLOSING, symbol) != CLOSING.end();
}

// A word being built from its symbols.
struct WordDraft {
  std::string text;
  OcrRect symbols_box;             // what Tesseract's symbol boxes enclose
  std::optional<OcrRect> ink_box;  // the ink found inside them

  void add(const std::string& symbol, const OcrRect& box, const std::optional<OcrRect>& ink) {
    symbols_box = text.empty() ? box : unite(symbols_box, box);
    if (ink) ink_box = ink_box ? unite(*ink_box, *ink) : *ink;
    text += symbol;
  }
  OcrWord finish() const { return {settle_look_alikes(text), ink_box.value_or(symbols_box)}; }
};

// Tesseract's Japanese "words" are short runs with unreliable boxes, but its line text has a
// space exactly where the print has a gap. So words are made by walking each line's symbols
// along the line's text: a space before a symbol starts a word. Symbol boxes come from the
// network's timing and are often a character off (the last one of a word may lie wholly in the
// gap after it), so a word's box is the ink inside its symbols' boxes.
}  // namespace

OcrResult read_words(tesseract::TessBaseAPI& api, const cv::Mat& image, cv::Point2d offset, double scale) {
  using tesseract::RIL_SYMBOL;
  using tesseract::RIL_TEXTLINE;
  using tesseract::RIL_WORD;
  std::vector<std::vector<WordDraft>> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return {};

  bool line_pending = true;
  std::string line_text;
  std::size_t cursor = 0;
  do {
    if (it->IsAtBeginningOf(RIL_TEXTLINE)) line_pending = true;
    if (it->Empty(RIL_SYMBOL)) continue;
    const std::string symbol = take_text(it->GetUTF8Text(RIL_SYMBOL));
    if (symbol.empty()) continue;
    if (line_pending) {
      lines.emplace_back();
      line_text = take_text(it->GetUTF8Text(RIL_TEXTLINE));
      cursor = 0;
      line_pending = false;
    }
    bool gap = false;
    while (cursor < line_text.size() && line_text[cursor] == ' ') {
      gap = true;
      ++cursor;
    }
    if (line_text.compare(cursor, symbol.size(), symbol) == 0) {
      cursor += symbol.size();
    } else {  // out of step with the line's text: fall back on Tesseract's own word starts
      gap = it->IsAtBeginningOf(RIL_WORD);
      if (const auto found = line_text.find(symbol, cursor); found != std::string::npos) {
        cursor = found + symbol.size();
      }
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    it->BoundingBox(RIL_SYMBOL, &left, &top, &right, &bottom);
    const OcrRect box = to_rect(left, top, right, bottom);
    auto& words = lines.back();
    if (words.empty() || (gap && !is_closing_punctuation(symbol))) words.emplace_back();
    words.back().add(symbol, box, ink_within(image, box));
  } while (it->Next(RIL_SYMBOL));

  const auto to_caller = [offset, scale](OcrWord word) {
    OcrRect& r = word.bounding_rect;
    r = {r.x / scale + offset.x, r.y / scale + offset.y, r.width / scale, r.height / scale};
    return word;
  };
  OcrResult result;
  for (const auto& drafts : lines) {
    OcrLine& line = result.lines.emplace_back();
    for (const WordDraft& draft : drafts) {
      line.words.push_back(to_caller(draft.finish()));
      if (!line.text.empty()) line.text += ' ';
      line.text += line.words.back().text;
    }
    if (!result.text.empty()) result.text += ' ';
    result.text += line.text;
  }
  return result;
}

}  // namespace arenavox::services::ocr
