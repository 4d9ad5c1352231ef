#include "main.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/platform.hpp"
#include "temp_dir.hpp"

namespace arenavox {
namespace {

using testing::TempDir;
using testing::WorkingDirectory;

QApplication& application() {
  static int argc = 1;
  static char name[] = "arnvx_gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Calls `on_window` with the first window that `find` picks, from a timer inside whatever
// event loop is running, until it has been found once.
void when_shown(std::function<QWidget*()> find, std::function<void(QWidget&)> on_window) {
  auto* timer = new QTimer(&application());
  QObject::connect(timer, &QTimer::timeout, [timer, find = std::move(find), on_window = std::move(on_window)] {
    if (QWidget* window = find()) {
      timer->stop();
      timer->deleteLater();
      on_window(*window);
    }
  });
  timer->start(20);
}

QWidget* active_modal() { return QApplication::activeModalWidget(); }

QWidget* visible_control_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Arenavox for SV v1.0.0")) return widget;
  }
  return nullptr;
}

TEST(Startup, WithoutSettingsOnlyTheConfigurationBoxIsShownAndTheExitStatusIsOne) {
  application();
  TempDir dir;
  WorkingDirectory cwd(dir.path());
  QString title;
  QString text;
  bool control_window_seen = false;
  when_shown(active_modal, [&](QWidget& box) {
    title = box.windowTitle();
    text = static_cast<QMessageBox&>(box).text();
    control_window_seen = visible_control_window() != nullptr;
    box.close();
  });
  EXPECT_EQ(arenavox::main(), 1);
  EXPECT_EQ(title.toStdString(), "設定エラー");
  EXPECT_EQ(text.toStdString(),
            "settings.toml が見つかりませんでした. マニュアルを参考にファイルを作成してください. 作成済みの場合, "
            "ファイル名が正しいか, 拡張子が正しいか確認してください.");
  EXPECT_FALSE(control_window_seen);
}

TEST(Startup, InvalidSettingsShowTheirLinesInTheBox) {
  application();
  TempDir dir;
  dir.write("settings.toml", "[obs]\nport = 1\n");
  WorkingDirectory cwd(dir.path());
  QString text;
  when_shown(active_modal, [&](QWidget& box) {
    text = static_cast<QMessageBox&>(box).text();
    box.close();
  });
  EXPECT_EQ(arenavox::main(), 1);
  EXPECT_NE(text.toStdString().find("obs.password: 必須項目です\nobs.source: 必須項目です"), std::string::npos)
      << text.toStdString();
}

TEST(Startup, WithValidSettingsTheControlWindowRunsUntilClosedAndTheExitStatusIsZero) {
  application();
  TempDir dir;
  dir.write("settings.toml", "[obs]\nport = 4455\npassword = \"pw\"\nsource = \"Game\"\n");
  WorkingDirectory cwd(dir.path());
  bool modal_seen = false;
  when_shown(visible_control_window, [&](QWidget& window) {
    modal_seen = active_modal() != nullptr;
    window.close();
  });
  EXPECT_EQ(arenavox::main(), 0);
  EXPECT_FALSE(modal_seen);
}

// Runs the launcher with its standard error closed and gives what it wrote to log.txt.
std::string log_file_of_run_without_stderr(const TempDir& dir) {
  const auto launcher = support::platform::executable_path().parent_path() / "arenavox-sv";
  // The configuration box waits for a user; the run is ended after a few seconds.
  const std::string command = "cd '" + dir.path().string() + "' && _ARNVX_DEBUG=1 QT_QPA_PLATFORM=offscreen timeout 4 '" +
                              launcher.string() + "' 2>&- >/dev/null";
  (void)std::system(command.c_str());
  std::ifstream in(dir.path() / "log.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Startup, WithoutStandardErrorTheLogGoesToLogTxt) {
  TempDir dir;
  const std::string log = log_file_of_run_without_stderr(dir);
  EXPECT_NE(log.find("FileNotFoundError: settings.toml"), std::string::npos) << log;
}

}  // namespace
}  // namespace arenavox
