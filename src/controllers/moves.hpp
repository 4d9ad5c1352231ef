#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domains/cursors.hpp"
#include "domains/moves.hpp"
#include "services/moves.hpp"
#include "support/frame.hpp"

namespace arenavox::controllers {

namespace asio = boost::asio;

using MovesCallback = std::function<asio::awaitable<void>(std::optional<domains::Moves>)>;
using MoveCursorCallback = std::function<asio::awaitable<void>(std::optional<domains::Cursor<domains::Move>>)>;

// Reads the moves when the user asks for them or for the move under the cursor, with the next
// processed frame, and hands the reading to the callbacks: absent when that frame shows no move
// screen, so every request is answered once.
class MoveController {
 public:
  // `reader` must outlive the controller.
  MoveController(services::MoveReader& reader, MovesCallback moves_callback, MoveCursorCallback cursor_callback)
      : reader_(reader), moves_callback_(std::move(moves_callback)), cursor_callback_(std::move(cursor_callback)) {}

  // Called from the window thread.
  void request_moves() { moves_requested_.store(true); }
  void request_cursor() { cursor_requested_.store(true); }

  // Called on the polling thread with every processed frame; reads only when asked. One reading
  // serves both requests, the moves being handed over before the cursor. A request made while
  // the reading runs is served by it. When the reading fails, both requests stay for the next
  // frame; when the moves callback fails, the moves request stays and the cursor waits too.
  asio::awaitable<void> handle_image(support::Frame image);

  // What the last handle_image read: absent when it read nothing (no request was pending), else
  // the reading it served the requests with (itself absent off the move screens).
  const std::optional<std::optional<domains::Moves>>& last_reading() const { return last_reading_; }

 private:
  services::MoveReader& reader_;
  MovesCallback moves_callback_;
  MoveCursorCallback cursor_callback_;
  std::atomic<bool> moves_requested_{false};
  std::atomic<bool> cursor_requested_{false};
  std::optional<std::optional<domains::Moves>> last_reading_;
};

}  // namespace arenavox::controllers
