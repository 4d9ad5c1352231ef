/*
 * Answers move reads from preset tables after a short pause. Each call is recorded before the
 * pause, while a scripted failure or the answer follows it, and pause() tracks how many reads
 * overlap.
 */
#include "support/scripted_move_reader.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace arenavox::testing {

asio::awaitable<std::optional<std::string>> ScriptedMoveReader::read_name(support::Frame, domains::MoveScene scene,
                                                                          int index, bool selected) {
  calls.push_back({"name", scene, index, selected});
  if (on_name_read) on_name_read();
  co_await pause();
  if (failing_index == index) throw std::runtime_error("OCR failed");
  // A slot without an entry and a slot set to nullopt give the same empty answer.
  const auto name = names.find(index);
  co_return name != names.end() ? name->second : std::nullopt;
}

asio::awaitable<std::optional<domains::Fraction>> ScriptedMoveReader::read_pp(support::Frame, domains::MoveScene scene,
                                                                              int index) {
  calls.push_back({"pp", scene, index, false});
  co_await pause();
  const auto pp = pps.find(index);
  co_return pp != pps.end() ? pp->second : std::nullopt;
}

asio::awaitable<void> ScriptedMoveReader::pause() {
  // The count rises before the wait: two reads started together reach 2, while reads awaited one
  // after another never exceed 1.
  most_in_flight = std::max(most_in_flight, ++in_flight_);
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
  co_await timer.async_wait(asio::use_awaitable);
  --in_flight_;
}

}  // namespace arenavox::testing
