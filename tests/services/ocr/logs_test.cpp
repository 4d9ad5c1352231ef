#include "services/ocr/logs.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "sim/capture.hpp"
#include "sim/messages.hpp"
#include "sim/screens.hpp"
#include "support/async_test.hpp"

namespace arenavox::services::ocr {
namespace {

using sim::MessageLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Segments = std::vector<std::string>;

// A word as OCR reports it, in pixels of the prepared image (the 50-pixel border included).
OcrWord word(std::string text, double x, double y, double width, double height) {
  return {std::move(text), {x, y, width, height}};
}

// A word whose box is given in the coordinates of the box's text region.
OcrWord region_word(std::string text, double left, double top, double right, double bottom) {
  // Takes edges and stores a position with a size, moved by the border. With the 50-pixel border,
  // edges 10, 40, 50, 74 become x 60, y 90, width 40 and height 34.
  return word(std::move(text), left + LOG_PADDING, top + LOG_PADDING, right - left, bottom - top);
}

OcrResult result_of(std::vector<std::vector<OcrWord>> lines) {
  OcrResult result;
  // The line's own text stays empty, since these tests build their input from words and boxes
  // alone.
  for (auto& words : lines) result.lines.push_back({"", std::move(words)});
  return result;
}

std::vector<std::vector<std::string>> texts(const std::vector<std::vector<OcrWord>>& lines) {
  std::vector<std::vector<std::string>> result;
  for (const auto& line : lines) {
    auto& out = result.emplace_back();
    for (const OcrWord& w : line) out.push_back(w.text);
  }
  return result;
}

// Stands in for recognize_text: records what it was given and answers with a fixed result.
struct FakeOcr {
  OcrResult answer;
  std::vector<cv::Mat> images;
  std::vector<std::string> langs;
  std::vector<OcrLayout> hints;
  std::vector<CharacterSet> characters;

  RecognizeText call() {
    return [this](cv::Mat image, std::string lang, OcrLayout hint, CharacterSet set) -> asio::awaitable<OcrResult> {
      images.push_back(image.clone());
      langs.push_back(std::move(lang));
      hints.push_back(hint);
      characters.push_back(std::move(set));
      co_return answer;
    };
  }
};

TEST(ReorderLineTest, AWordJoinsTheSegmentWhenItStartsLessThanTwentyPixelsRightOfThePreviousWord) {
  struct Case {
    double second_x;  // the first word spans x 100 to 150
    Segments segments;
  };
  const Case cases[] = {
      {169.9, {"相手のサーフゴー"}},
      {170.0, {"相手の", "サーフゴー"}},
      {140.0, {"相手のサーフゴー"}},  // overlapping
      {400.0, {"相手の", "サーフゴー"}},
  };
  for (const Case& c : cases) {
    const std::vector<OcrWord> words = {word("相手の", 100, 60, 50, 40), word("サーフゴー", c.second_x, 60, 80, 40)};
    EXPECT_EQ(reorder_line(words), c.segments) << c.second_x;
  }
  // The gap is measured from the word added last, not from the segment's start.
  EXPECT_EQ(reorder_line({word("a", 0, 60, 40, 40), word("b", 55, 60, 40, 40), word("c", 110, 60, 40, 40)}),
            Segments{"abc"});
  EXPECT_THAT(reorder_line({}), IsEmpty());
}

// What counts is the bottom edge, which ruby or small characters at the top do not move. In the
// scattered example bottom 9 forms a row of its own, 40 and 41 the next, and 109 and 110 the last.
// How OCR grouped the words into lines does not matter.
TEST(ReorderTest, WordsFallIntoDisplayLinesByTheirBottomEdge) {
  // Bottoms 74 and 75 rows below the region's top: first and second line.
  EXPECT_THAT(texts(reorder(result_of({{region_word("上", 10, 40, 50, 74), region_word("下", 60, 41, 100, 75)}}))),
              ElementsAre(ElementsAre("上"), ElementsAre("下")));
  // Words of two OCR lines that share a row form one line in x order; a row of their own
  // comes first for bottoms above row 10, and empty rows make no line.
  const OcrResult scattered = result_of({
      {region_word("B", 300, 70, 340, 110), region_word("y", 200, 5, 240, 40)},
      {region_word("A", 100, 70, 140, 109), region_word("x", 100, 5, 140, 41)},
      {region_word("^", 100, 0, 110, 9)},
  });
  EXPECT_THAT(texts(reorder(scattered)), ElementsAre(ElementsAre("^"), ElementsAre("x", "y"), ElementsAre("A", "B")));
  // Equal row and x keep the recogniser's order.
  EXPECT_THAT(texts(reorder(result_of({{region_word("1", 100, 10, 140, 50)}, {region_word("2", 100, 12, 130, 52)}}))),
              ElementsAre(ElementsAre("1", "2")));
  EXPECT_THAT(reorder(OcrResult{}), IsEmpty());
  // OCR lines without words must vanish as well, or callers would receive empty display lines.
  EXPECT_THAT(reorder(result_of({{}, {}})), IsEmpty());
}

// Most cases are voicing marks lost in reading, such as ハ for バ or か for が. Repairs work on known
// phrases inside the segment, after normalising and removing spaces, and correct text has to pass
// through unchanged.
TEST(FixTest, RepairsTheUsualMisreadingsOfASegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"シンクルハトル", "シングルバトル"},
      {"タフル八トル", "ダブルバトル"},
      {"マルチハトル", "マルチバトル"},
      {"降参か選はれました", "降参が選ばれました"},
      {"ハイパ-ボイス", "ハイパーボイス"},
      {"テラ八一スト", "テラバースト"},
      {"こうげきが上かった／", "こうげきが上がった!"},  // full-width solidus, through NFKC
      {"すばやさが下かった", "すばやさが下がった"},
      {"また 遊ひます", "また遊びます"},
      {"ＡＢＣ　１２３", "ABC123"},
      {"効果はバツグンだ!", "効果はバツグンだ!"},
      {"", ""},
  };
  for (const auto& [read, repaired] : cases) EXPECT_EQ(fix(read), repaired) << read;
}

