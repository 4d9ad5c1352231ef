/*
 * Reads HP fractions from two fixed places of a frame. WinOcrAllyHpReader::read starts one
 * read_ally_hp per place, and each cuts out its region, prepares it, recognises it as numbers and
 * parses the text. The results meet in a map, where a place without a fraction has no entry.
 */
#include "services/ocr/hp.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "services/ocr/common.hpp"
#include "services/ocr/engines.hpp"

namespace arenavox::services::ocr {

using domains::HpScene;

asio::awaitable<std::optional<domains::Fraction>> read_ally_hp(support::Frame image, HpScene scene, std::string lang) {
  const support::Region place = ally_hp_position(scene);
  // Checked before the cut, which needs the whole region inside the frame. With 1000 rows and 380
  // columns, COMMAND (rows 946 to 982) is read, while MOVE (to row 1038) is absent without an OCR
  // call.
  if (image.type() != CV_8UC3 || !support::whole(image.size()).contains(place)) co_return std::nullopt;
  cv::Mat prepared = optimize_for_ocr(support::cut(image, place));
  // The model for lang must be installed even though NUMBERS prefers the English one for the
  // digits.
  const OcrResult result = co_await recognize_text(std::move(prepared), std::move(lang), OcrLayout::NUMBERS);
  co_return parse_fraction(result.text);
}

std::unique_ptr<AllyHpReader> AllyHpReader::of_no_engine() { return std::make_unique<EmptyAllyHpReader>(); }

std::unique_ptr<AllyHpReader> AllyHpReader::of_win_ocr(std::string lang) {
  return std::make_unique<WinOcrAllyHpReader>(std::move(lang));
}

asio::awaitable<AllyHpMap> EmptyAllyHpReader::read(support::Frame /*image*/) const { co_return AllyHpMap{}; }

asio::awaitable<AllyHpMap> WinOcrAllyHpReader::read(support::Frame image) const {
  const auto executor = co_await asio::this_coro::executor;
  // Deferred operations start only when the group is awaited. Results come in argument order,
  // whichever read ends first, and wait_for_all keeps a failure from cancelling the other read.
  auto [order, command_error, command, move_error, move] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, read_ally_hp(image, HpScene::COMMAND, lang_), asio::deferred),
          asio::co_spawn(executor, read_ally_hp(image, HpScene::MOVE, lang_), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  // Both calls have completed; the first failure in place order is the read's.
  if (command_error) std::rethrow_exception(command_error);
  if (move_error) std::rethrow_exception(move_error);
  AllyHpMap map;
  if (command) map.emplace(HpScene::COMMAND, *command);
  if (move) map.emplace(HpScene::MOVE, *move);
  co_return map;
}

}  // namespace arenavox::services::ocr
