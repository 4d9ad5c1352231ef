/*
 * Chooses at start-up between readers backed by OCR and readers that read nothing, by trying one
 * recognition and seeing whether the language is reported unavailable.
 */
#include "services/ocr/engine_selection.hpp"

#include <utility>

#include <opencv2/core.hpp>

namespace arenavox::services::ocr {

std::unique_ptr<AllyHpReader> WinOcrEngine::ally_hp_reader() const { return AllyHpReader::of_win_ocr(lang_, reuse_); }

std::unique_ptr<LogReader> WinOcrEngine::log_reader() const { return LogReader::of_win_ocr(lang_, reuse_); }

std::unique_ptr<MoveReader> WinOcrEngine::move_reader() const { return MoveReader::of_win_ocr(lang_, reuse_); }

std::unique_ptr<AllyHpReader> EmptyOcrEngine::ally_hp_reader() const { return AllyHpReader::of_no_engine(); }

std::unique_ptr<LogReader> EmptyOcrEngine::log_reader() const { return LogReader::of_no_engine(); }

std::unique_ptr<MoveReader> EmptyOcrEngine::move_reader() const { return MoveReader::of_no_engine(); }

asio::awaitable<std::unique_ptr<OcrEngine>> create_engine(std::function<void()> on_ocr_unavailable, std::string lang,
                                                          RecognizeText recognize, OcrReuse reuse) {
  // 20×20 is the smallest image recognize_text accepts; a smaller one would fail this call with
  // std::invalid_argument.
  const cv::Mat probe = cv::Mat::zeros(20, 20, CV_8UC3);
  bool available = true;
  try {
    // The default recognize_text picks its model before it looks at the pixels, so even a black
    // image reveals a missing language. `lang` is not moved here because the engine needs it
    // below.
    co_await recognize(probe, lang, OcrLayout::GENERAL, {});  // what it reads does not matter
  } catch (const LanguageUnavailableError&) {
    available = false;
  }
  if (available) co_return std::make_unique<WinOcrEngine>(std::move(lang), reuse);
  on_ocr_unavailable();
  co_return std::make_unique<EmptyOcrEngine>();
}

}  // namespace arenavox::services::ocr