// An entry must match the whole line with the same number of segments and the same text, which
// keeps a repair from touching similar messages. 八 counts as a reading of ハ, so 八ックンた! is
// accepted, whereas バツクンた!, with only its first mark present, is not.
TEST(FixLineTest, ReplacesOnlyLinesThatFitAnEntrySegmentForSegment) {
  const std::pair<Segments, Segments> cases[] = {
      {{"効果は", "ハツクンた!"}, {"効果は", "バツグンだ!"}},
      {{"効果は", "八ックンた!"}, {"効果は", "バツグンだ!"}},
      {{"降参か", "選はれました"}, {"降参が", "選ばれました"}},
      {{"降参が", "選ばれました"}, {"降参が", "選ばれました"}},
      // Partly voiced, one segment, a third segment, a longer segment: left alone.
      {{"効果は", "バツクンた!"}, {"効果は", "バツクンた!"}},
      {{"効果はハツクンた!"}, {"効果はハツクンた!"}},
      {{"効果は", "ハツクンた!", "!"}, {"効果は", "ハツクンた!", "!"}},
      {{"効果は", "ハツクンた!!"}, {"効果は", "ハツクンた!!"}},
      {{}, {}},
  };
  // A vector has no stream operator, so GoogleTest's printer turns the segments into text for the
  // message.
  for (const auto& [read, repaired] : cases) EXPECT_EQ(fix_line(read), repaired) << ::testing::PrintToString(read);
}

support::Frame battle_frame(const std::vector<MessageLine>& lines, std::uint64_t seed = 7) {
  support::Frame frame = sim::battle_background(seed);
  sim::draw_battle_message(frame, lines);
  return sim::capture(frame);
}

