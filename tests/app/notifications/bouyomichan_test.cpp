/*
 * Runs a BouyomichanNotifier against a simulated server and checks the exact text and speed that
 * arrive there, or that nothing arrives. The fixture owns the loop, the server and the list of
 * error events; make_notifier wires a notifier to them, and spoken runs one notification to
 * completion and returns its text. Later tests script the server's replies to drive the error
 * thresholds, the speech history and the timeout. The last two build the notifier from settings,
 * where a spoken connection check has to succeed before a notifier is handed out.
 */
#include "app/notifications/bouyomichan.hpp"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/notifications/history.hpp"
#include "closed_port.hpp"
#include "log_capture.hpp"
#include "sim/bouyomichan_server.hpp"
#include "support/async.hpp"

namespace arenavox::app::notifications {
namespace {

using namespace std::chrono_literals;
using domains::Cursor;
using domains::Effectiveness;
using domains::Fraction;
using domains::Move;
using domains::Moves;
using domains::Pokemon;
using domains::TeraType;
using domains::TeraTypeDetection;
using domains::TeraTypeDetectionSummary;
using domains::Type;
using domains::TypeSet;
using errors::ErrorEvent;
using settings::AllyHpFormat;

// The defaults speak everything, so a case in the table names just the switch it changes, such as
// {.ally_hp_format = AllyHpFormat::RATIO}.
struct Switches {
  bool notifies_log = true;
  bool notifies_tera_type = true;
  AllyHpFormat ally_hp_format = AllyHpFormat::BOTH;
};

using Action = std::function<asio::awaitable<void>(Notifier&)>;

class BouyomichanNotifierTest : public ::testing::Test {
 protected:
  // Passed to each notifier that the fixture's tests build, and compared in spoken with the speed
  // the server received.
  static constexpr std::int64_t SPEED = 123;

  // Each call builds a fresh ErrorHandler, so failures are counted per notifier, while the events
  // of all of them land in the shared list. The handler's callback captures this, so a notifier
  // must not outlive the fixture. With these limits the second failure raises a warning event and
  // the fourth is fatal.
  std::unique_ptr<BouyomichanNotifier> make_notifier(Switches switches = {}) {
    errors::ErrorHandler handler({.event_handler = [this](ErrorEvent event) { events.push_back(event); },
                                  .warning_error_count = 2,
                                  .fatal_error_count = 4,
                                  .recovery_async = {}});
    return std::make_unique<BouyomichanNotifier>(clients::bouyomichan::BouyomichanClient(server.port()),
                                                 std::move(handler), SPEED, switches.notifies_log,
                                                 switches.notifies_tera_type, switches.ally_hp_format);
  }

  // The text that `action` had spoken, or absent when it spoke none.
  std::optional<std::string> spoken(Notifier& notifier, const Action& action) {
    // The server keeps the talks of the whole test, so a new one is recognised by the list having
    // grown and not by its being non-empty.
    const std::size_t before = server.talks().size();
    support::run_to_completion(loop, action(notifier));
    const auto talks = server.talks();
    // Nothing reached the server, which is how a switched-off notification shows itself to the
    // caller.
    if (talks.size() == before) return std::nullopt;
    // One notification must be one talk. The check does not stop the test, so the last text is
    // still returned and compared.
    EXPECT_EQ(talks.size(), before + 1);
    EXPECT_EQ(talks.back().speed, SPEED);
    return talks.back().text;
  }

