#include "main.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include <QApplication>
#include <QWidget>
#include <spdlog/spdlog.h>

#include "app/daemon.hpp"
#include "app/errors.hpp"
#include "app/gui/dialogs.hpp"
#include "app/gui/error_dialogs.hpp"
#include "app/gui/gui.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/screenshots/controllers.hpp"
#include "app/screenshots/fetchers.hpp"
#include "app/settings.hpp"
#include "controllers/pokemons.hpp"
#include "repository/images.hpp"
#include "repository/pokemons.hpp"
#include "services/images/pokemons.hpp"
#include "services/images/scenes.hpp"
#include "services/pokemons.hpp"
#include "services/scenes.hpp"
#include "support/async.hpp"
#include "support/logging.hpp"

namespace arenavox {

namespace {

// Everything run() builds lives until the process ends: the polling thread is never joined,
// so nothing it uses may be destroyed under it. The components are therefore held by one
// object that is never deleted.
struct Application {
  app::settings::Settings settings;
  std::unique_ptr<app::screenshots::ScreenshotFetcher> screenshot_fetcher;
  std::unique_ptr<app::notifications::Notifier> notifier;
  std::unique_ptr<app::screenshots::ScreenshotController> screenshot_controller;
  std::optional<services::PokemonMapper> pokemon_mapper;
  std::optional<repository::images::ImageLoaderFactory> image_loader_factory;
  std::optional<services::images::PokemonImageRecognizer> pokemon_image_recognizer;
  std::optional<services::PokemonRecognizer> pokemon_recognizer;
  std::optional<app::notifications::OpponentTeamNotifier> opponent_team_notifier;
  std::optional<controllers::OpponentTeamController> opponent_team_controller;
  std::optional<services::images::SceneImageRecognizer> scene_image_recognizer;
  std::optional<services::scenes::SceneDetector> scene_detector;
};

QApplication& qt_application() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "arenavox-sv";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);  // outlives the polling thread on purpose
}

}  // namespace

void run(asio::io_context& loop, QWidget& root) {
  // 1. The control window stays hidden until everything is built.
  root.hide();
  auto* application = new Application;  // never deleted, see Application

  // 2. Settings.
  application->settings = app::settings::load_settings();

  // 3. OBS Studio: connect, identify and take a test screenshot.
  application->screenshot_fetcher = support::run_to_completion(
      loop, app::screenshots::ScreenshotFetcher::of_obs(
                application->settings.obs,
                {.error_event_handler = app::gui::ScreenshotFetchingErrorEventHandler(root)}));

  // 5. Bouyomi-chan speaks the connection check; the one notifier every component speaks through.
  application->notifier = support::run_to_completion(
      loop, app::notifications::Notifier::of_bouyomichan(application->settings.bouyomichan,
                                                         app::gui::BouyomichanErrorEventHandler(root)));
  app::notifications::Notifier& notifier = *application->notifier;

  // 6. The screenshot controller.
  application->screenshot_controller = app::screenshots::ScreenshotController::of(
      application->settings.screenshot,
      [notifier = application->notifier.get()](bool saved) { return notifier->notify_save_screenshot_result(saved); });

  // 7. The Pokémon table, read to its end; a bad table ends start-up.
  const services::PokemonMapper& pokemon_mapper = application->pokemon_mapper.emplace(repository::load_pokemons());

  // 8. The one factory of the image loaders.
  const repository::images::ImageLoaderFactory& image_loaders = application->image_loader_factory.emplace();

  // 9. The opponent icons: the held categories are read and prepared now.
  const services::images::PokemonImageRecognizer& pokemon_image_recognizer =
      application->pokemon_image_recognizer.emplace(image_loaders.pokemon());

  // 10. to 12. The opponent team, announced through the team notifier.
  const services::PokemonRecognizer& pokemon_recognizer =
      application->pokemon_recognizer.emplace(pokemon_image_recognizer, pokemon_mapper);
  app::notifications::OpponentTeamNotifier& opponent_team_notifier =
      application->opponent_team_notifier.emplace(notifier);
  controllers::OpponentTeamController& opponent_team_controller = application->opponent_team_controller.emplace(
      pokemon_recognizer,
      [&opponent_team_notifier](controllers::OpponentTeam team) { return opponent_team_notifier.notify(std::move(team)); });

  // 15. The scene image recognizer, shared by every reader of the battle screens.
  const services::images::SceneImageRecognizer& scene_image_recognizer =
      application->scene_image_recognizer.emplace(image_loaders.scene());

  // 18. The scene detector.
  services::scenes::SceneDetector& scene_detector = application->scene_detector.emplace(scene_image_recognizer);

  // 19. The polling thread; from here on only it runs the loop.
  app::daemon::run_daemon(loop, *application->screenshot_fetcher, notifier, scene_detector,
                          *application->screenshot_controller, &opponent_team_controller);

  // 20. The window's contents.
  app::gui::make_gui(root, application->settings.gui);

  // 21. Show the window and run its event loop until it is closed.
  root.show();
  QApplication::exec();
}

int main() {
  const bool debug = support::is_debug_enabled(std::getenv("_ARNVX_DEBUG"));
  support::configure_logging({.debug = debug,
                              .sink = support::has_standard_error() ? support::LogSink::STDERR
                                                                    : support::LogSink::FILE});
  auto& loop = *new asio::io_context(1);  // the one event loop; outlives the polling thread

  QApplication& qt = qt_application();
  qt.setQuitOnLastWindowClosed(true);
  auto* root = new QWidget;  // the control window's root, owned by the process
  root->setAttribute(Qt::WA_QuitOnClose, true);
  try {
    run(loop, *root);
  } catch (const app::errors::ConfigurationError& error) {
    app::gui::show_error_box(*root, QStringLiteral("設定エラー"), QString::fromUtf8(error.what()));
    return 1;
  }
  return 0;
}

}  // namespace arenavox