// The white bar put over the ruby band gives the blackout something to remove; without it the
// check for zero pixels could pass on a band that was dark anyway.
TEST(ReadLogTest, OcrGetsThePreparedRegionWithTheSecondRubyBandBlackAndTheFrameStaysUntouched) {
  support::Frame frame = battle_frame({{{{"効果は"}, {"バツグンだ！"}}, ""}, {{{"ぐーんと"}}, "るび"}});
  // White across the second line's ruby band (rows 49 to 65 of the region).
  cv::rectangle(frame, cv::Rect(300, BATTLE_LOG_REGION.top + 49, 400, 17), cv::Scalar::all(255), cv::FILLED);
  // A plain copy would share its pixels with the frame and change along with it, so the comparison
  // at the end needs a clone.
  const support::Frame before = frame.clone();
  FakeOcr ocr;
  // The answer is misread on purpose. The gap from 130 to 170 gives two segments, the slash
  // becomes "!", and only then does the line fit the entry that turns ハツクンた! into バツグンだ!.
  ocr.answer = result_of({{region_word("効果は", 12, 4, 130, 42), region_word("ハツクンた/", 170, 4, 400, 42)}});

  const LogLines lines = testing::run_async(read_battle_log(frame, "ja", ocr.call()));

  EXPECT_THAT(lines, ElementsAre(ElementsAre("効果は", "バツグンだ!")));
  ASSERT_EQ(ocr.images.size(), 1U);
  const cv::Mat& image = ocr.images[0];
  EXPECT_EQ(image.type(), CV_8UC1);
  // The text region is 1365 × 114 pixels, and the border adds 50 on each side.
  EXPECT_EQ(image.size(), cv::Size(1365 + 100, 114 + 100));
  // rowRange leaves out its end, so this covers rows 49 to 65 of the region.
  EXPECT_EQ(cv::countNonZero(image.rowRange(LOG_PADDING + 49, LOG_PADDING + 66)), 0);
  // Guards against an image that is black throughout, which would satisfy the check above for the
  // wrong reason.
  EXPECT_GT(cv::countNonZero(image.rowRange(LOG_PADDING, LOG_PADDING + 49)), 0);
  EXPECT_EQ(cv::countNonZero(image.rowRange(0, LOG_PADDING)), 0);
  EXPECT_THAT(ocr.langs, ElementsAre("ja"));
  EXPECT_THAT(ocr.hints, ElementsAre(OcrLayout::BLOCK));
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
}

// The word boxes that OCR gives for the prepared image, border and all, come back as lines and
// segments in the region's own coordinates: the gap of 20 and the line boundary at a bottom of
// 75 rows hold through the whole reading.
TEST(ReadLogTest, WordBoxesFromOcrBecomeLinesAndSegmentsAtTheirExactEdges) {
  struct Case {
    std::string name;
    std::vector<OcrWord> words;
    LogLines lines;
  };
  const std::vector<Case> cases = {
      {"19.9 px apart",
       {region_word("相手の", 10, 30, 130, 70), region_word("サーフゴー", 149.9, 30, 300, 70)},
       {{"相手のサーフゴー"}}},
      {"20 px apart",
       {region_word("相手の", 10, 30, 130, 70), region_word("サーフゴー", 150, 30, 300, 70)},
       {{"相手の", "サーフゴー"}}},
      {"bottoms at 74 and 75",
       {region_word("相手の", 10, 34, 130, 74), region_word("効果は", 10, 35, 130, 75)},
       {{"相手の"}, {"効果は"}}},
  };
  const support::Frame frame = battle_frame({{{{"相手の"}, {"サーフゴー"}}, ""}, {{{"効果は"}}, ""}});
  for (const Case& c : cases) {
    FakeOcr ocr;
    ocr.answer = result_of({c.words});
    EXPECT_EQ(testing::run_async(read_battle_log(frame, "ja", ocr.call())), c.lines) << c.name;
    EXPECT_EQ(ocr.images.size(), 1U) << c.name;
  }
}