  asio::io_context loop;
  sim::BouyomichanServer server;
  // Filled by the handler callbacks in the order the events are raised; tests compare the whole
  // list.
  std::vector<ErrorEvent> events;
};

// A type set with an absent second type, which is spoken as one word.
TypeSet single(Type type) { return {type, std::nullopt}; }

// Effectiveness and PP are absent by default, and an absent part is left out of the spoken text:
// move("D") is spoken as just "D".
Move move(std::string name, std::optional<Effectiveness> effectiveness = std::nullopt,
          std::optional<Fraction> pp = std::nullopt) {
  return {.name = std::move(name), .effectiveness = effectiveness, .pp = pp, .selected = false};
}

// The id is the same for all of them because no expected text depends on it.
Pokemon pokemon(std::string name, std::vector<TypeSet> typesets = {}) {
  return {.id = "0000-00", .name = std::move(name), .typesets = std::move(typesets)};
}

// Each row runs one notification on its own notifier and compares the complete text, so
// separators, word order and the fallback texts for absent values are all pinned. A change to any
// wording has to be made here too.
TEST_F(BouyomichanNotifierTest, EveryNotificationSpeaksItsText) {
  struct Case {
    const char* name;
    Switches switches;
    Action action;
    std::optional<std::string> text;  // absent: nothing is spoken
  };
  // The two cursor rows share this pair: one move has effectiveness and PP, the other has no
  // effectiveness and its PP used up.
  const Move focus = move("インファイト", Effectiveness::NOT_EFFECTIVE, Fraction{3, 10});
  const Move empty_pp = move("でんこうせっか", std::nullopt, Fraction{0, 16});
  const std::vector<Case> cases = {
      {"selection start", {}, [](Notifier& n) { return n.notify_selection_start(); }, "選出開始"},
      {"selection complete", {}, [](Notifier& n) { return n.notify_selection_complete(); }, "選出終了"},
      {"command start", {}, [](Notifier& n) { return n.notify_command_start(); }, "指示開始"},

      {"team without entries",
       {},
       [](Notifier& n) { return n.notify_opponent_team({}, false); },
       "対戦相手が読み込めていません"},
      {"team of six absent entries",
       {},
       [](Notifier& n) { return n.notify_opponent_team(Team(6), false); },
       "相手チーム。認識不可。認識不可。認識不可。認識不可。認識不可。認識不可"},
      {"team by name",
       {},
       [](Notifier& n) {
         // The first entry has a type set, but the flag is false, so just its name is spoken. The
         // absent entry keeps its place in the list as 認識不可.
         return n.notify_opponent_team(
             {pokemon("ピカチュウ", {single(Type::ELECTRIC)}), std::nullopt, pokemon("ポリゴンツー")}, false);
       },
       "相手チーム。ピカチュウ。認識不可。ポリゴンツー"},
      {"team with a single type set",
       {},
       [](Notifier& n) { return n.notify_opponent_team({pokemon("ポリゴンツー", {single(Type::NORMAL)})}, true); },
       "相手チーム。ポリゴンツー、ノーマル"},
      {"team with two type sets of two types",
       {},
       [](Notifier& n) {
         // The two types of one set are run together (かくとうみず), while alternative sets are joined
         // with または. The absent entry has no types to add even though the flag is true.
         return n.notify_opponent_team(
             {pokemon("ウーラオス", {{Type::FIGHTING, Type::WATER}, {Type::FIGHTING, Type::DARK}}), std::nullopt},
             true);
       },
       "相手チーム。ウーラオス、かくとうみずまたはかくとうあく。認識不可"},
      {"every type word",
       {},
       [](Notifier& n) {
         // One set per type in the order of ALL_TYPES, so the expected text holds the word for
         // each type, ending with 不明.
         std::vector<TypeSet> all;
         for (Type type : domains::ALL_TYPES) all.push_back(single(type));
         return n.notify_opponent_team({pokemon("全部", all)}, true);
       },
       "相手チーム。全部、ノーマルまたはほのおまたはみずまたはでんきまたはくさまたはこおりまたはかくとうまたはどくまた"
       "はじめんまたはひこうまたはエスパーまたはむしまたはいわまたはゴーストまたはドラゴンまたはあくまたははがねまたは"
       "フ"
       "ェアリーまたは不明"},

      {"opponent HP absent",
       {},
       [](Notifier& n) { return n.notify_opponent_hp(std::nullopt); },
       "相手エイチピーが読み込めていません"},
      {"opponent HP 0", {}, [](Notifier& n) { return n.notify_opponent_hp(0.0); }, "相手エイチピー、0%"},
      {"opponent HP 0.57 is floored in double precision",
       {},
       [](Notifier& n) { return n.notify_opponent_hp(0.57); },
       "相手エイチピー、56%"},
      {"opponent HP full", {}, [](Notifier& n) { return n.notify_opponent_hp(1.0); }, "相手エイチピー、100%"},
      {"opponent HP not a number",
       {},
       [](Notifier& n) { return n.notify_opponent_hp(std::nan("")); },
       "相手エイチピーが読み込めていません"},

      {"ally HP absent",
       {},
       [](Notifier& n) { return n.notify_ally_hp(std::nullopt); },
       "味方エイチピーが読み込めていません"},
      {"ally HP over 0",
       {},
       [](Notifier& n) {
         // A denominator of 0 gives no ratio, so the reading is announced as not loaded, the same
         // text as for an absent one.
         return n.notify_ally_hp(Fraction{10, 0});
       },
       "味方エイチピーが読み込めていません"},
      {"ally HP 0 as BOTH",
       {},
       [](Notifier& n) {
         // A numerator of 0 is spoken as the word ゼロ with neither number nor percentage; the next
         // two rows show that the format makes no difference to this.
         return n.notify_ally_hp(Fraction{0, 150});
       },
       "味方エイチピー、ゼロ"},
      {"ally HP 0 as RATIO",
       {.ally_hp_format = AllyHpFormat::RATIO},
       [](Notifier& n) {
         return n.notify_ally_hp(Fraction{0, 150});
       },
       "味方エイチピー、ゼロ"},
      {"ally HP 0 as NUMERATOR",
       {.ally_hp_format = AllyHpFormat::NUMERATOR},
       [](Notifier& n) {
         return n.notify_ally_hp(Fraction{0, 150});
       },
       "味方エイチピー、ゼロ"},
      {"ally HP 29/100 as BOTH",
       {},
       [](Notifier& n) {
         // BOTH speaks the numerator and then the percentage. In double precision 0.29 * 100 is
         // 28.999999999999996, which is floored to 28, so 29 of 100 is spoken as 29 and 28%.
         return n.notify_ally_hp(Fraction{29, 100});
       },
       "味方エイチピー、29、28%"},
      {"ally HP 29/100 as RATIO",
       {.ally_hp_format = AllyHpFormat::RATIO},
       [](Notifier& n) {
         // RATIO drops the numerator but keeps the same flooring, hence 28% here as well.
         return n.notify_ally_hp(Fraction{29, 100});
       },
       "味方エイチピー、28%"},
      {"ally HP 29/100 as NUMERATOR",
       {.ally_hp_format = AllyHpFormat::NUMERATOR},
       [](Notifier& n) {
         // NUMERATOR speaks the count as it was read, so no rounding is involved and 29 stays 29.
         return n.notify_ally_hp(Fraction{29, 100});
       },
       "味方エイチピー、29"},

      {"log lines joined",
       {},
       [](Notifier& n) {
         // The lines of one log entry become a single talk with 、 between them; the log type is
         // not spoken.
         return n.notify_log({domains::LogType::BATTLE, {"効果は", "バツグンだ!"}});
       },
       "効果は、バツグンだ!"},
      {"log switched off",
       {.notifies_log = false},
       [](Notifier& n) {
         return n.notify_log({domains::LogType::BATTLE, {"効果は"}});
       },
       std::nullopt},

      {"moves absent", {}, [](Notifier& n) { return n.notify_moves(std::nullopt); }, "技が読み込めませんでした"},
      {"moves with absent entries",
       {},
       [](Notifier& n) {
         // EFFECTIVE is spoken as 普通, and of the PP 8/16 just the remaining 8 is spoken. Absent
         // moves keep their slots as 認識不可.
         return n.notify_moves(Moves({move("10まんボルト", Effectiveness::EFFECTIVE, Fraction{8, 16}), std::nullopt,
                                      std::nullopt, std::nullopt}));
       },
       "技。10まんボルト、普通、8。認識不可。認識不可。認識不可"},
      {"moves with every effectiveness word",
       {},
       [](Notifier& n) {
         // Parts that are missing leave no stray separator: B has no PP, the third move has an
         // empty name and so starts with its effectiveness, and D is a bare name.
         return n.notify_moves(
             Moves({move("A", Effectiveness::SUPER_EFFECTIVE, Fraction{1, 5}), move("B", Effectiveness::NO_EFFECT),
                    move("", Effectiveness::EFFECTIVE, Fraction{2, 5}), move("D")}));
       },
       "技。A、抜群、1。B、無効。普通、2。D"},
      {"cursor absent",
       {},
       [](Notifier& n) { return n.notify_move_cursor(std::nullopt); },
       "カーソルを認識できませんでした"},
      {"cursor at index 1",
       {},
       [focus](Notifier& n) {
         // The index counts from 0 and the spoken position from 1, so index 1 becomes 2番目.
         return n.notify_move_cursor(Cursor<Move>{1, focus});
       },
       "2番目、インファイト、いまひとつ、3"},
      {"cursor on a move with PP 0",
       {},
       [empty_pp](Notifier& n) {
         // PP 0 is a real reading and is spoken as 0, unlike absent PP, which is left out. The
         // absent effectiveness adds nothing between the name and the number.
         return n.notify_move_cursor(Cursor<Move>{0, empty_pp});
       },
       "1番目、でんこうせっか、0"},

      {"tera type absent",
       {},
       [](Notifier& n) { return n.notify_tera_type(std::nullopt); },
       "テラスタイプが特定できていません"},
      {"tera type with runners-up",
       {},
       [](Notifier& n) {
         // The runners-up follow in the order given, and the scores 3.0, 2.5 and 2.4 are not
         // spoken.
         return n.notify_tera_type(
             TeraTypeDetectionSummary{{TeraType::FIRE, 3.0}, {{TeraType::WATER, 2.5}, {TeraType::STELLA, 2.4}}});
       },
       "テラスタイプ、ほのお。もしかすると、みず、ステラ。"},
      {"tera type alone",
       {},
       [](Notifier& n) {
         // With no runners-up the whole もしかすると sentence is dropped.
         return n.notify_tera_type(TeraTypeDetectionSummary{{TeraType::FIRE, 3.0}, {}});
       },
       "テラスタイプ、ほのお。"},
      {"every tera type word",
       {},
       [](Notifier& n) {
         // The primary type appears again among the runners-up, and フェアリー is indeed spoken twice:
         // the list is neither filtered nor reordered.
         TeraTypeDetectionSummary summary{{TeraType::FAIRY, 1.0}, {}};
         for (TeraType type : domains::ALL_TERA_TYPES) summary.possible.push_back({type, 0.5});
         return n.notify_tera_type(summary);
       },
       "テラスタイプ、フェアリー。もしかすると、ノーマル、ほのお、みず、でんき、くさ、こおり、かくとう、どく、じめん、"
       "ひこう、エスパー、むし、いわ、ゴースト、ドラゴン、あく、はがね、フェアリー、ステラ。"},
      {"tera type switched off, absent",
       {.notifies_tera_type = false},
       [](Notifier& n) { return n.notify_tera_type(std::nullopt); },
       std::nullopt},
      {"tera type switched off, present",
       {.notifies_tera_type = false},
       [](Notifier& n) {
         // The switch silences a detected type just as it silences the "not identified" text in
         // the row above.
         return n.notify_tera_type(TeraTypeDetectionSummary{{TeraType::FIRE, 3.0}, {}});
       },
       std::nullopt},

      {"screenshots saved",
       {},
       [](Notifier& n) { return n.notify_save_screenshot_result(true); },
       "スクリーンショットを保存しました"},
      {"screenshots not saved",
       {},
       [](Notifier& n) { return n.notify_save_screenshot_result(false); },
       "スクリーンショットを保存できませんでした"},
  };
  // A notifier per row applies that row's switches and starts its failure count at zero; the
  // server is shared, which spoken allows for.
  for (const auto& c : cases) {
    auto notifier = make_notifier(c.switches);
    EXPECT_EQ(spoken(*notifier, c.action), c.text) << c.name;
  }
  // Absent or unusable values are announced as texts and raise no error events.
  EXPECT_TRUE(events.empty());
}

// With a switch off, the text goes to the log in place of the server. The log lines are written in
// their list form, [\"a\", \"b\"], and not joined as they would be for speech.
TEST_F(BouyomichanNotifierTest, SkippedNotificationsAreLoggedWithWhatWasNotSpoken) {
  const testing::LogCapture log(spdlog::level::debug);
  auto notifier = make_notifier({.notifies_log = false, .notifies_tera_type = false});
  support::run_to_completion(loop, notifier->notify_log({domains::LogType::GENERAL, {"a", "b"}}));
  support::run_to_completion(loop, notifier->notify_tera_type(TeraTypeDetectionSummary{{TeraType::FIRE, 3.0}, {}}));
  EXPECT_TRUE(log.contains("Notification skipped: [\"a\", \"b\"]"));
  EXPECT_TRUE(log.contains("Notification skipped: primary=FIRE"));
  EXPECT_TRUE(server.talks().empty());
}

TEST_F(BouyomichanNotifierTest, FailedTextsAreCountedOverTheRunWarnedAtTheSecondAndFatalAtTheFourth) {
  auto notifier = make_notifier();
  // One reply is used per talk, in order. The empty entries are normal replies, so calls 1, 3, 5
  // and 6 fail, each in a different way, and calls 2 and 4 succeed.
  server.script({sim::TalkReply::respond(404),
                 {},
                 sim::TalkReply::of(sim::TalkReply::Kind::GARBAGE),
                 {},
                 sim::TalkReply::respond(500),
                 sim::TalkReply::of(sim::TalkReply::Kind::CLOSE)});
  // The loop is reused for each call, and an exception from the notification comes out here, which
  // the last call relies on.
  const auto say = [&] { support::run_to_completion(loop, notifier->notify_command_start()); };
  say();  // 1st failure: only logged
  say();
  EXPECT_TRUE(events.empty());
  say();  // 2nd failure
  // The success in between did not reset the count, otherwise this would again be a first failure.
  EXPECT_EQ(events, std::vector<ErrorEvent>{ErrorEvent::ERROR_COUNT_WARNING});
  say();
  say();  // 3rd failure
  // The third failure lies between the limits 2 and 4, so it adds no event to the warning already
  // there.
  EXPECT_EQ(events.size(), 1U);
  // At the fourth failure the event is raised and FatalError also leaves the notification, so the
  // caller learns of it both ways.
  EXPECT_THROW(say(), errors::FatalError);  // 4th
  EXPECT_EQ(events, (std::vector<ErrorEvent>{ErrorEvent::ERROR_COUNT_WARNING, ErrorEvent::ERROR_COUNT_FATAL}));
  // A failed text is not sent again.
  EXPECT_EQ(server.talks().size(), 6U);
}

// Follows a text from delivery through the history to its repeat. The history keeps what was
// delivered, the server also lists what it answered with an error, and comparing the two shows
// which texts were recorded.
TEST_F(BouyomichanNotifierTest, DeliveredTextsAreRecordedAndARepeatIsSpokenAndCountedLikeAnyOther) {
  SpeechHistory history;
  std::vector<std::string> listed;
  // Called for each recorded text, so listed mirrors the recordings in order.
  history.set_listener([&](const SpokenText& spoken) { listed.push_back(spoken.text); });
  errors::ErrorHandler handler({.event_handler = [this](ErrorEvent event) { events.push_back(event); },
                                .warning_error_count = 2,
                                .fatal_error_count = 4,
                                .recovery_async = {}});
  // The notifier gets a plain pointer to the history, which is declared first and therefore
  // outlives it.
  BouyomichanNotifier notifier(clients::bouyomichan::BouyomichanClient(server.port()), std::move(handler), SPEED, true,
                               true, AllyHpFormat::BOTH, &history);
  const auto run = [&](asio::awaitable<void> action) { support::run_to_completion(loop, std::move(action)); };

  EXPECT_EQ(history.take_repeat(), std::nullopt);  // not asked
  history.request_repeat();
  EXPECT_EQ(history.take_repeat(), std::nullopt);  // asked before anything was spoken: used up
  run(notifier.notify_selection_start());
  server.script({sim::TalkReply::respond(500)});
  run(notifier.notify_command_start());  // not delivered: not recorded
  EXPECT_EQ(listed, std::vector<std::string>{"選出開始"});

  history.request_repeat();
  history.request_repeat();
  const std::optional<std::string> repeated = history.take_repeat();
  // Ends the test on a mismatch, because repeated is dereferenced below.
  ASSERT_EQ(repeated, "選出開始");
  EXPECT_EQ(history.take_repeat(), std::nullopt);  // two requests, one repeat
  run(notifier.notify_repeat(*repeated));
  // The server received 指示開始 even though it answered with 500, so it is in this list but not in
  // listed.
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"選出開始", "指示開始", "選出開始"}));
  // The delivered repeat is recorded like a first announcement, so the same text is listed twice.
  EXPECT_EQ(listed, (std::vector<std::string>{"選出開始", "選出開始"}));

  // A repeat that fails is one more failure.
  server.script({sim::TalkReply::respond(500)});
  // The failed 指示開始 above was the first failure on this handler and this is the second, which
  // reaches warning_error_count.
  run(notifier.notify_repeat("選出開始"));
  EXPECT_EQ(events, std::vector<ErrorEvent>{ErrorEvent::ERROR_COUNT_WARNING});
}

