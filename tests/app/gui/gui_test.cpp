/*
 * Presses keys, clicks buttons and posts HTTP requests, then checks which of the window's requests
 * ran and how often. One fixture builds the window over a table of counting lambdas, which
 * isolates key bindings, layout and the history list. The other puts it over real controllers: a
 * key press merely leaves a request pending, and a later pass of a blank frame through the
 * controllers answers it by a callback that counts. Both need a QApplication before their widgets
 * exist, and deliver events on the test's own thread.
 */
#include "app/gui/gui.hpp"

#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "app/control.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/requests.hpp"
#include "app/screenshots/controllers.hpp"
#include "async_test.hpp"
#include "controllers/hp.hpp"
#include "controllers/moves.hpp"
#include "controllers/pokemons.hpp"
#include "icon_directory.hpp"
#include "recording_notifier.hpp"
#include "scripted_move_reader.hpp"
#include "temp_dir.hpp"

namespace arenavox::app::gui {
namespace {

// Qt allows one application object per process, so the first caller creates it and later fixtures
// get the same one. It is not deleted, and argc and argv are static because QApplication keeps
// referring to them for its whole life.
QApplication& application() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "arnvx_gui_tests";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

// Qt's codes for letters and digits equal the upper-case ASCII codes, so 'o' becomes 'O' (0x4F),
// which is Qt::Key_O, while '1' stays as it is. The cast to unsigned char keeps toupper defined
// for negative char values.
Qt::Key key_of(char key) { return static_cast<Qt::Key>(std::toupper(static_cast<unsigned char>(key))); }

// Used as a base class because bases are constructed before members: the application must exist
// before a fixture's QWidget member is built, or Qt aborts.
struct WithApplication {
  WithApplication() { application(); }
};

// The window's seven requests and the repeat, each counting its calls.
class ControlWindowTest : public ::testing::Test, WithApplication {
 protected:
  // Must be called first in a test, since the window is still empty and hidden until then. It
  // waits for the window to become active because shortcuts depend on the active window.
  void build(const settings::GuiConfig& config = {}) {
    std::vector<requests::Request> table;
    for (const auto& [key, name, label] : std::vector<std::tuple<char, const char*, const char*>>{
             {'o', "team", "相手チーム確認 (O)"},
             {'t', "types", "相手チームのタイプ確認 (T)"},
             {'h', "opponent-hp", "相手 HP 確認 (H)"},
             {'a', "ally-hp", "味方 HP 確認 (A)"},
             {'m', "moves", "技を読み取り (M)"},
             {'c', "cursor", "選択中の技を読み取り (C)"},
             {'1', "screenshot", "スクリーンショット保存 (1)"},
             {'r', "repeat", "もう一度 (R)"},
         }) {
      // Keeps the table's order, which the layout test later compares with the grid rows.
      keys.push_back(key);
      // The key is captured by value, as the loop variable is gone by the time a request runs.
      table.push_back({key, name, label, [this, key] { ++calls[key]; }});
    }
    make_gui(root, std::move(table), &history, config);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
  }

  QList<QPushButton*> buttons() const { return root.findChildren<QPushButton*>(); }

  // The calls made since the last look, then forgets them.
  std::map<char, int> take_calls() { return std::exchange(calls, {}); }

