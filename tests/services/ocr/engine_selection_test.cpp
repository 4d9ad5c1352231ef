#include "services/ocr/engine_selection.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/ocr/engines.hpp"
#include "sim/capture.hpp"
#include "sim/messages.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/async_test.hpp"
#include "temp_dir.hpp"

namespace arenavox::services::ocr {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A battle frame showing the player's HP at the command place and a two-line battle log.
support::Frame frame_with_text() {
  support::Frame frame = sim::battle_background(12);
  // The panel goes down before the HP is drawn, since filling it afterwards would cover the
  // digits.
  sim::fill_panel(frame, sim::ally_hp_rect(domains::HpScene::COMMAND), {44, 38, 34}, 12);
  sim::draw_ally_hp(frame, domains::HpScene::COMMAND, {123, 156});
  sim::draw_battle_message(frame, {{{{"効果は"}, {"バツグンだ！"}}, ""}, {{{"急所に"}, {"当たった！"}}, ""}});
  return sim::capture(frame);
}

// Stands in for recognize_text in the probe: records its calls, then answers or fails.
struct Probe {
  // Null means the probe succeeds. A test sets it before the engine is created.
  std::exception_ptr failure;
  std::vector<cv::Mat> images;
  std::vector<std::string> langs;
  std::vector<OcrLayout> hints;

  // The returned function captures this, so the Probe must outlive it and any recognition still
  // running. The arguments are taken by value, which keeps them valid inside the coroutine after
  // the caller's own have gone.
  RecognizeText call() {
    return [this](cv::Mat image, std::string lang, OcrLayout hint, CharacterSet) -> asio::awaitable<OcrResult> {
      images.push_back(image);
      langs.push_back(lang);
      hints.push_back(hint);
      // Thrown after the call has been recorded and from inside the coroutine, so the failure
      // reaches create_engine when it awaits the result.
      if (failure) std::rethrow_exception(failure);
      co_return OcrResult{};
    };
  }
};

TEST(CreateEngineTest, AProbeThatReadsNothingStillChoosesOcrWithTheLanguage) {
  Probe probe;
  int unavailable = 0;
  const auto engine = testing::run_async(create_engine([&] { ++unavailable; }, "ja", probe.call()));
  const auto* win = dynamic_cast<const WinOcrEngine*>(engine.get());
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->lang(), "ja");
  EXPECT_EQ(unavailable, 0);
  ASSERT_EQ(probe.images.size(), 1U);
  EXPECT_EQ(probe.images[0].size(), cv::Size(20, 20));
  EXPECT_EQ(probe.images[0].type(), CV_8UC3);
  // countNonZero accepts a single channel only; reshape(1) views the three-channel pixels as one
  // without copying them.
  EXPECT_EQ(cv::countNonZero(probe.images[0].reshape(1)), 0);
  EXPECT_EQ(probe.langs, std::vector<std::string>{"ja"});
}

TEST(CreateEngineTest, WithoutTheLanguageTheCallbackRunsOnceAndEveryReaderReadsNothing) {
  Probe probe;
  probe.failure = std::make_exception_ptr(LanguageUnavailableError("ja", "not installed"));
  int unavailable = 0;
  const auto engine = testing::run_async(create_engine([&] { ++unavailable; }, "ja", probe.call()));
  EXPECT_NE(dynamic_cast<const EmptyOcrEngine*>(engine.get()), nullptr);
  EXPECT_EQ(unavailable, 1);

  // This frame holds real text, so the empty results below come from the chosen readers and not
  // from a blank picture.
  const support::Frame frame = frame_with_text();
  EXPECT_THAT(testing::run_async(engine->ally_hp_reader()->read(frame)), IsEmpty());
  EXPECT_THAT(testing::run_async(engine->log_reader()->read_battle_log(frame)), IsEmpty());
  EXPECT_THAT(testing::run_async(engine->log_reader()->read_general_log(frame)), IsEmpty());
  const auto moves = engine->move_reader();
  EXPECT_EQ(testing::run_async(moves->read_name(frame, domains::MoveScene::COMMAND, 0, false)), std::nullopt);
  EXPECT_EQ(testing::run_async(moves->read_pp(frame, domains::MoveScene::POKEMON, 3)), std::nullopt);
}

