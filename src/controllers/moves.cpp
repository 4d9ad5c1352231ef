#include "controllers/moves.hpp"

namespace arenavox::controllers {

asio::awaitable<void> MoveController::handle_image(support::Frame image) {
  last_reading_.reset();
  if (!moves_requested_.load() && !cursor_requested_.load()) co_return;
  const std::optional<domains::Moves> moves = co_await reader_.read(std::move(image));
  last_reading_ = moves;
  // Looked at again after the reading: a request made meanwhile is served by it.
  if (moves_requested_.load()) {
    co_await moves_callback_(moves);
    moves_requested_.store(false);
  }
  if (cursor_requested_.load()) {
    std::optional<domains::Cursor<domains::Move>> cursor;
    if (moves) cursor = moves->cursor();
    co_await cursor_callback_(std::move(cursor));
    cursor_requested_.store(false);
  }
}

}  // namespace arenavox::controllers
