#include "main.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "closed_port.hpp"
#include "sim/bouyomichan_server.hpp"
#include "sim/hp.hpp"
#include "sim/obs_server.hpp"
#include "sim/process.hpp"
#include "sim/scenario.hpp"
#include "sim/screens.hpp"
#include "sim/test_pattern.hpp"
#include "sim/text.hpp"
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

// What main() showed in the configuration box it ended with, run with `dir` as the working
// directory; the box is closed as soon as it appears.
struct BoxRun {
  int status = 0;
  std::string title;
  std::string text;
  bool control_window_seen = false;
};

BoxRun run_main_closing_the_box(const TempDir& dir) {
  application();
  WorkingDirectory cwd(dir.path());
  BoxRun run;
  when_shown(active_modal, [&run](QWidget& box) {
    run.title = box.windowTitle().toStdString();
    run.text = static_cast<QMessageBox&>(box).text().toStdString();
    run.control_window_seen = visible_control_window() != nullptr;
    box.close();
  });
  run.status = arenavox::main();
  return run;
}

TEST(Startup, WithoutSettingsOnlyTheConfigurationBoxIsShownAndTheExitStatusIsOne) {
  TempDir dir;
  const BoxRun run = run_main_closing_the_box(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.title, "設定エラー");
  EXPECT_EQ(run.text,
            "settings.toml が見つかりませんでした. マニュアルを参考にファイルを作成してください. 作成済みの場合, "
            "ファイル名が正しいか, 拡張子が正しいか確認してください.");
  EXPECT_FALSE(run.control_window_seen);
}

TEST(Startup, InvalidSettingsShowTheirLinesInTheBox) {
  TempDir dir;
  dir.write("settings.toml", "[obs]\nport = 1\n");
  const BoxRun run = run_main_closing_the_box(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find("obs.password: 必須項目です\nobs.source: 必須項目です"), std::string::npos) << run.text;
}

std::string obs_settings(std::uint16_t port) {
  return "[obs]\nport = " + std::to_string(port) + "\npassword = \"pw\"\nsource = \"Game\"\n";
}

std::string bouyomichan_settings(std::uint16_t port) {
  return "[bouyomichan]\nport = " + std::to_string(port) + "\nspeed = 200\n";
}

TEST(Startup, WithOBSStudioUnreachableThePortMessageIsShownAndTheExitStatusIsOne) {
  const testing::ClosedPort closed;
  sim::BouyomichanServer bouyomichan;
  TempDir dir;
  dir.write("settings.toml", obs_settings(closed.port()) + bouyomichan_settings(bouyomichan.port()));
  const BoxRun run = run_main_closing_the_box(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.title, "設定エラー");
  EXPECT_EQ(run.text,
            "OBS Studio との接続に失敗しました. OBS Studio の WebSocket サーバが起動しているか, 接続設定 (特に port) "
            "が正しいか確認してください.");
  EXPECT_TRUE(bouyomichan.talks().empty());
}

TEST(Startup, WithBouyomichanUnreachableTheBoxNamesThePortAndTheExitStatusIsOne) {
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", sim::test_pattern_frame());
  const testing::ClosedPort closed;
  TempDir dir;
  dir.write("settings.toml", obs_settings(obs.port()) + bouyomichan_settings(closed.port()));
  const BoxRun run = run_main_closing_the_box(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.title, "設定エラー");
  EXPECT_EQ(run.text,
            "棒読みちゃんとの連携に失敗しました. 何度も失敗する場合, 棒読みちゃんが起動しているか, HTTP 連携が有効に"
            "なっているか, HTTP 連携のポート番号が " +
                std::to_string(closed.port()) + " になっているか確認してください.");
  EXPECT_FALSE(run.control_window_seen);
}

// What a test does while the control window is shown: it closes the window when it has seen
// enough and notes each thing it found wrong.
using WhileShown = std::function<void(QWidget& window, std::vector<std::string>& problems)>;

