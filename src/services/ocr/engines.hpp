#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <opencv2/core.hpp>

#include "support/cpu_pool.hpp"

namespace arenavox::services::ocr {

namespace asio = boost::asio;

// What the image holds, so the recogniser can pick the model and segmentation that read it best.
enum class OcrLayout {
  GENERAL,  // any Japanese text, segmented automatically
  NUMBERS,  // one line of digits and solidus, such as HP 123/156 or PP 8/16
  LINE,     // one line of Japanese, such as a move name
  BLOCK,    // a block of Japanese lines, such as a two-line message box
};

// In an image prepared for recognition (light text on dark), recognize_text reads as ink what is
// at least this bright.
inline constexpr int INK_LEVEL = 128;

// A rectangle in pixels of the image given to recognition, border included.
struct OcrRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const OcrRect&, const OcrRect&) = default;
};

// A run of characters without a visible gap; its rectangle encloses its characters.
struct OcrWord {
  std::string text;
  OcrRect bounding_rect;
};

struct OcrLine {
  std::string text;  // the words joined by single spaces
  std::vector<OcrWord> words;
};

// What one recognition read: `text` is every line joined by single spaces ("" for an image
// without text), `lines` the lines in reading order, none without words.
struct OcrResult {
  std::string text;
  std::vector<OcrLine> lines;
};

// No recogniser for the language can be made here: its model is not installed, or the
// language is not one we read.
class LanguageUnavailableError : public std::runtime_error {
 public:
  explicit LanguageUnavailableError(std::string language, const std::string& reason);
  const std::string& language() const { return language_; }

 private:
  std::string language_;
};

// Any other failure of recognition: a model that cannot be loaded, an image it cannot take.
class OcrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The characters a kind of text can hold, for recognition to read no other (Tesseract's
// whitelist): a misread then has to be one of them. Empty allows any. Copies share the set.
class CharacterSet {
 public:
  CharacterSet() = default;
  // Every code point of `texts`, each also in its NFKC form (the game may print "！" or "１"
  // where the readers compare "!" and "1"), once each, in code-point order.
  static CharacterSet of(const std::vector<std::string>& texts);

  bool empty() const { return set_ == nullptr; }
  std::size_t size() const { return set_ == nullptr ? 0 : set_->code_points.size(); }
  bool contains(char32_t code_point) const;
  // The set as UTF-8, "" when empty.
  const std::string& text() const;

  // Copies share their set, so a reader's calls are told equal without comparing the texts.
  friend bool operator==(const CharacterSet& a, const CharacterSet& b) {
    return a.set_ == b.set_ || a.text() == b.text();
  }

 private:
  struct Set {
    std::u32string code_points;
    std::string text;
  };
  std::shared_ptr<const Set> set_;  // null when empty
};

struct TextRecognizerOptions {
  // The folder of the *.traineddata models; empty for $TESSDATA_PREFIX, else the system's.
  std::filesystem::path tessdata;
  // Recognitions that run at once, each with a set of Tesseract instances of its own (46 MB);
  // 0 lets the machine's cores decide.
  std::size_t threads = 0;
};

// Japanese (and digit) OCR on Tesseract. It holds `threads` sets of Tesseract instances, one
// instance per installed model, created one after another (Tesseract's Init is not
// thread-safe) and warmed up by the constructor. A recognition runs on the CPU pool's workers
// with a set of its own, so recognitions on different sets run in parallel and none waits for
// another's set on a thread. Destruction waits for the recognitions in progress.
class TextRecognizer {
 public:
  explicit TextRecognizer(TextRecognizerOptions options = {}, support::CpuPool& workers = support::CpuPool::shared());
  ~TextRecognizer();
  TextRecognizer(const TextRecognizer&) = delete;
  TextRecognizer& operator=(const TextRecognizer&) = delete;

  // The process-wide recogniser behind recognize_text, made on first use and never destroyed
  // (the polling thread may still use it while the process ends).
  static TextRecognizer& shared();

  // Recognises light text on a dark background (as optimize_for_ocr prepares it) in an 8-bit
  // image of one (grey) or three (BGR) channels, at least 20×20 and at most 8192×8192. Runs on
  // the CPU pool and completes on the caller's executor. Overlapping calls run in
  // parallel. `lang` is a BCP 47 tag ("ja", "en", ...). A non-empty `characters` is all it may
  // read, in place of the layout's own (digits and solidus for NUMBERS, any character otherwise).
  // Fails with LanguageUnavailableError when no model serves `lang`, with std::invalid_argument
  // for an image outside the sizes and types above, and with OcrError otherwise.
  asio::awaitable<OcrResult> recognize(cv::Mat image, std::string lang = "ja", OcrLayout hint = OcrLayout::GENERAL,
                                       CharacterSet characters = {});

  std::size_t thread_count() const;
  const std::filesystem::path& tessdata() const;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// The one OCR call of the program: TextRecognizer::shared().recognize(...).
asio::awaitable<OcrResult> recognize_text(cv::Mat image, std::string lang = "ja", OcrLayout hint = OcrLayout::GENERAL,
                                          CharacterSet characters = {});

// The OCR call a reader makes: recognize_text, or a stand-in that tests and tools give.
using RecognizeText =
    std::function<asio::awaitable<OcrResult>(cv::Mat image, std::string lang, OcrLayout hint, CharacterSet characters)>;

// The OCR call on a recogniser of one's own (tests and tools, with their own thread count).
RecognizeText recognize_on(TextRecognizer& recognizer);

}  // namespace arenavox::services::ocr
