#include "main.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QWidget>
#include <spdlog/spdlog.h>

#include "app/components.hpp"
#include "app/control.hpp"
#include "app/costs.hpp"
#include "app/daemon.hpp"
#include "app/errors.hpp"
#include "app/gui/dialogs.hpp"
#include "app/gui/error_dialogs.hpp"
#include "app/gui/gui.hpp"
#include "app/notifications/history.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/requests.hpp"
#include "app/screenshots/fetchers.hpp"
#include "app/settings.hpp"
#include "services/ocr/engine_selection.hpp"
#include "services/ocr/engines.hpp"
#include "support/async.hpp"
#include "support/logging.hpp"
#include "support/platform.hpp"

namespace arenavox {

namespace {

// Everything run() builds lives until the process ends: the polling thread is never joined,
// so nothing it uses may be destroyed under it. The components are therefore held by one
// object that is never deleted.
struct Application {
  app::settings::Settings settings;
  std::unique_ptr<app::screenshots::ScreenshotFetcher> screenshot_fetcher;
  std::unique_ptr<services::ocr::OcrEngine> ocr;
  // The texts spoken, for the window's list and to say the last one again.
  app::notifications::SpeechHistory speech_history;
  std::unique_ptr<app::notifications::Notifier> notifier;
  std::unique_ptr<app::Components> components;
  std::unique_ptr<app::control::ControlServer> control_server;
  // What each frame costs, for the control endpoint's /cost.
  app::CostRecorder costs;
};

// Set before the box of a fatal error event is shown, so that it is set by the time that box
// has closed the window: the run failed, and whatever started the program must see it.
std::atomic<bool> ended_by_fatal_error{false};

app::errors::ErrorEventHandler noting_fatal_events(app::errors::ErrorEventHandler handler) {
  return [handler = std::move(handler)](app::errors::ErrorEvent event) {
    if (event != app::errors::ErrorEvent::ERROR_COUNT_WARNING) ended_by_fatal_error.store(true);
    handler(event);
  };
}

QApplication& qt_application() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "arenavox-sv";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);  // outlives the polling thread on purpose
}

// Probes Japanese OCR. Without it, a warning says so and the program runs on with readers that
// read nothing. A model that is installed but cannot be loaded is a set-up problem the user can
// mend: it ends start-up with a box that names the file.
std::unique_ptr<services::ocr::OcrEngine> probe_ocr(asio::io_context& loop, QWidget& root) {
  try {
    return support::run_to_completion(
        loop, services::ocr::create_engine([&root] {
          app::gui::show_warning_box(
              root, QStringLiteral("OCR 読み込みエラー"),
              QStringLiteral("日本語 OCR が使えない環境のようです。一部機能を無効化して実行します。"));
        }));
  } catch (const services::ocr::OcrError& error) {
    throw app::errors::ConfigurationError(std::string("日本語 OCR のモデルを読み込めませんでした. "
                                                      "ファイルが壊れていないか確認し, 必要なら入れ直してください.\n") +
                                          error.what());
  }
}

}  // namespace

void run(asio::io_context& loop, QWidget& root) {
  // The control window stays hidden until everything is built.
  root.hide();
  auto* application = new Application;  // never deleted, see Application

  application->settings = app::settings::load_settings();

  // OBS Studio: connect, identify and take a test screenshot.
  application->screenshot_fetcher = support::run_to_completion(
      loop, app::screenshots::ScreenshotFetcher::of_obs(
                application->settings.obs,
                {.error_event_handler = noting_fatal_events(app::gui::ScreenshotFetchingErrorEventHandler(root))}));

  // Japanese OCR, before Bouyomi-chan is contacted.
  application->ocr = probe_ocr(loop, root);

  // Bouyomi-chan speaks the connection check; the one notifier every component speaks through.
  application->notifier = support::run_to_completion(
      loop, app::notifications::Notifier::of_bouyomichan(
                application->settings.bouyomichan, noting_fatal_events(app::gui::BouyomichanErrorEventHandler(root)),
                &application->speech_history));
  app::notifications::Notifier& notifier = *application->notifier;

  // Every recogniser and controller.
  application->components = std::make_unique<app::Components>(application->settings, notifier, *application->ocr,
                                                              &application->speech_history);
  app::Components& components = *application->components;

  // What the window's keys and buttons and the control endpoint's paths act on.
  const app::requests::RequestTargets controllers = components.request_targets();
  // The control endpoint, when the settings ask for one; a port that cannot be opened ends
  // start-up with a configuration error before anything polls.
  if (const int port = application->settings.control.port; port != 0) {
    application->control_server = std::make_unique<app::control::ControlServer>(
        static_cast<std::uint16_t>(port), app::requests::requests_of(controllers), app::control::ControlLimits{},
        [&costs = application->costs] {
          const std::shared_ptr<const app::CostReport> report = costs.latest();
          return report ? report->text() : std::string("No frame has been processed yet.\n");
        });
  }

  // The polling thread; from here on only it runs the loop.
  app::daemon::run_daemon(loop, *application->screenshot_fetcher, components.pipeline(), &application->costs);

  // The window's contents.
  app::gui::make_gui(root, controllers, application->settings.gui);

  // Show the window and run its event loop until it is closed.
  root.show();
  QApplication::exec();
}

int main() {
  // Few allocator pools keep a long run's memory near what it uses (see the platform file).
  support::platform::limit_allocator_arenas(2);
  const bool debug = support::is_debug_enabled(std::getenv("_ARNVX_DEBUG"));
  support::configure_logging(
      {.debug = debug, .sink = support::has_standard_error() ? support::LogSink::STDERR : support::LogSink::FILE});
  auto& loop = *new asio::io_context(1);  // the one event loop; outlives the polling thread

  QApplication& qt = qt_application();
  qt.setQuitOnLastWindowClosed(true);
  auto* root = new QWidget;  // the control window's root, owned by the process
  root->setAttribute(Qt::WA_QuitOnClose, true);
  try {
    run(loop, *root);
  } catch (const app::errors::ConfigurationError& error) {
    // The box may be where nobody looks (an offscreen display, a service): the log says why too.
    spdlog::error("設定エラー: {}", error.what());
    spdlog::default_logger_raw()->flush();
    app::gui::show_error_box(*root, QStringLiteral("設定エラー"), QString::fromUtf8(error.what()));
    return 1;
  } catch (...) {
    // Any other failure (a broken resource file, say) still ends the process, but leaves its
    // cause in the log first, which is all a windowed start has.
    support::log_with_error(spdlog::level::warn, std::current_exception(), "Start-up failed.");
    spdlog::default_logger_raw()->flush();
    throw;
  }
  return ended_by_fatal_error.load() ? EXIT_AFTER_FATAL_ERROR : 0;
}

}  // namespace arenavox