  // The clock is fixed at the epoch so that the time shown in the list is predictable. Declared
  // before root, the history is destroyed after the window that was given a pointer to it.
  notifications::SpeechHistory history{[] { return std::chrono::system_clock::time_point{}; }};
  QWidget root;
  std::vector<char> keys;
  // An entry appears only when a request runs, so comparing the whole map with {{key, 1}} also
  // proves that no other request ran.
  std::map<char, int> calls;
};

TEST_F(ControlWindowTest, EachKeyAloneCallsExactlyItsRequestOnceWhereverTheFocusIs) {
  build();
  for (QWidget* focus : {static_cast<QWidget*>(&root), static_cast<QWidget*>(buttons().back()),
                         static_cast<QWidget*>(root.findChild<QListWidget*>("history"))}) {
    ASSERT_NE(focus, nullptr);
    focus->setFocus();
    for (char key : keys) {
      QTest::keyClick(&root, key_of(key));
      EXPECT_EQ(take_calls(), (std::map<char, int>{{key, 1}})) << key;
    }
  }
  // Shifted letters and other keys are not bound.
  for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
           {Qt::Key_O, Qt::ShiftModifier},
           {Qt::Key_T, Qt::ShiftModifier},
           {Qt::Key_O, Qt::ControlModifier},
           {Qt::Key_Exclam, Qt::ShiftModifier},
           {Qt::Key_X, Qt::NoModifier},
       }) {
    QTest::keyClick(&root, key, modifiers);
  }
  EXPECT_TRUE(take_calls().empty());
  // Caps Lock changes the text a key types, not the key: o with Caps Lock on still asks for the
  // team, and Shift (which then types "o") still leaves it unbound.
  QTest::sendKeyEvent(QTest::Click, &root, Qt::Key_O, QStringLiteral("O"), Qt::NoModifier);
  EXPECT_EQ(take_calls(), (std::map<char, int>{{'o', 1}}));
  QTest::sendKeyEvent(QTest::Click, &root, Qt::Key_O, QStringLiteral("o"), Qt::ShiftModifier);
  EXPECT_TRUE(take_calls().empty());
}

// The grid is read by position, not by child order: row n of column 0 must hold the button of the
// nth table entry. Each button is tried with the mouse, Return and the keypad's Enter.
TEST_F(ControlWindowTest, ButtonsStandInOneColumnInTheTablesOrderAndRunOnlyTheirOwnRequest) {
  build();
  const auto all = buttons();
  ASSERT_EQ(static_cast<std::size_t>(all.size()), keys.size());
  auto* grid = qobject_cast<QGridLayout*>(root.findChild<QFrame*>("controls")->layout());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->contentsMargins(), QMargins(10, 10, 10, 10));
  for (std::size_t row = 0; row < keys.size(); ++row) {
    auto* button = qobject_cast<QPushButton*>(grid->itemAtPosition(static_cast<int>(row), 0)->widget());
    ASSERT_NE(button, nullptr);
    const char key = keys[row];
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(take_calls(), (std::map<char, int>{{key, 1}})) << button->text().toStdString();
    button->setFocus();
    // A push button outside a dialog normally reacts to Space but not to Return, so this behaviour
    // has to be provided by the window. Return and the keypad's Enter are different key codes and
    // are checked separately.
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(take_calls(), (std::map<char, int>{{key, 1}})) << button->text().toStdString();
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(take_calls(), (std::map<char, int>{{key, 1}})) << button->text().toStdString();
  }
  EXPECT_EQ(grid->itemAtPosition(0, 0)->widget()->property("text").toString(), QStringLiteral("相手チーム確認 (O)"));
  // The table has eight entries, so the last one, the repeat, stands in row 7.
  EXPECT_EQ(grid->itemAtPosition(7, 0)->widget()->property("text").toString(), QStringLiteral("もう一度 (R)"));
  // The history stands beside the column of buttons.
  EXPECT_EQ(grid->itemAtPosition(0, 1)->widget(), root.findChild<QListWidget*>("history"));
}

// Shows that the shortcuts do not depend on the buttons: with no button created, each key still
// runs its request, and the frame keeps its layout and margins with nothing in it.
TEST_F(ControlWindowTest, WithoutButtonsOnlyTheEmptyFrameRemainsAndTheKeysStillWork) {
  build({.uses_buttons = false, .shows_history = false});
  EXPECT_TRUE(buttons().empty());
  EXPECT_EQ(root.findChild<QListWidget*>(), nullptr);
  auto* frame = root.findChild<QFrame*>("controls");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->layout()->count(), 0);
  EXPECT_EQ(frame->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
  for (char key : keys) {
    QTest::keyClick(&root, key_of(key));
    EXPECT_EQ(take_calls(), (std::map<char, int>{{key, 1}})) << key;
  }
}

