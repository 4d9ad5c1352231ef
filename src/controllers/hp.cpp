#include "controllers/hp.hpp"

#include <cmath>
#include <utility>

#include <spdlog/spdlog.h>

namespace arenavox::controllers {

namespace {

using domains::HpScene;

// Whether a value at the command screen's place is taken: the opponent's empty bar is not, the
// player's numbers always are.
bool counts_at_command(double ratio) { return ratio != 0; }
bool counts_at_command(const domains::Fraction& /*hp*/) { return true; }

template <typename Map>
auto entry(const Map& map, HpScene scene) -> std::optional<typename Map::mapped_type> {
  const auto found = map.find(scene);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

bool opponent_eq(double lhs, double rhs) { return std::abs(lhs - rhs) < 0.005; }

template <typename T>
asio::awaitable<void> HpController<T>::handle(Reading reading) {
  const Reading previous = std::exchange(prev_, reading);
  co_await apply_frame_rules(previous, reading);
  // One exchange tests and clears the request, so that none is lost or served twice.
  if (requested_.exchange(false)) co_await handler_(current_);
}

template <typename T>
asio::awaitable<void> HpController<T>::apply_frame_rules(const Reading& previous, const Reading& reading) {
  if (const auto command = entry(reading, HpScene::COMMAND); command && counts_at_command(*command)) {
    current_ = *command;
    co_await update(HpScene::COMMAND, *command);
    co_return;
  }
  const std::optional<T> now = entry(reading, HpScene::MOVE);
  const std::optional<T> before = entry(previous, HpScene::MOVE);
  if (now) {
    if (!before) {
      waiting_ = true;
    } else if (!eq_(*before, *now)) {
      waiting_ = false;
    } else if (!waiting_) {
      spdlog::debug("A Move HP become stable.");
      co_await update(HpScene::MOVE, *now);
      waiting_ = true;
    }
  } else if (!waiting_ && before) {
    spdlog::debug("A Move HP become disappeared.");
    co_await update(HpScene::MOVE, *before);
  }
}

template <typename T>
asio::awaitable<void> HpController<T>::update(HpScene scene, T value) {
  current_ = value;
  if (scene == HpScene::COMMAND) {
    if (!command_event_requested_) co_return;
    command_event_requested_ = false;
  }
  // The value about to be spoken also serves a pending request.
  requested_.store(false);
  co_await handler_(std::move(value));
}

template class HpController<double>;
template class HpController<domains::Fraction>;

asio::awaitable<void> OpponentHpController::handle(support::Frame image) {
  co_await inner_.handle(services::images::recognize_opponent_hps(image));
}

asio::awaitable<void> AllyHpController::handle(support::Frame image) {
  services::ocr::AllyHpMap reading = co_await reader_->read(std::move(image));
  co_await inner_.handle(std::move(reading));
}

}  // namespace arenavox::controllers
