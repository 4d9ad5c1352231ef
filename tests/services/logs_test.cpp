/*
 * Tests how on-screen log text becomes logs that are let through once. The text helpers come
 * first: normalize folds characters that look alike, match scores two readings against each other,
 * and extends decides whether a reading is a longer version of the one before. LogStabilizer is
 * then fed scripted sequences, one reading per frame, because its answer depends on the frames
 * that came before. The last tests draw simulated screens and run the whole path, from scene
 * recognition through a scripted or a real OCR reader to the stabiliser.
 */
#include "services/logs.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repository/images.hpp"
#include "sim/capture.hpp"
#include "sim/messages.hpp"
#include "sim/screens.hpp"
#include "support/async_test.hpp"
#include "support/printers.hpp"

namespace arenavox::domains {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of Log.
// It makes a failed comparison print the type and lines of a log.
inline void PrintTo(const Log& log, std::ostream* out) {
  *out << to_string(log.type) << ::testing::PrintToString(log.lines);
}
}  // namespace arenavox::domains

namespace arenavox::services::logs {
namespace {

using domains::Log;
using domains::LogType;
using ::testing::ElementsAre;
using Reading = std::optional<Log>;

Log battle(std::vector<std::string> lines) { return {LogType::BATTLE, std::move(lines)}; }
Log general(std::vector<std::string> lines) { return {LogType::GENERAL, std::move(lines)}; }

// The expected values show what is folded: ア comes out as ｵ, the same letter as オ, and the kanji 八
// becomes ﾊ. Small ッ and ァ stay small, while ヵ, ヶ and ヮ turn into full-size letters.
TEST(NormalizeTest, KanaBecomeHalfWidthKatakanaWithoutVoicingAndTheUsualLookAlikesOneLetter) {
  const std::pair<std::string, std::string> cases[] = {
      {"ガブリアス", "ｶﾌﾘｵｽ"},
      {"がぶりあす", "ｶﾌﾘｵｽ"},
      {"パオジアン", "ﾊｵｼｵﾝ"},
      {"八ッサム", "ﾊｯｻﾑ"},
      {"ヴァ", "ｳｧ"},
      {"ヵヶヮゎゖヰヱ", "ｶｹﾜﾜｹｲｴ"},
      {"ー・、。「」", "ｰ･､｡｢｣"},
      {"か\u3099", "ｶ"},                          // a combining voicing mark
      {"効果は ABC１２３!", "効果ﾊ ABC１２３!"},  // kanji, ASCII and full-width digits stay
      {"", ""},
  };
  for (const auto& [text, normalized] : cases) EXPECT_EQ(normalize(text), normalized) << text;
  // Two readings that differ in voicing and in の against ノ have to end up equal, which is what
  // lets a log be recognised again when OCR wavers between frames.
  EXPECT_EQ(normalize("ガブリアスのじしん！"), normalize("カフリアスノしじん！"));
}

TEST(MatchTest, SameTypeSameLineCountAndARatioAboveOneHalf) {
  struct Case {
    Reading lhs;
    Reading rhs;
    bool matches;
  };
  // A missing reading, a different type or a different line count rules out a match before any
  // text counts, and two empty logs do not match although they are equal. The ratio is twice the
  // shared characters over the total of both lengths: "ab" and "ac" share one, so 2·1 / 4 = 0.5,
  // which is not enough.
  const Case cases[] = {
      {battle({"ab"}), battle({"ab"}), true},
      {std::nullopt, battle({"ab"}), false},
      {battle({"ab"}), std::nullopt, false},
      {general({"ab"}), battle({"ab"}), false},
      {battle({}), battle({}), false},
      {battle({"ab"}), battle({"a", "b"}), false},
      {battle({"a", "b"}), battle({"ab", ""}), true},  // lines are joined before comparing
      {battle({"ab"}), battle({"ac"}), false},         // exactly 0.5
      {battle({"abc"}), battle({"abd"}), true},        // 2/3
      {battle({"ｶﾌﾘｵｽﾉ"}), battle({"ｶﾌﾘ"}), true},     // 2·3 / 9, by code points
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(match(cases[i].lhs, cases[i].rhs), cases[i].matches) << "case " << i;
  }
}

TEST(ExtendsTest, MoreTextWhoseStartIsThePreviousReadingButForItsLastFourCharacters) {
  struct Case {
    Log previous;
    Log current;
    bool extends;
  };
  // Growth takes at least two more characters: six to eight counts, six to seven does not. The
  // previous reading without its last four characters must also begin the current one.
  // "ABCDEFGHIJ" leaves "ABCDEF", so "ABCDEFxxxxxx" passes and "ABCDExxxxxxx" fails at the sixth
  // character. Lines may be added but not lost, the types must agree, and an empty previous
  // reading cannot be extended.
  const Case cases[] = {
      {battle({"ABCDEF"}), battle({"ABCDEFGH"}), true},
      {battle({"ABCDEF"}), battle({"ABCDEFG"}), false},  // one more: a stray mark
      {battle({"ABCDEFGHIJ"}), battle({"ABCDEFxxxxxx"}), true},
      {battle({"ABCDEFGHIJ"}), battle({"ABCDExxxxxxx"}), false},
      {battle({"AB"}), battle({"xyzw"}), true},  // all of a short reading may be unsure
      {battle({"AB"}), battle({"AB", "CD"}), true},
      {battle({"AB", "CD"}), battle({"ABCDEFGH"}), false},
      {general({"AB"}), battle({"ABCD"}), false},
      {battle({}), battle({"ABCD"}), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(extends(cases[i].previous, cases[i].current), cases[i].extends) << "case " << i;
  }
}

// What a stabiliser lets through for a sequence of readings, frame by frame.
std::vector<Reading> stabilised(const std::vector<Reading>& readings) {
  // Each sequence gets its own stabiliser, since what it remembers of earlier frames would
  // otherwise leak into the next case.
  LogStabilizer stabilizer;
  std::vector<Reading> out;
  // One entry is kept per reading, empty or not, so the position in the result tells in which
  // frame a log came through.
  for (const Reading& reading : readings) out.push_back(stabilizer.handle(reading));
  return out;
}

// A log needs two matching readings in consecutive frames and is then silent for as long as it
// stays. A frame without a log clears that memory, so the same text has to be seen twice again and
// then counts as new.
TEST(LogStabilizerTest, LetsEachStableLogThroughOnce) {
  const Log a = battle({"ガブリアスのじしん!"});
  const Log a_unvoiced = battle({"カフリアスのしじん!"});
  const Log b = battle({"効果はバツグンだ!"});
  const Log two_lines = battle({"相手のサーフゴーの", "とくこうがぐーんと上がった!"});
  const Log first_line = battle({"相手のサーフゴーの"});
  const Log other_two = battle({"雨が降り始めた!", "雨がやんだ!"});
  const std::nullopt_t none = std::nullopt;
  struct Case {
    std::string name;
    std::vector<Reading> readings;
    std::vector<Reading> through;
  };
  // What goes through is the second reading with its own spelling, not the first one and not the
  // normalised text. A reading seen once and then replaced by an unrelated one is dropped, as in
  // the line count case. One extra character on a shown log is too little to be growth and still
  // matches, so nothing is repeated.
  const std::vector<Case> cases = {
      {"the first reading waits; the second goes, as read", {a_unvoiced, a}, {none, a}},
      {"once while on screen", {a, a, a, a, a}, {none, a, none, none, none}},
      {"again after a frame without it", {a, a, none, a, a}, {none, a, none, none, a}},
      {"two logs in a row", {a, a, b, b}, {none, a, none, b}},
      {"a change of line count is unstable", {a, other_two, other_two}, {none, none, other_two}},
      {"a second line read late: both lines again",
       {first_line, first_line, two_lines, two_lines},
       {none, first_line, none, two_lines}},
      {"never a general box for the battle log", {general({"効果はバツグンだ!"}), b, b}, {none, none, b}},
      {"八 and ハ, hiragana and katakana",
       {battle({"八ッサムは"}), battle({"ハッサムわ"})},
       {none, battle({"ハッサムわ"})}},
      {"a stray character on a shown log", {a, a, battle({"ガブリアスのじしん!'"}), a}, {none, a, none, none}},
  };
  for (const Case& c : cases) EXPECT_EQ(stabilised(c.readings), c.through) << c.name;
}

// While readings keep extending each other the text is held back, although neighbouring frames may
// be similar enough to match. It is released when a frame adds nothing more, or when the message
// vanishes or is replaced.
TEST(LogStabilizerTest, AMessageBeingTypedInGoesThroughWholeOnceItStopsGrowing) {
  const std::nullopt_t none = std::nullopt;
  const Log p1 = battle({"ガブリ"});
  const Log p2 = battle({"ガブリアスの"});
  const Log p3 = battle({"ガブリアスのじしん"});
  const Log whole = battle({"ガブリアスのじしん!"});
  const Log line2_started = battle({"ガブリアスのじしん!", "効果"});
  const Log whole2 = battle({"ガブリアスのじしん!", "効果はバツグンだ!"});
  // The next message starts like the last one: its first, short reading matches the last one.
  const Log next1 = battle({"ガブリア"});
  // Against the ten characters of the last message, next1 shares four: 2·4 / 14 is about 0.57,
  // above one half. By itself it passes for the log already spoken; only the growth from next1 to
  // next2 shows that a new message has begun.
  const Log next2 = battle({"ガブリアスのこうげき"});
  const Log next_whole = battle({"ガブリアスのこうげきが上がった!"});
  const Log cut1 = battle({"イーユイは毒の"});
  // The misread 人ダ lies within the last four characters, which extends ignores. Of these nine
  // characters only the first five must begin cut3, and they do, so the chain of growth is not
  // broken.
  const Log cut2 = battle({"イーユイは毒の人ダ"});
  const Log cut3 = battle({"イーユイは毒のダメージを"});
  const Log cut_whole = battle({"イーユイは毒のダメージを受けた!"});
  struct Case {
    std::string name;
    std::vector<Reading> readings;
    std::vector<Reading> through;
  };
  // A held reading differs from one merely seen once: p2 and p3 had extended their predecessors,
  // so they are let out in the very frame where the text is gone or replaced. The replacing text
  // is not spoken in that frame; it has to wait for its own second reading.
  const std::vector<Case> cases = {
      // The last step adds one character only: no more growth than a stray mark, so the
      // reading of that frame is whole and goes at once.
      {"held while it grows", {p1, p2, p3, whole, whole, whole}, {none, none, none, whole, none, none}},
      {"held until a frame adds nothing", {p1, p2, whole, whole, whole}, {none, none, none, whole, none}},
      {"a second line typed in", {p2, whole, line2_started, whole2, whole2}, {none, none, none, none, whole2}},
      {"gone before it stopped growing", {p1, p2, p3, none, none}, {none, none, none, p3, none}},
      {"replaced before it stopped growing", {p1, p2, battle({"雨が降り始めた!"})}, {none, none, p2}},
      {"a next message that starts alike",
       {whole, whole, next1, next2, next_whole, next_whole},
       {none, whole, none, none, none, next_whole}},
      // A phrase typed in part reads as something else until it is whole.
      {"a misread last phrase", {cut1, cut2, cut3, cut_whole, cut_whole}, {none, none, none, none, cut_whole}},
  };
  for (const Case& c : cases) EXPECT_EQ(stabilised(c.readings), c.through) << c.name;
}

// A log reader that answers with scripted readings and counts its calls.
struct ScriptedReader final : ocr::LogReader {
  ocr::LogLines general_lines;
  ocr::LogLines battle_lines;
  // The counters belong to the test, because the reader itself is moved into the object under test
  // and its members are then out of reach. They must outlive the reader.
  int* general_calls;
  int* battle_calls;
  bool fail = false;

  ScriptedReader(int* general, int* battle) : general_calls(general), battle_calls(battle) {}

  asio::awaitable<ocr::LogLines> read_general_log(support::Frame) override {
    // Counting comes before the failure check, so a read that throws is counted too. The body of
    // an awaitable runs only once it is awaited, so the count shows reads that really started.
    ++*general_calls;
    if (fail) throw std::runtime_error("OCR failed");
    co_return general_lines;
  }
  asio::awaitable<ocr::LogLines> read_battle_log(support::Frame) override {
    ++*battle_calls;
    if (fail) throw std::runtime_error("OCR failed");
    co_return battle_lines;
  }
};

const images::SceneImageRecognizer& scene_recognizer() {
  // Built on the first call and kept until the program ends, so the references are set up once and
  // readers made with it in any test cannot outlive it.
  static const images::SceneImageRecognizer recognizer(repository::images::ImageLoaderFactory().scene());
  return recognizer;
}

TEST(SimpleLogReaderTest, ReadsTheGeneralBoxAnywhereAndTheBattleLogOnlyWhereNothingHidesIt) {
  using sim::Screen;
  struct Case {
    Screen screen;
    bool general_box;
    std::optional<Log> read;
    int general_calls;
    int battle_calls;
  };
  const Log battle_log = battle({"相手のサーフゴーの", "効果は"});
  const Log general_log = general({"降参が選ばれました"});
  // A general box decides alone: wherever it is drawn, only the general read happens, even on the
  // battle screen. Without it the battle log is read on the two screens where it is in view, and
  // elsewhere the OCR is not called.
  const Case cases[] = {
      {Screen::BATTLE, false, battle_log, 0, 1},
      {Screen::OPPONENT_TEAM, false, battle_log, 0, 1},  // its B icon is at the centre
      {Screen::COMMAND, false, std::nullopt, 0, 0},
      {Screen::MOVE, false, std::nullopt, 0, 0},
      {Screen::POKEMON, false, std::nullopt, 0, 0},
      {Screen::POKEMON_DETAILS, false, std::nullopt, 0, 0},  // the B icon at the right bottom
      {Screen::STATUS_01, false, std::nullopt, 0, 0},        // an information view
      {Screen::SELECTION, false, std::nullopt, 0, 0},
      {Screen::BATTLE, true, general_log, 1, 0},
      {Screen::COMMAND, true, general_log, 1, 0},
      {Screen::MOVE, true, general_log, 1, 0},
  };
  for (const Case& c : cases) {
    int general_calls = 0;
    int battle_calls = 0;
    auto reader = std::make_unique<ScriptedReader>(&general_calls, &battle_calls);
    // The inner lists are the phrases of one line. They are joined without a separator, so "降参が"
    // and "選ばれました" give the single line of general_log.
    reader->general_lines = {{"降参が", "選ばれました"}};
    reader->battle_lines = {{"相手の", "サーフゴーの"}, {"効果は"}};
    SimpleLogReader simple(std::move(reader), scene_recognizer());
    support::Frame frame = sim::draw_screen(c.screen, {.seed = 5, .offset = {}});
    // The picture only settles which read is chosen; the text comes from the script above,
    // whatever is drawn in the box.
    if (c.general_box) sim::draw_general_message_box(frame, {{{{"降参が"}, {"選ばれました"}}, ""}}, 5);
    const std::string name(sim::name(c.screen));
    EXPECT_EQ(testing::run_async(simple.read(sim::capture(frame))), c.read) << name << " box " << c.general_box;
    EXPECT_EQ(general_calls, c.general_calls) << name;
    EXPECT_EQ(battle_calls, c.battle_calls) << name;
  }
}

TEST(SimpleLogReaderTest, AnEmptyReadingIsNoLog) {
  int general_calls = 0;
  int battle_calls = 0;
  SimpleLogReader simple(std::make_unique<ScriptedReader>(&general_calls, &battle_calls), scene_recognizer());
  EXPECT_EQ(testing::run_async(simple.read(sim::draw_screen(sim::Screen::BATTLE))), std::nullopt);
  // The call count tells an empty reading from a screen that was never read, as both give no log.
  EXPECT_EQ(battle_calls, 1);
}

TEST(StabilizedLogReaderTest, AnOcrErrorPropagatesAndLeavesTheStabiliserAsItWas) {
  int general_calls = 0;
  int battle_calls = 0;
  auto owned = std::make_unique<ScriptedReader>(&general_calls, &battle_calls);
  // Taken before ownership moves on. Moving the unique_ptr does not move the object, so the
  // reference stays valid as long as log_reader lives.
  ScriptedReader& reader = *owned;
  reader.battle_lines = {{"効果は", "バツグンだ!"}};
  StabilizedLogReader log_reader = StabilizedLogReader::create(std::move(owned), scene_recognizer());
  const support::Frame frame = sim::draw_screen(sim::Screen::BATTLE);

  EXPECT_EQ(testing::run_async(log_reader.read(frame)), std::nullopt);
  reader.fail = true;
  EXPECT_THROW(testing::run_async(log_reader.read(frame)), std::runtime_error);
  reader.fail = false;
  // The first reading still counts as the previous one. Had the failed frame been taken for a
  // frame without a log, this would be a first reading again and give nothing.
  EXPECT_EQ(testing::run_async(log_reader.read(frame)), battle({"効果はバツグンだ!"}));
  EXPECT_EQ(testing::run_async(log_reader.read(frame)), std::nullopt);
  EXPECT_EQ(battle_calls, 4);
}

// Noise of every colour in `rect`, different for each seed.
void add_colour_noise(support::Frame& frame, const cv::Rect& rect, unsigned seed) {
  // A submatrix shares its pixels with the frame, so filling it changes the frame itself. The
  // rectangle has to lie within the frame.
  cv::Mat area = frame(rect);
  // Setting the generator's state makes the noise repeatable for a seed. The upper bound of randu
  // is exclusive, so 256 gives the full range from 0 to 255.
  cv::theRNG().state = seed;
  cv::randu(area, cv::Scalar::all(0), cv::Scalar::all(256));
}

TEST(StabilizedLogReaderTest, BadFramesNeverCrashAndNeverSpeakGarbageTwiceInARow) {
  static ocr::TextRecognizer recognizer({.tessdata = {}, .threads = 2});
  using Draw = std::function<support::Frame(int frame)>;
  const auto in_box = [](const std::vector<sim::MessageLine>& lines) {
    support::Frame frame = sim::battle_background(41);
    sim::draw_general_message_box(frame, lines, 41);
    return frame;
  };
  struct Case {
    std::string name;
    Draw draw;
    bool may_speak;  // once, at most: a real text the screen shows
  };
  // Noise that repeats is the harder test, since a garbage reading could then match itself in the
  // next frame and count as stable.
  const std::vector<Case> cases = {
      {"a message box full of noise, the same each frame",
       [&](int) {
         support::Frame frame = in_box({});
         add_colour_noise(frame, cv::Rect(535, 811, 853, 118), 1);
         return frame;
       },
       false},
      {"a message box full of noise, new each frame",
       [&](int i) {
         support::Frame frame = in_box({});
         add_colour_noise(frame, cv::Rect(535, 811, 853, 118), static_cast<unsigned>(2 + i));
         return frame;
       },
       false},
      {"the battle log band full of noise",
       [](int i) {
         support::Frame frame = sim::battle_background(42);
         // The seed alternates between 20 and 21, so neighbouring frames differ while each pattern
         // returns two frames later.
         add_colour_noise(frame, cv::Rect(285, 782, 1365, 130), static_cast<unsigned>(20 + i % 2));
         return frame;
       },
       false},
      {"a message box half drawn",
       [](int i) {
         support::Frame frame = sim::battle_background(43);
         // The five frames pass 60, 90, 120, 150 and 180, so the box is at a different stage in
         // each.
         sim::draw_general_message_box_opening(frame, 60 + 30 * i, 43);
         return frame;
       },
       false},
      {"text in the ruby band only",
       [](int) {
         support::Frame frame = sim::battle_background(44);
         sim::draw_battle_message(frame, {{{}, "こうさん"}, {{}, "ふりがな　ばかり　です"}});
         return frame;
       },
       false},
      {"a line longer than the band",
       [](int) {
         support::Frame frame = sim::battle_background(45);
         sim::draw_battle_message(frame, {{{{"相手の"},
                                            {"サーフゴーの"},
                                            {"ゴールドラッシュ！"},
                                            {"効果は"},
                                            {"いまひとつの"},
                                            {"ようだ…"},
                                            {"おしまい"}},
                                           ""}});
         return frame;
       },
       true},
      {"a frame of another size", [](int) { return support::Frame(720, 1280, CV_8UC3, cv::Scalar(30, 30, 30)); },
       false},
  };
  for (const Case& c : cases) {
    // A new reader per case keeps one case's readings out of the next, while the OCR engine is
    // shared by all of them.
    StabilizedLogReader reader = StabilizedLogReader::create(
        std::make_unique<ocr::WinOcrLogReader>("ja", ocr::recognize_on(recognizer)), scene_recognizer());
    int spoken = 0;
    std::optional<Log> last;
    for (int i = 0; i < 5; ++i) {
      std::optional<Log> log;
      // Only invalid_argument is accepted here; another exception would fail the test.
      try {
        log = testing::run_async(reader.read(sim::capture(c.draw(i))));
      } catch (const std::invalid_argument&) {
        continue;  // a frame the reader cannot take: a warning, nothing spoken
      }
      if (log) {
        ++spoken;
        // In the first round last is empty, so this can fail only when the same log comes through
        // twice running.
        EXPECT_NE(log, last) << c.name;
        last = log;
      }
    }
    EXPECT_LE(spoken, c.may_speak ? 1 : 0) << c.name << ": " << ::testing::PrintToString(last);
  }
}

}  // namespace
}  // namespace arenavox::services::logs