// A server that accepts a talk but does not answer must not block the notification for good: the
// call ends by itself and logs a timeout.
TEST_F(BouyomichanNotifierTest, ASilentServerIsCountedAfterTheTimeLimitWithoutHangingTheLoop) {
  auto notifier = make_notifier();
  server.script({sim::TalkReply::of(sim::TalkReply::Kind::SILENT)});
  const testing::LogCapture log(spdlog::level::warn);
  support::run_to_completion(loop, notifier->notify_selection_start());
  // The first failure is logged with count 0.
  EXPECT_TRUE(log.contains("Error count: 0 | 棒読みちゃん連携がタイムアウトしました"));
  // The request that timed out leaves the notifier usable, and the next text is delivered
  // normally.
  EXPECT_EQ(spoken(*notifier, [](Notifier& n) { return n.notify_selection_start(); }), "選出開始");
}

TEST(BouyomichanNotifierOf, SpeaksTheConnectionCheckAtSpeed150AndThenUsesTheConfiguredSpeed) {
  sim::BouyomichanServer server;
  asio::io_context loop;
  settings::BouyomichanSettings settings;
  settings.port = server.port();
  // Differs from the 150 of the connection check, so the two speeds can be told apart below.
  settings.speed = 200;
  auto notifier = support::run_to_completion(loop, Notifier::of_bouyomichan(settings));
  // The check has been spoken by the time the notifier is returned; stopping here on a wrong count
  // protects the indexing that follows.
  ASSERT_EQ(server.talks().size(), 1U);
  EXPECT_EQ(server.talks()[0].text, "棒読みちゃんとの接続を確認しました。");
  EXPECT_EQ(server.talks()[0].speed, 150);
  support::run_to_completion(loop, notifier->notify_command_start());
  EXPECT_EQ(server.talks().at(1).speed, 200);
}

