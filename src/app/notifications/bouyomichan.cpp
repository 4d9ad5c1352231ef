#include "app/notifications/bouyomichan.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "support/logging.hpp"

namespace arenavox::app::notifications {

BouyomichanNotifier::BouyomichanNotifier(clients::bouyomichan::BouyomichanClient client,
                                         errors::ErrorHandler error_handler, std::int64_t speed, bool notifies_log,
                                         bool notifies_tera_type, settings::AllyHpFormat ally_hp_format,
                                         SpeechHistory* history)
    : TextNotifier(SpokenTexts(notifies_log, notifies_tera_type, ally_hp_format), history),
      client_(std::move(client)),
      error_handler_(std::move(error_handler)),
      speed_(speed) {}

asio::awaitable<std::unique_ptr<BouyomichanNotifier>> BouyomichanNotifier::of(
    settings::BouyomichanSettings settings, errors::ErrorEventHandler error_event_handler, SpeechHistory* history) {
  std::optional<clients::bouyomichan::BouyomichanClient> client;
  try {
    // A port outside the TCP range cannot be reached: it fails like an unreachable one.
    if (settings.port < 1 || settings.port > std::numeric_limits<std::uint16_t>::max()) {
      throw std::out_of_range(fmt::format("not a TCP port: {}", settings.port));
    }
    client.emplace(static_cast<std::uint16_t>(settings.port));
    // The client's own speed, whatever the settings say: this text only proves the connection.
    // It goes over a connection of its own, so the kept one is opened where the texts are spoken.
    co_await client->talk_once(std::string(CONNECTION_CHECK_TEXT));
  } catch (...) {
    support::log_with_error(spdlog::level::debug, std::current_exception(), "Failed to connect to Bouyomichan.");
    throw errors::ConfigurationError(
        fmt::format("棒読みちゃんとの連携に失敗しました. 何度も失敗する場合, 棒読みちゃんが起動しているか, HTTP "
                    "連携が有効になっているか, HTTP 連携のポート番号が {} になっているか確認してください.",
                    settings.port));
  }
  errors::ErrorHandler error_handler({.event_handler = std::move(error_event_handler),
                                      .warning_error_count = 2,
                                      .fatal_error_count = 4,
                                      .recovery_async = {}});
  co_return std::make_unique<BouyomichanNotifier>(std::move(*client), std::move(error_handler), settings.speed,
                                                  settings.notifies_log, settings.notifies_tera_type,
                                                  settings.ally_hp_format, history);
}

asio::awaitable<bool> BouyomichanNotifier::speak(std::string text) {
  spdlog::debug("Talk: {}", text);
  // A failed text is counted and dropped, never sent again; only FatalError gets through.
  const auto result = co_await error_handler_.handle(
      [this, &text] { return client_.talk(text, {.speed = speed_, .timeout = std::chrono::seconds(3)}); });
  co_return result.has_value();
}

asio::awaitable<std::unique_ptr<Notifier>> Notifier::of_bouyomichan(settings::BouyomichanSettings settings,
                                                                    errors::ErrorEventHandler error_event_handler,
                                                                    SpeechHistory* history) {
  std::unique_ptr<Notifier> notifier =
      co_await BouyomichanNotifier::of(std::move(settings), std::move(error_event_handler), history);
  co_return notifier;
}

}  // namespace arenavox::app::notifications