TEST(ReadLogTest, NothingIsAskedOfOcrWhenTheRegionHoldsNoText) {
  // Text only in the painted ruby band; bright scenery; a dark band without a message.
  support::Frame ruby_only = sim::battle_background(8);
  // Both lines are empty and only the second has ruby text, so all print lies in the band that is
  // blacked out before the check for text.
  sim::draw_battle_message(ruby_only, {{{}, ""}, {{}, "こうさん　するよ"}});
  std::vector<support::Frame> frames = {sim::capture(ruby_only), battle_frame({})};
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    support::Frame scenery = sim::battle_background(300 + seed);
    sim::draw_bright_scenery(scenery, seed);
    frames.push_back(sim::capture(scenery));
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FakeOcr ocr;
    // If OCR were called after all, this answer would surface as a log line.
    ocr.answer = result_of({{region_word("ごみ", 12, 4, 130, 42)}});
    EXPECT_THAT(testing::run_async(read_battle_log(frames[i], "ja", ocr.call())), IsEmpty()) << "frame " << i;
    EXPECT_THAT(ocr.images, IsEmpty()) << "frame " << i;
  }
}

TEST(ReadLogTest, TheGeneralBoxIsReadInWhiteFromItsOwnRegion) {
  support::Frame frame = sim::battle_background(9);
  sim::draw_general_message_box(frame, {{{{"降参が"}, {"選ばれました"}}, ""}}, 9);
  FakeOcr ocr;
  // OCR reports the two phrases as separate lines, but both end at row 40, so they must merge into
  // one. The gap of 30 keeps them as two segments, which the line repair then needs in order to
  // match its entry.
  ocr.answer = result_of({{region_word("降参か", 10, 0, 120, 40)}, {region_word("選はれました", 150, 0, 400, 40)}});
  EXPECT_THAT(testing::run_async(read_general_log(sim::capture(frame), "ja", ocr.call())),
              ElementsAre(ElementsAre("降参が", "選ばれました")));
  ASSERT_EQ(ocr.images.size(), 1U);
  EXPECT_EQ(ocr.images[0].size(), cv::Size(853 + 100, 114 + 100));
}

// Regions are fixed pixel positions in a 1920 × 1080 BGR frame, so another size would be cut in
// the wrong place. The error has to come before OCR is asked, hence the check that no image was
// recorded.
TEST(ReadLogTest, AFrameOfAnotherSizeOrKindIsAClearError) {
  FakeOcr ocr;
  for (const support::Frame& frame : {support::Frame(720, 1280, CV_8UC3, cv::Scalar::all(0)),
                                      support::Frame(1080, 1920, CV_8UC1, cv::Scalar::all(0)), support::Frame()}) {
    EXPECT_THROW(testing::run_async(read_battle_log(frame, "ja", ocr.call())), std::invalid_argument);
    EXPECT_THROW(testing::run_async(read_general_log(frame, "ja", ocr.call())), std::invalid_argument);
  }
  EXPECT_THAT(ocr.images, IsEmpty());
}

TEST(LogReaderTest, TheEmptyReaderReadsNothingAndTheOcrReaderKeepsItsLanguage) {
  const auto empty = LogReader::of_no_engine();
  const support::Frame frame = battle_frame({{{{"効果は"}, {"バツグンだ！"}}, ""}});
  EXPECT_THAT(testing::run_async(empty->read_battle_log(frame)), IsEmpty());
  EXPECT_THAT(testing::run_async(empty->read_general_log(frame)), IsEmpty());

  const auto reader = LogReader::of_win_ocr("ja-JP");
  ASSERT_NE(dynamic_cast<WinOcrLogReader*>(reader.get()), nullptr);
  EXPECT_EQ(dynamic_cast<WinOcrLogReader&>(*reader).lang(), "ja-JP");

  FakeOcr ocr;
  WinOcrLogReader fake("en", ocr.call());
  testing::run_async(fake.read_battle_log(frame));
  EXPECT_THAT(ocr.langs, ElementsAre("en"));
}

