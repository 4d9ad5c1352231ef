/*
 * Finds which of two screens a frame shows and, on either, reads four slots at once, each of which
 * runs two OCR reads at once. Both levels work alike: coroutines are spawned deferred, started as
 * one parallel group and awaited together. Their exceptions come back as values and are rethrown
 * only after the whole group has ended.
 */
#include "services/moves.hpp"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

namespace arenavox::services {

using domains::MoveScene;

MoveReader::MoveReader(images::MoveImageRecognizer recognizer, const images::SceneImageRecognizer& scene_recognizer,
                       std::unique_ptr<ocr::MoveReader> ocr_reader)
    : recognizer_(std::move(recognizer)), scene_recognizer_(scene_recognizer), ocr_reader_(std::move(ocr_reader)) {
  // ocr_reader() and read_slot dereference the pointer without a test, so a null one has to be
  // refused here.
  if (!ocr_reader_) throw std::invalid_argument("MoveReader needs an OCR reader");
}

asio::awaitable<std::optional<domains::Moves>> MoveReader::read(support::Frame image) {
  MoveScene scene{};
  if (scene_recognizer_.recognize_command_move(image)) {
    scene = MoveScene::COMMAND;
  } else if (scene_recognizer_.recognize_command_pokemon(image)) {
    scene = MoveScene::POKEMON;
  } else {
    co_return std::nullopt;
  }
  const auto executor = co_await asio::this_coro::executor;
  // With asio::deferred nothing runs yet; the group below starts the four operations. Capturing by
  // reference works because this coroutine stays suspended until they have all completed.
  const auto slot = [&](int index) { return asio::co_spawn(executor, read_slot(image, scene, index), asio::deferred); };
  // Results are bound in launch order, not in order of completion, so move0 belongs to slot 0 even
  // if it finishes last. wait_for_all lets the other slots finish when one fails.
  auto [order, error0, move0, error1, move1, error2, move2, error3, move3] =
      co_await asio::experimental::make_parallel_group(slot(0), slot(1), slot(2), slot(3))
          .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  // When several slots fail, the lowest slot's error is the one thrown.
  for (const std::exception_ptr& error : {error0, error1, error2, error3}) {
    if (error) std::rethrow_exception(error);
  }
  co_return domains::Moves(std::vector<std::optional<domains::Move>>{std::move(move0), std::move(move1),
                                                                     std::move(move2), std::move(move3)});
}

asio::awaitable<std::optional<domains::Move>> MoveReader::read_slot(support::Frame image, MoveScene scene, int index) {
  const bool selected = scene == MoveScene::COMMAND && images::is_selected_move(image, index);
  const auto executor = co_await asio::this_coro::executor;
  auto [order, name_error, name, pp_error, pp] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, ocr_reader_->read_name(image, scene, index, selected), asio::deferred),
          asio::co_spawn(executor, ocr_reader_->read_pp(image, scene, index), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  // A name error takes precedence over a PP error.
  if (name_error) std::rethrow_exception(name_error);
  if (pp_error) std::rethrow_exception(pp_error);
  // Without a name the slot counts as absent, and a PP that was read is dropped.
  if (!name || name->empty()) co_return std::nullopt;
  const auto effectiveness = recognizer_.recognize_effectiveness(image, scene, index, selected);
  co_return domains::Move{.name = std::move(*name), .effectiveness = effectiveness, .pp = pp, .selected = selected};
}

}  // namespace arenavox::services