// Whatever the cause, a failed check gives the same ConfigurationError, with the configured port
// in its text so that the user can compare it with the server's setting.
TEST(BouyomichanNotifierOf, AnUnreachableBouyomichanIsAConfigurationErrorNamingThePort) {
  const testing::ClosedPort closed;
  sim::BouyomichanServer refusing;
  refusing.set_default_reply(sim::TalkReply::respond(403));
  struct Case {
    const char* name;
    // Wide enough to hold 70000, which lies beyond the largest TCP port, 65535, and must still
    // appear unchanged in the message.
    std::int64_t port;
  };
  for (const Case& c : {Case{"nothing listening", closed.port()}, Case{"refused text", refusing.port()},
                        Case{"no such port", 70000}, Case{"port 0", 0}}) {
    // Captured anew for each case, so the log line has to come from that case.
    const testing::LogCapture log(spdlog::level::debug);
    asio::io_context loop;
    settings::BouyomichanSettings settings;
    settings.port = c.port;
    try {
      support::run_to_completion(loop, BouyomichanNotifier::of(settings));
      // Reached when no exception was thrown; without it such a case would pass unnoticed. An
      // exception of another type is not caught here and fails the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const errors::ConfigurationError& error) {
      EXPECT_EQ(std::string(error.what()),
                "棒読みちゃんとの連携に失敗しました. 何度も失敗する場合, 棒読みちゃんが起動しているか, HTTP "
                "連携が有効になっているか, HTTP 連携のポート番号が " +
                    std::to_string(c.port) + " になっているか確認してください.")
          << c.name;
    }
    EXPECT_TRUE(log.contains("Failed to connect to Bouyomichan.")) << c.name;
  }
}

}  // namespace
}  // namespace arenavox::app::notifications
