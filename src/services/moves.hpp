#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domains/moves.hpp"
#include "services/images/moves.hpp"
#include "services/images/scenes.hpp"
#include "services/ocr/moves.hpp"
#include "support/frame.hpp"

namespace arenavox::services {

namespace asio = boost::asio;

// Reads the four move slots of the move selection screen or of the Pokémon screen: each slot's
// name and PP by OCR, its effectiveness mark by its reference images and, on the move selection
// screen, whether it is under the cursor.
class MoveReader {
 public:
  // `scene_recognizer` is the program's shared one and must outlive the reader.
  MoveReader(images::MoveImageRecognizer recognizer, const images::SceneImageRecognizer& scene_recognizer,
             std::unique_ptr<ocr::MoveReader> ocr_reader);

  // The four slots in slot order (an absent slot: no name was read), or absent when the frame
  // shows neither move screen; then no OCR runs. The eight OCR reads (name and PP of each slot)
  // are outstanding at once; a slot's highlight is tested before its reads start, its mark after
  // they complete, and only when it has a name. A failed OCR read fails the whole reading.
  asio::awaitable<std::optional<domains::Moves>> read(support::Frame image);

  const ocr::MoveReader& ocr_reader() const { return *ocr_reader_; }

 private:
  asio::awaitable<std::optional<domains::Move>> read_slot(support::Frame image, domains::MoveScene scene, int index);

  images::MoveImageRecognizer recognizer_;
  const images::SceneImageRecognizer& scene_recognizer_;
  std::unique_ptr<ocr::MoveReader> ocr_reader_;
};

}  // namespace arenavox::services