TEST(CreateEngineTest, AnyOtherProbeFailureIsTheCallsFailure) {
  Probe probe;
  probe.failure = std::make_exception_ptr(OcrError("Tesseract cannot load the OCR model /x/jpn.traineddata"));
  int unavailable = 0;
  EXPECT_THROW(testing::run_async(create_engine([&] { ++unavailable; }, "ja", probe.call())), OcrError);
  // The callback is reserved for a missing language. A model that fails to load must surface as an
  // error, not as an engine that quietly reads nothing.
  EXPECT_EQ(unavailable, 0);
}

TEST(OcrEngineTest, EachCallMakesANewReaderInTheEnginesLanguage) {
  const WinOcrEngine engine("ja-JP");
  const auto hp = engine.ally_hp_reader();
  const auto log = engine.log_reader();
  // The first reader is still held while the second is created, so two separate objects cannot
  // share an address and differing pointers prove a new one was made.
  EXPECT_NE(hp.get(), engine.ally_hp_reader().get());
  EXPECT_NE(log.get(), engine.log_reader().get());
  ASSERT_NE(dynamic_cast<const WinOcrAllyHpReader*>(hp.get()), nullptr);
  ASSERT_NE(dynamic_cast<const WinOcrLogReader*>(log.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const WinOcrAllyHpReader&>(*hp).lang(), "ja-JP");
  EXPECT_EQ(dynamic_cast<const WinOcrLogReader&>(*log).lang(), "ja-JP");
  const auto moves = engine.move_reader();
  EXPECT_NE(moves.get(), engine.move_reader().get());
  ASSERT_NE(dynamic_cast<const WinOcrMoveReader*>(moves.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const WinOcrMoveReader&>(*moves).lang(), "ja-JP");

  const EmptyOcrEngine empty;
  // Without OCR the engine still hands out reader objects, so callers need no null check.
  EXPECT_NE(empty.log_reader().get(), nullptr);
  EXPECT_NE(dynamic_cast<const EmptyLogReader*>(empty.log_reader().get()), nullptr);
  EXPECT_NE(dynamic_cast<const EmptyAllyHpReader*>(empty.ally_hp_reader().get()), nullptr);
  EXPECT_NE(dynamic_cast<const EmptyMoveReader*>(empty.move_reader().get()), nullptr);
}

// The recogniser is captured by reference and must outlive the returned function and its pending
// reads. The lambda is not a coroutine itself; it passes on the awaitable from recognize.
RecognizeText on(TextRecognizer& recognizer) {
  return [&recognizer](cv::Mat image, std::string lang, OcrLayout hint, CharacterSet characters) {
    return recognizer.recognize(std::move(image), std::move(lang), hint, std::move(characters));
  };
}

TEST(CreateEngineTest, WithTesseractAMissingModelIsUnavailableAndADamagedOneNamesItsFile) {
  // An empty directory stands for a language that is not installed.
  testing::TempDir no_models;
  TextRecognizer without({.tessdata = no_models.path(), .threads = 1});
  int unavailable = 0;
  const auto engine = testing::run_async(create_engine([&] { ++unavailable; }, "ja", on(without)));
  EXPECT_NE(dynamic_cast<const EmptyOcrEngine*>(engine.get()), nullptr);
  EXPECT_EQ(unavailable, 1);

  testing::TempDir damaged;
  // The file is named jpn although the language asked for is "ja", because the recogniser maps the
  // language tag to Tesseract's model name.
  const auto model = damaged.write("jpn.traineddata", "not a model");
  TextRecognizer broken({.tessdata = damaged.path(), .threads = 1});
  // A try block is used instead of EXPECT_THROW because the message must be inspected too.
  // Reaching ADD_FAILURE means that nothing was thrown.
  try {
    testing::run_async(create_engine([&] { ++unavailable; }, "ja", on(broken)));
    ADD_FAILURE() << "a damaged model was taken";
  } catch (const OcrError& error) {
    EXPECT_THAT(error.what(), HasSubstr(model.string()));
  }
  // Both halves share the counter, so it must still be 1 from the missing model: a damaged file
  // does not run the callback.
  EXPECT_EQ(unavailable, 1);
}

}  // namespace
}  // namespace arenavox::services::ocr
