#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domains/general.hpp"
#include "domains/hp.hpp"
#include "services/images/hp.hpp"
#include "services/ocr/hp.hpp"
#include "support/frame.hpp"

namespace arenavox::controllers {

namespace asio = boost::asio;

template <typename T>
bool default_eq(const T& lhs, const T& rhs) {
  return lhs == rhs;
}

// Two readings of the opponent's bar less than half a percent apart are the same: one bar
// column (1/278) is, two are not.
bool opponent_eq(double lhs, double rhs);

// Decides when an HP value read on every frame is spoken: when the command screen shows it
// after a command phase has begun, once the value shown while moves are carried out has
// settled (or its bar has gone while still changing), and when the user asks. `T` is the
// opponent's filled fraction (double) or the player's numbers (Fraction).
template <typename T>
class HpController {
 public:
  // One frame's values by place.
  using Reading = std::map<domains::HpScene, T>;
  // Speaks a value; absent only when asked before any value was taken.
  using Handler = std::function<asio::awaitable<void>(std::optional<T>)>;
  using Equality = std::function<bool(const T&, const T&)>;

  explicit HpController(Handler handler, Equality eq = default_eq<T>)
      : handler_(std::move(handler)), eq_(std::move(eq)) {}

  // The value taken last; never cleared.
  const std::optional<T>& current() const { return current_; }
  // The reading of the frame handled last.
  const Reading& reading() const { return prev_; }

  // Called from the window thread: the current value is spoken with the next frame.
  void request() { requested_.store(true); }
  // Called on the polling thread when a command phase begins: the next value read at the
  // command screen's place is spoken.
  void request_next_command() { command_event_requested_ = true; }

  // Takes one frame's reading and speaks what is due. A failure of the handler ends it there;
  // what it changed before stays.
  asio::awaitable<void> handle(Reading reading);

 private:
  asio::awaitable<void> apply_frame_rules(const Reading& previous, const Reading& reading);
  // Takes `value` and speaks it when due.
  asio::awaitable<void> update(domains::HpScene scene, T value);

  Handler handler_;
  Equality eq_;
  std::optional<T> current_;
  std::atomic<bool> requested_{false};
  bool command_event_requested_ = false;
  Reading prev_;
  // At the moves' place: the reading has not changed since it came up or was last spoken.
  bool waiting_ = false;
};

extern template class HpController<double>;
extern template class HpController<domains::Fraction>;

// The opponent's HP bar, read from every frame.
class OpponentHpController {
 public:
  using Inner = HpController<double>;

  static OpponentHpController of(Inner::Handler handler) { return OpponentHpController(std::move(handler)); }

  const std::optional<double>& current() const { return inner_.current(); }
  const services::images::OpponentHpMap& reading() const { return inner_.reading(); }
  void request() { inner_.request(); }
  void request_next_command() { inner_.request_next_command(); }

  asio::awaitable<void> handle(support::Frame image);

 private:
  explicit OpponentHpController(Inner::Handler handler) : inner_(std::move(handler), opponent_eq) {}

  Inner inner_;
};

// The player's HP numbers, read from every frame by the reader.
class AllyHpController {
 public:
  using Inner = HpController<domains::Fraction>;

  static AllyHpController of(std::unique_ptr<services::ocr::AllyHpReader> reader, Inner::Handler handler) {
    return AllyHpController(std::move(reader), std::move(handler));
  }

  const std::optional<domains::Fraction>& current() const { return inner_.current(); }
  const services::ocr::AllyHpMap& reading() const { return inner_.reading(); }
  void request() { inner_.request(); }
  void request_next_command() { inner_.request_next_command(); }

  // A failure of the reader fails this frame only; the reading of the frame before stays the
  // one the next frame is compared with.
  asio::awaitable<void> handle(support::Frame image);

 private:
  AllyHpController(std::unique_ptr<services::ocr::AllyHpReader> reader, Inner::Handler handler)
      : reader_(std::move(reader)), inner_(std::move(handler)) {}

  std::unique_ptr<services::ocr::AllyHpReader> reader_;
  Inner inner_;
};

}  // namespace arenavox::controllers
