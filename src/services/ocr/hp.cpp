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

namespace {

// What OCR is given of the place's numbers; absent when the frame does not hold the place.
std::optional<cv::Mat> prepare_place(const support::Frame& image, HpScene scene) {
  const support::Region place = ally_hp_position(scene);
  if (image.type() != CV_8UC3 || !support::whole(image.size()).contains(place)) return std::nullopt;
  return prepare_ally_hp(support::cut(image, place));
}

}  // namespace

// The blur joins the edges of thin or narrow strokes that the white mask cuts apart (a 7 read
// as 1, an 8 as 3 in lighter or narrower faces than ours).
cv::Mat prepare_ally_hp(const cv::Mat& cut) { return optimize_for_ocr(cut, TextColor::WHITE, true); }

std::unique_ptr<AllyHpReader> AllyHpReader::of_no_engine() { return std::make_unique<EmptyAllyHpReader>(); }

std::unique_ptr<AllyHpReader> AllyHpReader::of_win_ocr(std::string lang, OcrReuse reuse) {
  return std::make_unique<WinOcrAllyHpReader>(std::move(lang), recognize_text, reuse);
}

asio::awaitable<std::optional<domains::Fraction>> WinOcrAllyHpReader::read_place(support::Frame image,
                                                                                 HpScene scene) const {
  std::optional<cv::Mat> prepared = prepare_place(image, scene);
  if (!prepared) co_return std::nullopt;
  const OcrResult result =
      co_await results_.recognize(ally_hp_position(scene), std::move(*prepared), lang_, OcrLayout::NUMBERS);
  co_return parse_fraction(result.text);
}

asio::awaitable<AllyHpMap> EmptyAllyHpReader::read(support::Frame /*image*/) const { co_return AllyHpMap{}; }

asio::awaitable<AllyHpMap> WinOcrAllyHpReader::read(support::Frame image) const {
  const auto executor = co_await asio::this_coro::executor;
  auto [order, command_error, command, move_error, move] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, read_place(image, HpScene::COMMAND), asio::deferred),
          asio::co_spawn(executor, read_place(image, HpScene::MOVE), asio::deferred))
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
