/*
 * Raises the error dialogs from a second thread while the main thread runs an event loop, and
 * checks what is shown, that the caller is held up and whether the window closes. A timer on the
 * main thread finds the open box, notes its contents and closes it; that lets the handler return,
 * and the loop ends. The last test compares dialog texts without showing a box.
 */
#include "app/gui/error_dialogs.hpp"

#include <atomic>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace arenavox::app::gui {
namespace {

using errors::ErrorEvent;

// Qt allows one application object per process, so one that already exists is reused.
QApplication& application() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "arnvx_gui_tests";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

struct Shown {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // True when the handler had not yet returned at the moment the box was found open.
  bool caller_was_waiting = false;
};

// Calls `handler(event)` on a second thread, as the polling thread does, closes the box it
// raises from the main thread and reports what it showed.
template <typename Handler>
Shown raise_from_polling_thread(Handler handler, ErrorEvent event) {
  Shown shown;
  std::atomic<bool> returned{false};
  QEventLoop loop;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // Read before the box is closed, since closing it is what releases the handler and the box
      // may then go away.
      shown = {box->windowTitle(), box->text(), box->icon(), !returned.load()};
      box->close();
    }
    // Checked on each tick, box or not, so a handler that shows nothing also ends the loop.
    if (returned.load()) loop.quit();
  });
  timer.start(10);
  std::thread polling([&] {
    handler(event);
    returned.store(true);
  });
  loop.exec();
  // The thread has nothing left to do after setting returned, so this is short. It has to come
  // before the locals the thread refers to go out of scope.
  polling.join();
  return shown;
}

TEST(ErrorDialogs, BoxesBlockThePollingThreadAndFatalOnesCloseTheWindow) {
  application();
  struct Case {
    bool obs;
    ErrorEvent event;
    const char* title;
    QMessageBox::Icon icon;
    bool closes;
  };
  const Case cases[] = {
      {true, ErrorEvent::ERROR_COUNT_WARNING, "OBS Studio 接続が不安定です", QMessageBox::Warning, false},
      {true, ErrorEvent::ERROR_COUNT_FATAL, "OBS Studio 接続エラー", QMessageBox::Critical, true},
      {true, ErrorEvent::RECOVERY_FAILED, "OBS Studio 接続エラー", QMessageBox::Critical, true},
      {false, ErrorEvent::ERROR_COUNT_WARNING, "棒読みちゃん接続が不安定です", QMessageBox::Warning, false},
      {false, ErrorEvent::ERROR_COUNT_FATAL, "棒読みちゃん連携エラー", QMessageBox::Critical, true},
  };
  for (const auto& c : cases) {
    // A fresh window for each case, as a fatal dialog leaves its window closed.
    QWidget root;
    root.show();
    const Shown shown = c.obs ? raise_from_polling_thread(ScreenshotFetchingErrorEventHandler(root), c.event)
                              : raise_from_polling_thread(BouyomichanErrorEventHandler(root), c.event);
    EXPECT_EQ(shown.title.toStdString(), c.title);
    EXPECT_EQ(shown.icon, c.icon);
    EXPECT_TRUE(shown.caller_was_waiting);
    EXPECT_EQ(root.isVisible(), !c.closes) << c.title;
  }
}

TEST(ErrorDialogs, TextsAreTheProgramsOwn) {
  EXPECT_STREQ(
      ScreenshotFetchingErrorEventHandler::dialog_of(ErrorEvent::ERROR_COUNT_WARNING).text,
      "OBS Studio からの映像取得失敗が続きました. OBS Studio の WebSocket サーバーが起動しているか確認してください. "
      "このウィンドウを閉じてから 5 秒後に再接続を試みます.");
  EXPECT_STREQ(BouyomichanErrorEventHandler::dialog_of(ErrorEvent::RECOVERY_FAILED).text,
               "棒読みちゃんへの再接続が失敗しました. アプリを終了します.");
}

}  // namespace
}  // namespace arenavox::app::gui
