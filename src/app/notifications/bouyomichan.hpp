#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/errors.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/notifications/texts.hpp"
#include "app/settings.hpp"
#include "clients/bouyomichan.hpp"

namespace arenavox::app::notifications {

// Speaks every notification through Bouyomi-chan, one text per notification, over the client's
// kept connection (opened by the first text, on the polling thread). Failed texts are counted by
// its error handler and dropped; only FatalError leaves a notify operation.
class BouyomichanNotifier : public TextNotifier {
 public:
  BouyomichanNotifier(clients::bouyomichan::BouyomichanClient client, errors::ErrorHandler error_handler,
                      std::int64_t speed, bool notifies_log, bool notifies_tera_type,
                      settings::AllyHpFormat ally_hp_format, SpeechHistory* history = nullptr);

  // Has Bouyomi-chan speak the connection check and gives the notifier; ConfigurationError when
  // Bouyomi-chan cannot be reached. The texts spoken afterwards are recorded in `history`.
  static asio::awaitable<std::unique_ptr<BouyomichanNotifier>> of(settings::BouyomichanSettings settings,
                                                                  errors::ErrorEventHandler error_event_handler = {},
                                                                  SpeechHistory* history = nullptr);

 protected:
  asio::awaitable<bool> speak(std::string text) override;

 private:
  clients::bouyomichan::BouyomichanClient client_;
  errors::ErrorHandler error_handler_;
  std::int64_t speed_;
};

}  // namespace arenavox::app::notifications
