#pragma once

#include <functional>
#include <map>

#include <boost/asio/awaitable.hpp>

#include "domains/scenes.hpp"
#include "services/scenes.hpp"
#include "support/frame.hpp"

namespace arenavox::controllers {

namespace asio = boost::asio;

using SceneChangeHandler = std::function<asio::awaitable<void>()>;
using SceneChangeHandlers = std::map<services::scenes::SceneChange, SceneChangeHandler>;

// Runs scene detection for the polling pipeline and awaits the handler of each scene change.
class SceneController {
 public:
  // `detector` must outlive the controller.
  explicit SceneController(services::scenes::SceneDetector& detector,
                           services::scenes::SceneChangeDetector change_detector = {},
                           SceneChangeHandlers change_handlers = {});

  // The scene of `frame`, once the handler of its change (if any) has finished. The frame is
  // taken by value (its pixels are shared) so that it lives as long as the call.
  asio::awaitable<domains::Scene> handle_screenshot(support::Frame frame);

 private:
  services::scenes::SceneDetector& detector_;
  services::scenes::SceneChangeDetector change_detector_;
  SceneChangeHandlers change_handlers_;
  domains::Scene previous_;
};

}  // namespace arenavox::controllers