TEST_F(ControlWindowTest, TheTitleAndTheIconAreSetForThisAndEveryLaterWindow) {
  build();
  EXPECT_EQ(root.windowTitle(), QStringLiteral("Arenavox for SV v1.0.0"));
  EXPECT_FALSE(root.windowIcon().isNull());
  const auto sizes = QApplication::windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(256, 256)));
  QWidget later;
  // A widget without an icon of its own reports the application's icon. Equal cache keys mean that
  // both share the same icon data, not merely a similar picture.
  EXPECT_EQ(later.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

TEST_F(ControlWindowTest, KeysPressedWhileAModalBoxIsOpenDoNothing) {
  build();
  bool box_seen = false;
  // exec() below blocks in its own event loop, so the keys have to be pressed from inside it. The
  // zero timer fires once that loop runs, when the box is already the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    box_seen = box != nullptr;
    for (char key : keys) QTest::keyClick(&root, key_of(key));
    // Closing the box ends exec(); without this the test would wait for a user.
    if (box != nullptr) box->close();
  });
  {
    QMessageBox box(QMessageBox::Warning, "box", "text", QMessageBox::Ok, &root);
    box.exec();
  }
  // Without this check the empty call map would prove nothing, as the keys might have been pressed
  // with no box open.
  EXPECT_TRUE(box_seen);
  EXPECT_TRUE(take_calls().empty());
  // Once the box is gone, the keys work again.
  root.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
  QTest::keyClick(&root, Qt::Key_O);
  EXPECT_EQ(take_calls(), (std::map<char, int>{{'o', 1}}));
}

TEST_F(ControlWindowTest, TheHistoryListsTheLastTextsSpokenNewestFirstHandedOverFromTheSpeakingThread) {
  build();
  auto* list = root.findChild<QListWidget*>("history");
  ASSERT_NE(list, nullptr);
  std::thread speaking([this] {
    // With a length of 200 this records "text 0" to "text 249". The oldest 50 fall out, so the
    // newest, 249, comes first and 50 comes last.
    for (int i = 0; i < HISTORY_LENGTH + 50; ++i) history.record("text " + std::to_string(i));
  });
  speaking.join();
  // Texts recorded on the other thread reach the list through this thread's event loop. Joining
  // first ensures all of them have been recorded, and processing events then delivers them before
  // the count is read.
  QCoreApplication::processEvents();
  ASSERT_EQ(list->count(), HISTORY_LENGTH);
  // The epoch is midnight in UTC only; at UTC+9 this gives 09:00:00. Formatting it in local time
  // here keeps the expectation valid in any time zone.
  const QString midnight = QDateTime::fromMSecsSinceEpoch(0).toString("HH:mm:ss");
  EXPECT_EQ(list->item(0)->text(), midnight + "  text 249");
  EXPECT_EQ(list->item(HISTORY_LENGTH - 1)->text(), midnight + "  text 50");
  EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsEditable);
}

TEST_F(ControlWindowTest, TheHistoryAloneIsShownWhenAskedForWithoutButtons) {
  build({.uses_buttons = false, .shows_history = true});
  EXPECT_TRUE(buttons().empty());
  auto* grid = qobject_cast<QGridLayout*>(root.findChild<QFrame*>("controls")->layout());
  ASSERT_EQ(grid->count(), 1);
  // With no buttons the list moves from column 1 to column 0.
  EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), root.findChild<QListWidget*>("history"));
  // Texts spoken after the window is gone are dropped, not delivered to it.
  auto* detached = new QWidget;
  make_gui(*detached, {}, &history, {});
  // The window goes before the text is recorded, so processing events afterwards would expose a
  // delivery to the destroyed widget.
  delete detached;
  history.record("after");
  QCoreApplication::processEvents();
}

// The window over the program's own controllers and its request table.
class ControlWindowRequestsTest : public ::testing::Test, WithApplication {
 protected:
  ControlWindowRequestsTest() {
    make_gui(root, controllers());
    root.show();
    root.activateWindow();
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
  }

  // Every controller, as start-up passes them.
  requests::RequestTargets controllers() {
    // These refer to the fixture's own members, so the window and a control server built from a
    // second call act on the same controllers.
    return {.opponent_team = team_controller,
            .opponent_team_notifier = team_notifier,
            .screenshots = screenshots,
            .opponent_hp = &opponent_hp,
            .ally_hp = &ally_hp,
            .moves = &moves,
            .history = &history};
  }

