#include "main.hpp"

#include <cstdlib>
#include <memory>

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
#include "services/pokemons.hpp"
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
  std::unique_ptr<services::PokemonMapper> pokemon_mapper;
  std::unique_ptr<repository::images::ImageLoaderFactory> image_loaders;
  std::unique_ptr<services::images::PokemonImageRecognizer> pokemon_image_recognizer;
  std::unique_ptr<services::PokemonRecognizer> pokemon_recognizer;
  std::unique_ptr<app::notifications::OpponentTeamNotifier> opponent_team_notifier;
  std::unique_ptr<controllers::OpponentTeamController> opponent_team_controller;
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
  application->pokemon_mapper = std::make_unique<services::PokemonMapper>(repository::load_pokemons());
  // 8. The one factory of the image loaders.
  application->image_loaders = std::make_unique<repository::images::ImageLoaderFactory>();
  // 9. The opponent icons: the held categories are read and prepared now.
  application->pokemon_image_recognizer =
      std::make_unique<services::images::PokemonImageRecognizer>(application->image_loaders->pokemon());
  // 10. to 12. The opponent team, announced through the team notifier.
  application->pokemon_recognizer = std::make_unique<services::PokemonRecognizer>(
      *application->pokemon_image_recognizer, *application->pokemon_mapper);
  application->opponent_team_notifier = std::make_unique<app::notifications::OpponentTeamNotifier>(notifier);
  application->opponent_team_controller = std::make_unique<controllers::OpponentTeamController>(
      *application->pokemon_recognizer,
      [team_notifier = application->opponent_team_notifier.get()](controllers::OpponentTeam team) {
        return team_notifier->notify(std::move(team));
      });

  // 19. The polling thread; from here on only it runs the loop.
  app::daemon::run_daemon(loop, *application->screenshot_fetcher, notifier, *application->screenshot_controller,
                          application->opponent_team_controller.get());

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