// Runs the whole program against both test servers and ends the process the way the launcher
// does (the polling thread is never joined): status 0 when all went well, else 1 with the
// problems on stderr. Every run checks that closing the window gives exit status 0 while the
// polling thread still runs, that the connection check was spoken at speed 150 before the window
// was shown and that no message box was open then.
[[noreturn]] void run_program_against(const sim::ObsServer& obs, const sim::BouyomichanServer& bouyomichan,
                                      const WhileShown& while_shown) {
  TempDir dir;
  dir.write("settings.toml", obs_settings(obs.port()) + bouyomichan_settings(bouyomichan.port()));
  WorkingDirectory cwd(dir.path());

  std::vector<std::string> problems;
  std::size_t talks_when_shown = 0;
  when_shown(visible_control_window, [&](QWidget& window) {
    talks_when_shown = bouyomichan.talks().size();
    if (active_modal() != nullptr) problems.emplace_back("a message box was open");
    while_shown(window, problems);
  });
  const int status = arenavox::main();

  const auto talks = bouyomichan.talks();
  if (status != 0) problems.push_back("exit status " + std::to_string(status));
  if (talks_when_shown == 0) problems.emplace_back("nothing was spoken before the window");
  if (talks.empty() || talks[0].text != "棒読みちゃんとの接続を確認しました。" || talks[0].speed != 150) {
    problems.emplace_back("the first text is not the connection check at speed 150");
  }
  for (const auto& problem : problems) std::fprintf(stderr, "problem: %s\n", problem.c_str());
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

// Frames are fetched about ten times a second, and nothing but the connection check is spoken.
[[noreturn]] void poll_a_test_pattern() {
  application();
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", sim::test_pattern_frame());
  sim::BouyomichanServer bouyomichan;
  constexpr int COUNTING_MS = 3000;
  run_program_against(obs, bouyomichan, [&](QWidget& window, std::vector<std::string>& problems) {
    if (bouyomichan.talks().size() != 1) {
      problems.push_back("texts spoken before the window: " + std::to_string(bouyomichan.talks().size()));
    }
    const int at_start = obs.screenshot_requests();
    QTimer::singleShot(COUNTING_MS, &window, [&, at_start] {
      const int requests_while_counting = obs.screenshot_requests() - at_start;
      // At most ten a second. Every frame here is JPEG-encoded and decoded for real, which in the
      // sanitizer build on a busy machine can take longer than the interval, so the lower bound
      // only asks that polling went on; the schedule itself is tested with a fast fetcher.
      if (requests_while_counting < 3 || requests_while_counting > 32) {
        problems.push_back("screenshots fetched in 3 s: " + std::to_string(requests_while_counting));
      }
      window.close();
    });
  });
}

TEST(StartupDeathTest, AgainstBothTestServersTheProgramSpeaksPollsAndEndsCleanlyWhenTheWindowCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(poll_a_test_pattern(), ::testing::ExitedWithCode(0), "");
}

// OBS Studio shows a battle's beginning, one frame per screenshot request: team selection, its
// end, a few frames of the battle itself and then a command phase that lasts. Each phase is
// announced once, in order.
[[noreturn]] void announce_scripted_scenes() {
  application();
  using sim::Screen;
  std::vector<cv::Mat> script;
  const auto show = [&script](Screen screen, std::size_t frames) {
    script.insert(script.end(), frames, sim::draw_screen(screen, {.seed = 11}));
  };
  show(Screen::BATTLE, 1);  // start-up's test screenshot
  show(Screen::SELECTION, 4);
  show(Screen::SELECTION_COMPLETE, 4);
  show(Screen::BATTLE, 3);  // shorter than the hold: still the selection's end
  show(Screen::COMMAND, 1);
  std::atomic<std::size_t> served{0};
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", [&script, &served] { return script[std::min(served++, script.size() - 1)]; });
  sim::BouyomichanServer bouyomichan;

  run_program_against(obs, bouyomichan, [&](QWidget& window, std::vector<std::string>& problems) {
    // Waiting here blocks only the window; the polling thread needs nothing from it.
    const bool announced = bouyomichan.wait_for_talks(5, std::chrono::seconds(30));
    if (!announced) problems.emplace_back("fewer than five texts spoken");
    // More command frames than the hold lasts: nothing more is announced.
    const std::size_t announced_at = served.load();
    for (int i = 0; i < 3000 && served.load() < announced_at + 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (served.load() < announced_at + 12) problems.emplace_back("polling stopped after the announcements");
    // The selection screen's six icon places are empty: the opponent's team is read as nobody.
    const std::vector<std::string> expected = {"棒読みちゃんとの接続を確認しました。", "選出開始",
                                               "対戦相手が読み込めていません", "選出終了", "指示開始"};
    if (bouyomichan.texts() != expected) {
      std::string spoken;
      for (const auto& text : bouyomichan.texts()) spoken += " \"" + text + "\"";
      problems.push_back("spoken:" + spoken);
    }
    window.close();
  });
}

TEST(StartupDeathTest, AScriptedBattleStartFetchedFromOBSStudioIsAnnouncedPhaseByPhase) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(announce_scripted_scenes(), ::testing::ExitedWithCode(0), "");
}

// OBS Studio's frames for a battle's start, one per screenshot request: team preview with the
// opponent's six, its end, a little battle and a command phase that lasts.
std::vector<cv::Mat> battle_start_script() {
  using sim::Screen;
  std::vector<cv::Mat> script;
  const auto show = [&script](Screen screen, std::size_t frames) {
    cv::Mat frame = sim::draw_screen(screen, {.seed = 11});
    if (screen == Screen::SELECTION) sim::draw_scenario_opponent_team(frame, 11);
    script.insert(script.end(), frames, frame);
  };
  show(Screen::BATTLE, 1);  // start-up's test screenshot
  show(Screen::SELECTION, 4);
  show(Screen::SELECTION_COMPLETE, 4);
  show(Screen::BATTLE, 3);
  show(Screen::COMMAND, 1);
  return script;
}

// With no Japanese model where OCR looks for its models, the OCR box comes first, before
// Bouyomi-chan hears anything; once it is closed the program runs on and still speaks the
// scenes and the opponent's team.
[[noreturn]] void run_without_japanese_ocr() {
  application();
  const TempDir models;  // no model at all
  support::platform::set_environment_variable("TESSDATA_PREFIX", models.path().string());
  const std::vector<cv::Mat> script = battle_start_script();
  std::atomic<std::size_t> served{0};
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", [&script, &served] { return script[std::min(served++, script.size() - 1)]; });
  sim::BouyomichanServer bouyomichan;

  std::string box;
  std::size_t talks_at_box = 0;
  std::size_t screenshots_at_box = 0;
  when_shown(active_modal, [&](QWidget& window) {
    box = window.windowTitle().toStdString() + ": " + static_cast<QMessageBox&>(window).text().toStdString();
    talks_at_box = bouyomichan.talks().size();
    screenshots_at_box = served.load();
    window.close();
  });
  run_program_against(obs, bouyomichan, [&](QWidget& window, std::vector<std::string>& problems) {
    if (box != "OCR 読み込みエラー: 日本語 OCR が使えない環境のようです。一部機能を無効化して実行します。") {
      problems.push_back("box: " + box);
    }
    if (talks_at_box != 0) problems.emplace_back("Bouyomi-chan was contacted before the OCR box");
    if (screenshots_at_box != 1) problems.emplace_back("the OCR box did not follow the test screenshot");
    if (!bouyomichan.wait_for_talks(5, std::chrono::seconds(30))) problems.emplace_back("fewer than five texts");
    const std::vector<std::string> expected = {
        "棒読みちゃんとの接続を確認しました。", "選出開始",
        "相手チーム。ガブリアス。ハバタクカミ。サーフゴー。ドドゲザン。カイリュー。リザードン", "選出終了", "指示開始"};
    if (bouyomichan.texts() != expected) {
      std::string spoken;
      for (const auto& text : bouyomichan.texts()) spoken += " \"" + text + "\"";
      problems.push_back("spoken:" + spoken);
    }
    window.close();
  });
}

TEST(StartupDeathTest, WithoutJapaneseOcrTheWarningComesFirstAndScenesAndTheTeamAreStillSpoken) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_without_japanese_ocr(), ::testing::ExitedWithCode(0), "");
}