  // What one handled frame served, by the control endpoint's names of the requests.
  std::map<std::string, int> serve_one_frame() {
    // Takes the counters by value before the frame; whatever has grown afterwards was served by
    // it. If the notifier's calls go from 3 to 4 with types, the result is {{"types", 1}}.
    const auto before = std::tuple(notifier.calls.size(), opponent_hp_spoken, ally_hp_spoken, moves_spoken,
                                   cursor_spoken, saved.size());
    handle_frame();
    std::map<std::string, int> served;
    const auto count = [&served](const std::string& name, std::size_t now, std::size_t then) {
      if (now > then) served[name] = static_cast<int>(now - then);
    };
    // The name reflects the last announcement even when this frame made none, which is harmless
    // because count ignores a number that did not grow.
    count(notifier.last_with_types ? "types" : "team", notifier.calls.size(), std::get<0>(before));
    count("opponent-hp", opponent_hp_spoken, std::get<1>(before));
    count("ally-hp", ally_hp_spoken, std::get<2>(before));
    count("moves", moves_spoken, std::get<3>(before));
    count("cursor", cursor_spoken, std::get<4>(before));
    count("screenshot", saved.size(), std::get<5>(before));
    // No controller in handle_frame takes the repeat, so it is taken here. Taking it also clears
    // it for the next frame.
    if (history.take_repeat()) served["repeat"] = 1;
    return served;
  }

  // One processed frame, as the polling thread hands it over, on a screen without a team.
  void handle_frame() {
    arenavox::testing::run_async(screenshots.handle_screenshot(blank));
    arenavox::testing::run_async(moves.handle_image(blank));
    arenavox::testing::run_async(opponent_hp.handle(blank));
    arenavox::testing::run_async(ally_hp.handle(blank));
    arenavox::testing::run_async(moves.handle_image(blank));
    arenavox::testing::run_async(team_controller.handle_scene(blank, domains::Scene{domains::SceneMain::COMMAND, {}}));
  }

  // The working directory is switched before any controller exists, so saved screenshots land in
  // the temporary directory. Members are destroyed in reverse, so cwd goes before the directory it
  // points to.
  arenavox::testing::TempDir dir;
  arenavox::testing::WorkingDirectory cwd{dir.path()};
  arenavox::testing::IconDirectory icons;
  // Declaration order matters from here on: members are initialised in this order, and the later
  // ones are built from the earlier ones.
  services::images::PokemonImageRecognizer image_recognizer{repository::images::PokemonImageLoader(icons.path()), 1};
  services::PokemonMapper mapper{std::vector<repository::Pokemon>{}};
  services::PokemonRecognizer recognizer{image_recognizer, mapper};
  arenavox::testing::RecordingNotifier notifier;
  notifications::OpponentTeamNotifier team_notifier{notifier};
  controllers::OpponentTeamController team_controller{
      recognizer, [this](controllers::OpponentTeam team) { return team_notifier.notify(std::move(team)); }};
  // The spoken value is ignored here and in the counters below; an absent reading still counts as
  // one answer to a request.
  int opponent_hp_spoken = 0;
  controllers::OpponentHpController opponent_hp =
      controllers::OpponentHpController::of([this](std::optional<double>) -> boost::asio::awaitable<void> {
        ++opponent_hp_spoken;
        co_return;
      });
  int ally_hp_spoken = 0;
  controllers::AllyHpController ally_hp =
      controllers::AllyHpController::of(services::ocr::AllyHpReader::of_no_engine(),
                                        [this](std::optional<domains::Fraction>) -> boost::asio::awaitable<void> {
                                          ++ally_hp_spoken;
                                          co_return;
                                        });
  // Moves read by a reader without OCR; the blank frame shows no move screen, so each request is
  // answered with absent.
  repository::images::ImageLoaderFactory loaders;
  services::images::SceneImageRecognizer scenes{loaders.scene()};
  services::MoveReader move_reader{services::images::MoveImageRecognizer(loaders.move()), scenes,
                                   services::ocr::MoveReader::of_no_engine()};
  int moves_spoken = 0;
  int cursor_spoken = 0;
  controllers::MoveController moves{
      move_reader,
      [this](std::optional<domains::Moves>) -> boost::asio::awaitable<void> {
        ++moves_spoken;
        co_return;
      },
      [this](std::optional<domains::Cursor<domains::Move>>) -> boost::asio::awaitable<void> {
        ++cursor_spoken;
        co_return;
      }};
  notifications::SpeechHistory history;
  std::vector<bool> saved;
  screenshots::ScreenshotController screenshots{1, [this](bool result) -> boost::asio::awaitable<void> {
                                                  saved.push_back(result);
                                                  co_return;
                                                }};
  support::Frame blank = support::Frame(1080, 1920, CV_8UC3, cv::Scalar(30, 30, 30));
  // Declared last so that it is destroyed first, while the controllers its requests refer to still
  // exist.
  QWidget root;
};

