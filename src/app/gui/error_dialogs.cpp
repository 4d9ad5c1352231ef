/*
 * Holds the box texts for each outside service and shows the one that fits an error event. The
 * event selects a dialog, whose flags decide between error and warning box and whether the main
 * window closes afterwards.
 */
#include "app/gui/error_dialogs.hpp"

#include "app/gui/dialogs.hpp"

namespace arenavox::app::gui {

using errors::ErrorEvent;

// The warning promises a reconnection after the box is closed; this holds because ErrorHandler
// starts its recovery only when the event handler has returned.
const ErrorDialogs SCREENSHOT_FETCHING_DIALOGS = {
    .warning = {false, "OBS Studio 接続が不安定です",
                "OBS Studio からの映像取得失敗が続きました. OBS Studio の WebSocket "
                "サーバーが起動しているか確認してください. "
                "このウィンドウを閉じてから 5 秒後に再接続を試みます.",
                false},
    .fatal = {true, "OBS Studio 接続エラー", "OBS Studio からの映像取得失敗が長時間続きました. アプリを終了します.",
              true},
    .recovery_failed = {true, "OBS Studio 接続エラー", "OBS Studio への再接続が失敗しました. アプリを終了します.",
                        true},
};

const ErrorDialogs BOUYOMICHAN_DIALOGS = {
    .warning = {false, "棒読みちゃん接続が不安定です",
                "棒読みちゃんの発話失敗が続きました. 棒読みちゃんが起動しているか, HTTP "
                "連携設定が変更されていないか確認してください.",
                false},
    .fatal = {true, "棒読みちゃん連携エラー", "棒読みちゃんの失敗が長時間続きました. アプリを終了します.", true},
    .recovery_failed = {true, "棒読みちゃん連携エラー", "棒読みちゃんへの再接続が失敗しました. アプリを終了します.",
                        true},
};

const ErrorDialog& ErrorDialogs::of(ErrorEvent event) const {
  // Static, because a reference to it is returned; it answers a value outside the enumeration.
  static const ErrorDialog NONE;
  switch (event) {
    case ErrorEvent::ERROR_COUNT_WARNING:
      return warning;
    case ErrorEvent::ERROR_COUNT_FATAL:
      return fatal;
    case ErrorEvent::RECOVERY_FAILED:
      return recovery_failed;
  }
  return NONE;
}

void show_error_dialog(QWidget& root, const ErrorDialog& dialog) {
  const QString title = QString::fromUtf8(dialog.title);
  const QString text = QString::fromUtf8(dialog.text);
  if (dialog.is_error) {
    show_error_box(root, title, text);
  } else {
    show_warning_box(root, title, text);
  }
  // Reached only after the user has closed the box, and sent to the window's own thread because Qt
  // widgets may not be used from another.
  if (dialog.closes_window) run_on_main_thread(root, [&root] { root.close(); });
}

}  // namespace arenavox::app::gui