// A Japanese model that is there but cannot be loaded ends start-up with a box that names it.
[[noreturn]] void start_with_a_damaged_japanese_model() {
  const TempDir models;
  const auto model = models.write("jpn.traineddata", "not a model");
  support::platform::set_environment_variable("TESSDATA_PREFIX", models.path().string());
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", sim::test_pattern_frame());
  sim::BouyomichanServer bouyomichan;
  TempDir dir;
  dir.write("settings.toml", obs_settings(obs.port()) + bouyomichan_settings(bouyomichan.port()));
  const BoxRun run = run_main_closing_the_box(dir);
  const bool named = run.text.find(model.string()) != std::string::npos;
  if (run.status != 1 || run.title != "設定エラー" || !named || !bouyomichan.talks().empty()) {
    std::fprintf(stderr, "status %d, box %s: %s, %zu texts\n", run.status, run.title.c_str(), run.text.c_str(),
                 bouyomichan.talks().size());
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST(StartupDeathTest, ADamagedJapaneseModelEndsStartUpWithABoxThatNamesTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_with_a_damaged_japanese_model(), ::testing::ExitedWithCode(0), "");
}

// A command phase begins with the opponent's bar at 57 % and the player at 29/100; then a move
// drains the opponent's bar, which stays at 30 %. Both HPs follow the announcement, the drained
// bar is spoken once, when it has settled, and the window's keys h and a speak them again.
[[noreturn]] void speak_hp_at_command_start_after_a_move_and_on_request() {
  application();
  using domains::HpScene;
  std::vector<cv::Mat> script{sim::draw_screen(sim::Screen::BATTLE, {.seed = 12})};  // the test screenshot
  support::Frame command = sim::draw_screen(sim::Screen::COMMAND, {.seed = 12});
  sim::draw_opponent_hp_gauge(command, HpScene::COMMAND, 0.57);
  sim::fill_panel(command, sim::ally_hp_rect(HpScene::COMMAND), {44, 38, 34}, 12);
  sim::draw_ally_hp(command, HpScene::COMMAND, {29, 100});
  script.insert(script.end(), 3, command);
  const support::Frame battle = sim::battle_background(13);
  for (int step = 0; step < 20; ++step) {
    support::Frame frame = battle.clone();
    sim::draw_opponent_hp_gauge(frame, HpScene::MOVE, 0.57 - 0.27 * std::min(step, 6) / 6);
    script.push_back(frame);
  }
  std::atomic<std::size_t> served{0};
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", [&script, &served] { return script[std::min(served++, script.size() - 1)]; });
  sim::BouyomichanServer bouyomichan;

  run_program_against(obs, bouyomichan, [&](QWidget& window, std::vector<std::string>& problems) {
    if (!bouyomichan.wait_for_talks(5, std::chrono::seconds(30))) problems.emplace_back("fewer than five texts");
    // The bar stays: nothing more is spoken while the rest of the script is shown.
    for (int i = 0; i < 3000 && served.load() < script.size() + 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Keys h and a ask for the values taken last.
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) problems.emplace_back("the window did not become active");
    QTest::keyClick(&window, Qt::Key_H);
    bouyomichan.wait_for_talks(6, std::chrono::seconds(10));
    QTest::keyClick(&window, Qt::Key_A);
    bouyomichan.wait_for_talks(7, std::chrono::seconds(10));
    const std::vector<std::string> expected = {"棒読みちゃんとの接続を確認しました。",
                                               "指示開始",
                                               "相手エイチピー、56%",
                                               "味方エイチピー、29、28%",
                                               "相手エイチピー、29%",
                                               "相手エイチピー、29%",
                                               "味方エイチピー、29、28%"};
    if (bouyomichan.texts() != expected) {
      std::string spoken;
      for (const auto& text : bouyomichan.texts()) spoken += " \"" + text + "\"";
      problems.push_back("spoken:" + spoken);
    }
    window.close();
  });
}

TEST(StartupDeathTest, ACommandPhaseSpeaksBothHpsASettledDrainIsSpokenOnceAndKeysHAndAAskAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(speak_hp_at_command_start_after_a_move_and_on_request(), ::testing::ExitedWithCode(0), "");
}

// Runs the program against both test servers, closes every box as soon as it shows and calls
// `tick` every 50 ms while none is open. Ends the process with 0 when the boxes were `expected`
// and main ended with the exit status of a failed run, else with 1.
[[noreturn]] void run_until_a_fatal_box(const sim::ObsServer& obs, const sim::BouyomichanServer& bouyomichan,
                                        std::function<void(QWidget& window)> tick,
                                        const std::vector<std::string>& expected) {
  TempDir dir;
  dir.write("settings.toml", obs_settings(obs.port()) + bouyomichan_settings(bouyomichan.port()));
  WorkingDirectory cwd(dir.path());

  std::vector<std::string> titles;
  when_shown(visible_control_window, [&](QWidget& window) {
    auto* presses = new QTimer(&window);
    QObject::connect(presses, &QTimer::timeout, [&window, &titles, &tick] {
      if (auto* box = qobject_cast<QMessageBox*>(active_modal())) {
        titles.push_back(box->windowTitle().toStdString());
        box->close();
      } else {
        tick(window);
      }
    });
    presses->start(50);
  });
  const int status = arenavox::main();
  if (titles != expected) std::fprintf(stderr, "problem: %zu boxes\n", titles.size());
  std::fprintf(stderr, "exit status %d\n", status);
  std::fflush(stderr);
  std::_Exit(status == EXIT_AFTER_FATAL_ERROR && titles == expected ? 0 : 1);
}

// Bouyomi-chan fails every text after the connection check. The screenshot button is pressed
// again and again, and each saving's result is a text that fails: the second failure shows the
// warning box, the fourth the fatal one, and closing that box ends the program with the exit
// status of a failed run.
[[noreturn]] void end_by_a_fatal_error() {
  application();
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", sim::test_pattern_frame());
  sim::BouyomichanServer bouyomichan;
  bouyomichan.script({sim::TalkReply::respond(200)});
  bouyomichan.set_default_reply(sim::TalkReply::respond(500));
  run_until_a_fatal_box(obs, bouyomichan,
                        [](QWidget& window) {
                          if (auto* button = window.findChild<QPushButton*>("request-screenshot")) button->click();
                        },
                        {"棒読みちゃん接続が不安定です", "棒読みちゃん連携エラー"});
}

// OBS Studio goes away once the window shows: the fifth failed screenshot shows the warning box,
// the reconnection five seconds after it is closed fails, and closing the box that says so ends
// the program with the exit status of a failed run.
[[noreturn]] void end_when_obs_studio_goes_away() {
  application();
  sim::ObsServer obs({.password = "pw"});
  obs.set_source("Game", sim::test_pattern_frame());
  sim::BouyomichanServer bouyomichan;
  bool stopped = false;
  run_until_a_fatal_box(obs, bouyomichan,
                        [&obs, &stopped](QWidget&) {
                          if (!std::exchange(stopped, true)) obs.stop();
                        },
                        {"OBS Studio 接続が不安定です", "OBS Studio 接続エラー"});
}

TEST(StartupDeathTest, AFatalErrorBoxEndsTheProgramWithANonZeroExitStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_by_a_fatal_error(), ::testing::ExitedWithCode(0), "");
}