// The reader snaps its repaired lines to the message vocabulary it is given, and only then.
TEST(WinOcrLogReaderTest, SnapsRepairedLinesToTheMessageVocabularyWhenGivenOne) {
  const support::Frame frame = battle_frame({{{{"相手の"}, {"サーフゴーの"}, {"ゴールドラッシュ！"}}, ""}});
  FakeOcr ocr;
  ocr.answer = result_of({{region_word("相手の", 12, 4, 130, 42), region_word("サーフコーの", 170, 4, 400, 42),
                           region_word("ゴールドラッツュ!", 440, 4, 800, 42)}});
  MessageVocabulary::Names names;
  names[static_cast<std::size_t>(MessageSlot::POKEMON)] = {"サーフゴー"};
  names[static_cast<std::size_t>(MessageSlot::MOVE)] = {"ゴールドラッシュ"};
  WinOcrLogReader plain("ja", ocr.call());
  WinOcrLogReader snapping("ja", ocr.call(), OcrReuse::UNCHANGED_INPUT,
                           std::make_shared<const MessageVocabulary>(battle_message_patterns(), names));

  EXPECT_THAT(testing::run_async(plain.read_battle_log(frame)),
              ElementsAre(ElementsAre("相手の", "サーフコーの", "ゴールドラッツュ!")));
  EXPECT_THAT(testing::run_async(snapping.read_battle_log(frame)),
              ElementsAre(ElementsAre("相手の", "サーフゴーの", "ゴールドラッシュ!")));
}

// A reader given a character set asks recognition to read a box with it, and only then.
TEST(WinOcrLogReaderTest, GivesRecognitionItsCharacterSetForEveryBox) {
  const support::Frame frame = battle_frame({{{{"効果は"}, {"バツグンだ！"}}, ""}});
  support::Frame general = sim::battle_background(10);
  sim::draw_general_message_box(general, {{{{"降参が"}, {"選ばれました"}}, ""}}, 10);
  const CharacterSet characters = CharacterSet::of({"効果はバツグンだ！"});
  for (const bool given : {false, true}) {
    FakeOcr ocr;
    WinOcrLogReader reader("ja", ocr.call(), OcrReuse::NEVER, nullptr, given ? characters : CharacterSet{});
    testing::run_async(reader.read_battle_log(frame));
    testing::run_async(reader.read_general_log(sim::capture(general)));
    EXPECT_THAT(ocr.characters, ElementsAre(given ? characters : CharacterSet{}, given ? characters : CharacterSet{}));
  }
  const auto program = LogReader::of_win_ocr();
  EXPECT_EQ(LOGS_READ_WITH_CHARACTERS, !dynamic_cast<WinOcrLogReader&>(*program).characters().empty());
}

// The real recogniser, two threads as on a 2-core machine.
TextRecognizer& recognizer() {
  static TextRecognizer instance({.tessdata = {}, .threads = 2});
  return instance;
}

RecognizeText real_ocr() {
  return [](cv::Mat image, std::string lang, OcrLayout hint, CharacterSet characters) {
    return recognizer().recognize(std::move(image), std::move(lang), hint, std::move(characters));
  };
}

// The ruby text "るび" sits above the second line and must not turn up in the result, which shows
// the blackout working with real OCR. Yellow and white print are both expected from the battle
// box.
TEST(ReadLogTest, ReadsTheSimulatedBoxesWithTesseract) {
  const support::Frame battle = battle_frame({
      {{{"相手の"}, {"サーフゴーの", sim::YELLOW_TEXT}, {"ゴールドラッシュ！", sim::YELLOW_TEXT}}, ""},
      {{{"効果は"}, {"バツグンだ！"}}, "るび"},
  });
  EXPECT_THAT(
      testing::run_async(read_battle_log(battle, "ja", real_ocr())),
      ElementsAre(ElementsAre("相手の", "サーフゴーの", "ゴールドラッシュ!"), ElementsAre("効果は", "バツグンだ!")));

  support::Frame general = sim::battle_background(10);
  sim::draw_general_message_box(general, {{{{"降参が"}, {"選ばれました"}}, ""}}, 10);
  EXPECT_THAT(testing::run_async(read_general_log(sim::capture(general), "ja", real_ocr())),
              ElementsAre(ElementsAre("降参が", "選ばれました")));
}

}  // namespace
}  // namespace arenavox::services::ocr