TEST_F(ControlWindowRequestsTest, TThenOTheNextTeamAnnouncementHasTypesAndTheOneAfterDoesNot) {
  QTest::keyClick(&root, Qt::Key_T);
  handle_frame();
  ASSERT_EQ(notifier.calls.size(), 1U);
  EXPECT_TRUE(notifier.last_with_types);
  QTest::keyClick(&root, Qt::Key_O);
  handle_frame();
  ASSERT_EQ(notifier.calls.size(), 2U);
  EXPECT_FALSE(notifier.last_with_types);
  handle_frame();  // nothing asked: nothing said
  EXPECT_EQ(notifier.calls.size(), 2U);
}

TEST_F(ControlWindowRequestsTest, EachKeyReachesItsControllerAndAFloodOfPressesIsServedOnce) {
  // Every controller is there: the seven buttons, the repeat and the history.
  EXPECT_EQ(root.findChildren<QPushButton*>().size(), 8);
  EXPECT_NE(root.findChild<QListWidget*>("history"), nullptr);
  history.record("選出開始");
  // T is left out because it asks for the same announcement as O, but with types.
  const std::vector<Qt::Key> keys = {Qt::Key_O, Qt::Key_H, Qt::Key_A, Qt::Key_M, Qt::Key_C, Qt::Key_1, Qt::Key_R};
  // No frame is handled during these 14,000 presses. Requests must therefore collapse into one
  // pending request per kind instead of queueing, and the second frame below shows that nothing is
  // left over.
  for (int i = 0; i < 2000; ++i) {
    for (Qt::Key key : keys) QTest::keyClick(&root, key);
  }
  handle_frame();
  handle_frame();
  EXPECT_EQ(notifier.calls.size(), 1U);
  EXPECT_FALSE(notifier.last_with_types);
  EXPECT_EQ(opponent_hp_spoken, 1);
  EXPECT_EQ(ally_hp_spoken, 1);
  EXPECT_EQ(moves_spoken, 1);
  EXPECT_EQ(cursor_spoken, 1);
  EXPECT_EQ(saved, std::vector<bool>{true});
  EXPECT_EQ(history.take_repeat(), "選出開始");
  EXPECT_EQ(history.take_repeat(), std::nullopt);
}

// The status of one POST to the control endpoint, as a stream deck on this machine sends it.
int post(std::uint16_t port, const std::string& path) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  const std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 0\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string reply;
  boost::system::error_code error;
  // Reads until the server closes the connection, which ends the read with an end-of-file error.
  // The error is ignored for that reason, and the reply is judged by its text.
  asio::read(socket, asio::dynamic_buffer(reply), error);
  // "HTTP/1.1 " is nine characters long, so the status is the three characters from index 9:
  // "HTTP/1.1 204 ..." gives 204. Anything else gives 0, which matches no expected status.
  return reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
}

TEST_F(ControlWindowRequestsTest, EachControlEndpointPathReachesItsControllerAndNoOther) {
  history.record("選出開始");
  // Port 0 lets the system choose a free port, which server.port() then reports.
  const control::ControlServer server(0, requests::requests_of(controllers()));
  for (const std::string name :
       {"team", "types", "opponent-hp", "ally-hp", "moves", "cursor", "screenshot", "repeat", "team"}) {
    // The request must already be pending when 204 arrives, as the very next frame has to serve
    // it. "team" is repeated at the end to show that the earlier "types" does not stick.
    ASSERT_EQ(post(server.port(), "/request/" + name), 204) << name;
    EXPECT_EQ(serve_one_frame(), (std::map<std::string, int>{{name, 1}})) << name;
  }
  // Refused requests reach nothing.
  EXPECT_EQ(post(server.port(), "/request/everything"), 404);
  EXPECT_TRUE(serve_one_frame().empty());
}

}  // namespace
}  // namespace arenavox::app::gui