TEST(StartupDeathTest, AFatalOBSStudioErrorBoxEndsTheProgramWithANonZeroExitStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_when_obs_studio_goes_away(), ::testing::ExitedWithCode(0), "");
}

// Runs the launcher with its standard error closed and gives what it wrote to log.txt.
std::string log_file_of_run_without_stderr(const TempDir& dir) {
  const auto launcher = support::platform::executable_path().parent_path() / "arenavox-sv";
  // The configuration box waits for a user; the run is ended after a few seconds.
  const std::string command = "cd '" + dir.path().string() +
                              "' && _ARNVX_DEBUG=1 QT_QPA_PLATFORM=offscreen timeout 4 '" + launcher.string() +
                              "' 2>&- >/dev/null";
  (void)std::system(command.c_str());
  std::ifstream in(dir.path() / "log.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Started from a terminal under a display nobody sees, the program says on standard error why it
// waits in the configuration box.
TEST(Startup, AConfigurationErrorIsLoggedOnStandardErrorAtErrorLevelWhileTheBoxWaits) {
  TempDir dir;
  auto launcher =
      sim::ChildProcess::spawn({.program = support::platform::executable_path().parent_path() / "arenavox-sv",
                                .working_directory = dir.path(),
                                .environment = {{"QT_QPA_PLATFORM", "offscreen"}},
                                .standard_output = dir.path() / "out.txt",
                                .standard_error = dir.path() / "err.txt"});
  const std::string wanted = "settings.toml が見つかりませんでした.";
  std::string errors;
  for (int wait = 0; wait < 200 && errors.find(wanted) == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir.path() / "err.txt");
    errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_FALSE(launcher.poll().has_value()) << "the box no longer waits";
  launcher.stop();
  EXPECT_NE(errors.find("[error] 設定エラー: " + wanted), std::string::npos) << errors;
}

TEST(Startup, WithoutStandardErrorTheLogGoesToLogTxt) {
  TempDir dir;
  const std::string log = log_file_of_run_without_stderr(dir);
  EXPECT_NE(log.find("FileNotFoundError: settings.toml"), std::string::npos) << log;
}

}  // namespace
}  // namespace arenavox
