/*
 * Runs the real text recogniser on images drawn by the simulator, and on blank, noisy and
 * malformed ones, then checks the text, word boxes and errors that come back. The image helpers
 * draw on a black 1920x1080 frame, send it through JPEG, cut out the region and prepare it with
 * optimize_for_ocr. The read helper then runs the recognition coroutine to its end and returns its
 * result or throws its error. Tests of reading share one recogniser, while those that need a
 * particular set of model files build their own over a temporary folder.
 */
#include "services/ocr/engines.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "services/ocr/common.hpp"
#include "sim/text.hpp"
#include "support/async_test.hpp"
#include "support/unicode.hpp"

namespace arenavox::services::ocr {
namespace {

using domains::Fraction;
using domains::HpScene;
using domains::MoveScene;
using ::testing::HasSubstr;

// One recogniser for every test of this process; two threads, as on a 2-core machine.
TextRecognizer& recognizer() {
  // Built at the first call, so an error while building it surfaces in the test that asked for it,
  // not before main.
  static TextRecognizer instance({.tessdata = {}, .threads = 2});
  return instance;
}

// The whole frame goes through JPEG before the cut, so the region's edges carry compression traces
// of what lies around them. The clone owns just the region's pixels.
cv::Mat captured(const cv::Mat& frame, const support::Region& region) {
  return support::cut(sim::jpeg_round_trip(frame), region).clone();
}

cv::Mat hp_image(Fraction hp) {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  const support::Region region = sim::ally_hp_rect(HpScene::COMMAND);
  // The panel goes first: filled after the digits, it would paint over them.
  sim::fill_panel(frame, region, {44, 38, 34}, 1);
  sim::draw_ally_hp(frame, HpScene::COMMAND, hp);
  return optimize_for_ocr(captured(frame, region));
}

cv::Mat move_name_image(std::string_view name) {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  // The scene and the slot number must match those given to draw_move_name below, or the cut would
  // miss the print.
  const support::Region region = sim::move_name_rect(MoveScene::COMMAND, 1);
  sim::fill_panel(frame, region, {62, 54, 50}, 2);
  sim::draw_move_name(frame, MoveScene::COMMAND, 1, name, false);
  return optimize_for_ocr(captured(frame, region), TextColor::GRAY, true);
}

// The battle log as the log reader cuts it: below the first ruby band, the second one blacked out.
cv::Mat battle_log_image(const std::vector<sim::MessageLine>& lines) {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  const support::Region region = sim::battle_log_rect();
  sim::fill_panel(frame, region, {22, 20, 20}, 3);
  sim::draw_battle_log(frame, lines);
  // Row 0 of the cut is row 16 of the region, so the rows named in the next step count from there.
  // The end of rowRange is exclusive, which keeps the last row of the region.
  cv::Mat cut = captured(frame, region).rowRange(16, region.height()).clone();
  // Both corners of the rectangle belong to it, so rows 49 to 65, 17 in all, turn black; the x one
  // past the last column is clipped. It has to happen before the preparation, or small print in
  // the band would reach the recogniser as text.
  cv::rectangle(cut, cv::Point(0, 49), cv::Point(cut.cols, 65), cv::Scalar::all(0), cv::FILLED);
  return optimize_for_ocr(cut, TextColor::WHITE_AND_YELLOW);
}

// An exception from the recogniser leaves through run_async, which the tests with EXPECT_THROW
// rely on. The default empty set means no restriction by the caller, not that no character may be
// read.
OcrResult read(const cv::Mat& image, OcrLayout hint, const std::string& lang = "ja", CharacterSet characters = {}) {
  return testing::run_async(recognizer().recognize(image, lang, hint, std::move(characters)));
}

TEST(RecognizeTextTest, OverlappingCallsEachCompleteWithTheirOwnTextOnTheCallersThread) {
  const cv::Mat first = hp_image({123, 156});
  const cv::Mat second = hp_image({45, 67});
  // The lambda captures by reference and is itself a temporary. Both stay valid because run_async
  // returns only once the coroutine has finished, within the same full expression.
  const auto [texts, caller_thread] =
      testing::run_async([&]() -> asio::awaitable<std::pair<std::vector<std::string>, bool>> {
        const auto executor = co_await asio::this_coro::executor;
        // Taken before the first suspension, so that it names the thread on which the coroutine
        // started.
        const auto loop_thread = std::this_thread::get_id();
        // Deferred operations start only when the group is awaited, so both are under way
        // together. The texts arrive in the order the operations are listed, whichever ends first,
        // so a swap of results between the calls would show. With wait_for_all the end of one,
        // even by an error, does not cancel the other.
        auto [order, e1, r1, e2, r2] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(executor, recognizer().recognize(first, "ja", OcrLayout::NUMBERS), asio::deferred),
                asio::co_spawn(executor, recognizer().recognize(second, "ja", OcrLayout::NUMBERS), asio::deferred))
                .async_wait(asio::experimental::wait_for_all(), asio::deferred);
        // co_spawn delivers a failure as an exception_ptr beside a result that then holds nothing
        // useful, so it is rethrown before the texts are used.
        if (e1) std::rethrow_exception(e1);
        if (e2) std::rethrow_exception(e2);
        // By now the coroutine has been resumed after the wait; the comparison is true only if
        // that happened on the thread it started on.
        co_return std::pair{std::vector{r1.text, r2.text}, std::this_thread::get_id() == loop_thread};
      }());
  EXPECT_EQ(parse_fraction(texts[0]), (Fraction{123, 156}));
  EXPECT_EQ(parse_fraction(texts[1]), (Fraction{45, 67}));
  EXPECT_TRUE(caller_thread);
}

TEST(RecognizeTextTest, ReadsAMoveNameAsOneLine) {
  const OcrResult result = read(move_name_image("でんこうせっか"), OcrLayout::LINE);
  EXPECT_EQ(normalize_ocr_text(result.text), "でんこうせっか");
  ASSERT_EQ(result.lines.size(), 1U);
}

TEST(CharacterSetTest, HoldsEveryCharacterOnceAlsoInItsNfkcFormButNoSpaces) {
  struct Case {
    std::vector<std::string> texts;
    std::string set;  // in code-point order
  };
  // The full-width １０ stays and adds its NFKC form 01, the space goes, and sorting by code point
  // puts the ASCII digits first and the full-width ones last. The ellipsis adds a single full
  // stop, although its NFKC form has three. The half-width pair composes only if neighbouring
  // characters are normalised together, not one by one.
  const Case cases[] = {
      {{}, ""},
      {{"", " ", "　"}, ""},
      {{"かか", "かき"}, "かき"},
      {{"１０まん ボルト"}, "01まんトボル０１"},
      {{"外れた！", "…"}, "!.…たれ外！"},
      {{"ﾊﾟ"}, "パﾊﾟ"},  // half-width kana compose to one full-width one
  };
  for (const Case& c : cases) {
    const CharacterSet set = CharacterSet::of(c.texts);
    EXPECT_EQ(set.text(), c.set) << c.set;
    EXPECT_EQ(set.empty(), c.set.empty()) << c.set;
    for (const char32_t code_point : support::unicode::to_utf32(c.set)) EXPECT_TRUE(set.contains(code_point)) << c.set;
    // No case holds an x, so this catches a lookup that says yes to everything.
    EXPECT_FALSE(set.contains(U'x')) << c.set;
  }
  EXPECT_EQ(CharacterSet::of({"ab"}), CharacterSet::of({"b", "a"}));
  EXPECT_FALSE(CharacterSet::of({"ab"}) == CharacterSet{});
}

// A set is all that a reading may hold; it replaces the digits and solidus of a number pair.
TEST(RecognizeTextTest, ReadsOnlyTheCharactersOfTheSetGiven) {
  struct Case {
    const char* name;
    cv::Mat image;
    OcrLayout hint;
    CharacterSet characters;
    std::string read;  // NFKC; empty: only that it holds the set's characters
  };
  const cv::Mat name = move_name_image("でんこうせっか");
  const cv::Mat hp = hp_image({123, 156});
  // Where the set lacks a printed character, here っ or the solidus, what is read in its place is
  // up to the model, so no exact text is expected.
  const Case cases[] = {
      {"a name, any character", name, OcrLayout::LINE, {}, "でんこうせっか"},
      {"a name, its own characters", name, OcrLayout::LINE, CharacterSet::of({"でんこうせっか"}), "でんこうせっか"},
      {"a name, one character missing", name, OcrLayout::LINE, CharacterSet::of({"でんこうせか"}), ""},
      {"a number pair", hp, OcrLayout::NUMBERS, {}, "123/156"},
      {"a number pair, without the solidus", hp, OcrLayout::NUMBERS, CharacterSet::of({"0123456789"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check below runs on NFKC text. It can hold because CharacterSet::of also takes in the
    // NFKC form of what it is given.
    const std::string text = normalize_ocr_text(read(c.image, c.hint, "ja", c.characters).text);
    if (!c.read.empty()) {
      EXPECT_EQ(text, c.read);
    }
    // An empty set contains no character, so the membership check would fail on a correct reading.
    if (c.characters.empty()) continue;
    // Without this, an empty reading would pass, as the loop after it would have nothing to check.
    EXPECT_FALSE(text.empty());
    for (const char32_t code_point : support::unicode::to_utf32(text)) EXPECT_TRUE(c.characters.contains(code_point));
  }
}

// The log reader groups words into segments where the gap to the word before is 20 px or more.
std::vector<std::vector<std::string>> segments_by_gap(const OcrResult& result) {
  std::vector<std::vector<std::string>> lines;
  for (const OcrLine& line : result.lines) {
    auto& segments = lines.emplace_back();
    double right = -1e9;
    for (const OcrWord& word : line.words) {
      // A word at x 150 after one that ends at 130 opens a new segment, while one at 149.9 joins.
      // Overlapping words join too, since their gap is negative.
      if (segments.empty() || word.bounding_rect.x >= right + 20) segments.emplace_back();
      segments.back() += normalize_ocr_text(word.text);
      // The edge of the word just added, not of the segment's start, so a long run of close words
      // stays one segment.
      right = word.bounding_rect.x + word.bounding_rect.width;
    }
  }
  return lines;
}

TEST(RecognizeTextTest, WordsOfATwoLineLogFollowTheGapsInThePrint) {
  using Segments = std::vector<std::vector<std::string>>;
  const std::vector<std::pair<std::vector<sim::MessageLine>, Segments>> boxes = {
      {{{{{"相手の"}, {"サーフゴーの", sim::YELLOW_TEXT}, {"ゴールドラッシュ！"}}, ""},
        {{{"効果は"}, {"バツグンだ！"}}, ""}},
       {{"相手の", "サーフゴーの", "ゴールドラッシュ!"}, {"効果は", "バツグンだ!"}}},
      // The gap inside トリ is nearly half a character; a lone "！" belongs to the phrase before it.
      {{{{{"相手の"}, {"トリトドンは"}, {"たおれた！"}}, ""}, {{{"行け！"}, {"ハバタクカミ！", sim::YELLOW_TEXT}}, ""}},
       {{"相手の", "トリトドンは", "たおれた!"}, {"行け!", "ハバタクカミ!"}}},
  };
  for (const auto& [lines, expected] : boxes) {
    const cv::Mat image = battle_log_image(lines);
    const OcrResult result = read(image, OcrLayout::BLOCK);

    EXPECT_EQ(segments_by_gap(result), expected);
    // Stops the test here if a line is missing, since both lines are indexed below.
    ASSERT_EQ(result.lines.size(), 2U);
    // Boxes are in the given image's pixels, border included: the print starts 12 px into the
    // region, which lies 50 px inside the border; the second line sits one line height lower.
    const OcrRect& first = result.lines[0].words.front().bounding_rect;
    const OcrRect& second = result.lines[1].words.front().bounding_rect;
    EXPECT_NEAR(first.x, 50 + 12, 4);
    EXPECT_NEAR(second.y - first.y, 65, 6);
    for (const OcrLine& line : result.lines) {
      for (const OcrWord& word : line.words) {
        const OcrRect& r = word.bounding_rect;
        // Right and bottom edges are exclusive, so they may equal the image's size but not pass
        // it.
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= image.cols && r.y + r.height <= image.rows) << word.text;
      }
    }
  }
}

TEST(RecognizeTextTest, ImagesWithoutTextGiveAnEmptyResult) {
  // The probe's 20 rows are still accepted, whereas an image of 19 rows is refused with an
  // exception in RejectsImagesItCannotTake.
  const std::vector<std::pair<const char*, cv::Mat>> images = {
      {"probe: black 20x20 BGR", cv::Mat::zeros(20, 20, CV_8UC3)},
      {"all white", cv::Mat(120, 300, CV_8UC1, cv::Scalar(255))},
      {"mid grey", cv::Mat(120, 300, CV_8UC3, cv::Scalar(128, 128, 128))},
      {"prepared region without text", optimize_for_ocr(cv::Mat(36, 180, CV_8UC3, cv::Scalar(40, 40, 40)))},
  };
  for (const auto& [name, image] : images) {
    for (const OcrLayout hint : {OcrLayout::GENERAL, OcrLayout::NUMBERS, OcrLayout::LINE, OcrLayout::BLOCK}) {
      const OcrResult result = read(image, hint);
      EXPECT_EQ(result.text, "") << name;
      EXPECT_TRUE(result.lines.empty()) << name;
    }
  }
}

// Specks everywhere break into more phrases than any message has: the image is read whole,
// and whatever that reads, the call completes.
TEST(RecognizeTextTest, NoiseCompletesWithoutError) {
  cv::Mat noise(200, 600, CV_8UC1);
  cv::randu(noise, 0, 256);
  // Only values above 250 turn white: 5 of the 256 possible, so about 2,300 of the 120,000 pixels
  // become specks.
  cv::threshold(noise, noise, 250, 255, cv::THRESH_BINARY);
  for (const OcrLayout hint : {OcrLayout::GENERAL, OcrLayout::NUMBERS, OcrLayout::LINE, OcrLayout::BLOCK}) {
    EXPECT_NO_THROW(read(noise, hint));
  }
}

TEST(RecognizeTextTest, RejectsImagesItCannotTake) {
  // Sizes are rows, then columns: the tiny image is short but wide enough, and the huge one has
  // rows enough, so its width is what is refused.
  const std::vector<std::pair<const char*, cv::Mat>> images = {
      {"empty", cv::Mat()},
      {"tiny", cv::Mat::zeros(19, 200, CV_8UC1)},
      {"huge", cv::Mat::zeros(30, 8193, CV_8UC1)},
      {"16-bit", cv::Mat::zeros(40, 40, CV_16UC1)},
      {"four channels", cv::Mat::zeros(40, 40, CV_8UC4)},
  };
  for (const auto& [name, image] : images) {
    EXPECT_THROW(read(image, OcrLayout::GENERAL), std::invalid_argument) << name;
  }
}

// Gives each test an empty model folder of its own, named after the test, which it fills with just
// the model files it needs.
class TessdataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("arnvx-tessdata-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an aborted run could still hold a model, which would spoil the
    // missing-model test and make create_symlink fail. Removing a path that does not exist is no
    // error.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the shared recogniser's
  // model survives the test that links to it.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(TessdataFolder, MissingModelMakesTheLanguageUnavailable) {
  TextRecognizer without_models({.tessdata = folder_, .threads = 1});
  for (const std::string lang : {"ja", "en"}) {
    try {
      testing::run_async(without_models.recognize(cv::Mat::zeros(20, 20, CV_8UC3), lang));
      // Reached only when nothing was thrown; it records the failure and lets the loop go on to
      // the next language.
      ADD_FAILURE() << "no error for " << lang;
    } catch (const LanguageUnavailableError& error) {
      EXPECT_EQ(error.language(), lang);
    }
  }
}

TEST(RecognizeTextTest, LanguageWithoutAModelIsUnavailable) {
  EXPECT_THROW(read(cv::Mat::zeros(20, 20, CV_8UC3), OcrLayout::GENERAL, "ko"), LanguageUnavailableError);
}

TEST_F(TessdataFolder, DamagedModelFailsNamingTheFile) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the recogniser can open it.
  std::ofstream(folder_ / "jpn.traineddata", std::ios::binary) << std::string(4096, '\x5a');
  TextRecognizer damaged({.tessdata = folder_, .threads = 1});
  try {
    testing::run_async(damaged.recognize(cv::Mat::zeros(20, 20, CV_8UC3), "ja"));
    ADD_FAILURE() << "no error";
  } catch (const LanguageUnavailableError&) {
    // Handlers are tried in order, so with this one first an unavailable language cannot pass for
    // the error expected of a damaged file.
    ADD_FAILURE() << "a damaged model is not a missing one";
  } catch (const OcrError& error) {
    EXPECT_THAT(error.what(), HasSubstr((folder_ / "jpn.traineddata").string()));
  }
}

TEST_F(TessdataFolder, NumbersFallBackOnTheJapaneseModelWithoutTheEnglishOne) {
  std::filesystem::create_symlink(recognizer().tessdata() / "jpn.traineddata", folder_ / "jpn.traineddata");
  TextRecognizer japanese_only({.tessdata = folder_, .threads = 1});
  const OcrResult result = testing::run_async(japanese_only.recognize(hp_image({123, 156}), "ja", OcrLayout::NUMBERS));
  // Only the numerator is checked, which leaves open how this model reads the rest.
  EXPECT_THAT(result.text, HasSubstr("123"));
  // The fallback serves number reading under Japanese; a request for English itself still fails.
  EXPECT_THROW(testing::run_async(japanese_only.recognize(hp_image({1, 2}), "en")), LanguageUnavailableError);
}

}  // namespace
}  // namespace arenavox::services::ocr
