#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "services/ocr/hp.hpp"
#include "services/ocr/logs.hpp"
#include "services/ocr/moves.hpp"

namespace arenavox::services::ocr {

// Hands out the program's OCR readers, chosen once at start-up: readers that read by OCR, or,
// on a machine without Japanese OCR, readers that read nothing. Each call makes a new reader.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;

  virtual std::unique_ptr<AllyHpReader> ally_hp_reader() const = 0;
  virtual std::unique_ptr<LogReader> log_reader() const = 0;
  virtual std::unique_ptr<MoveReader> move_reader() const = 0;
};

// Readers on recognize_text, each bound to the engine's language; each gives a region's last
// result again for an identical prepared image unless `reuse` says never.
class WinOcrEngine final : public OcrEngine {
 public:
  explicit WinOcrEngine(std::string lang = "ja", OcrReuse reuse = OcrReuse::UNCHANGED_INPUT)
      : lang_(std::move(lang)), reuse_(reuse) {}

  std::unique_ptr<AllyHpReader> ally_hp_reader() const override;
  std::unique_ptr<LogReader> log_reader() const override;
  // Reads the shipped move names when called: a broken file fails with repository::VocabularyError.
  std::unique_ptr<MoveReader> move_reader() const override;

  const std::string& lang() const { return lang_; }

 private:
  std::string lang_;
  OcrReuse reuse_;
};

// Readers that read nothing: no HP, no log, no move names or PP.
class EmptyOcrEngine final : public OcrEngine {
 public:
  std::unique_ptr<AllyHpReader> ally_hp_reader() const override;
  std::unique_ptr<LogReader> log_reader() const override;
  std::unique_ptr<MoveReader> move_reader() const override;
};

// Probes OCR for `lang` with a black 20×20 image. When it reads (whatever it reads), the engine
// reads by OCR. When no recogniser for the language exists here, `on_ocr_unavailable` is
// called once, and awaited, and the engine reads nothing. Any other failure of the probe (a
// model that is installed but cannot be loaded, say) is the failure of this call.
asio::awaitable<std::unique_ptr<OcrEngine>> create_engine(std::function<void()> on_ocr_unavailable,
                                                          std::string lang = "ja",
                                                          RecognizeText recognize = recognize_text,
                                                          OcrReuse reuse = OcrReuse::UNCHANGED_INPUT);

}  // namespace arenavox::services::ocr
