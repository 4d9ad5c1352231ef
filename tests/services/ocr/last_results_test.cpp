#include "services/ocr/last_results.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/ocr/hp.hpp"
#include "services/ocr/logs.hpp"
#include "sim/capture.hpp"
#include "sim/messages.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/async_test.hpp"

namespace arenavox::services::ocr {
namespace {

using testing::run_async;

constexpr support::Region A{0, 30, 0, 40};
constexpr support::Region B{100, 130, 0, 40};

// Stands in for recognize_text: counts its calls and reads each image as its first pixel's value
// (so that different images read differently); fails while `failing` is set.
struct CountingOcr {
  int calls = 0;
  bool failing = false;

  RecognizeText call() {
    return [this](cv::Mat image, std::string lang, OcrLayout, CharacterSet) -> asio::awaitable<OcrResult> {
      ++calls;
      if (failing) throw OcrError("the model broke");
      co_return OcrResult{.text = lang + ":" + std::to_string(image.at<unsigned char>(0, 0)), .lines = {}};
    };
  }
};

cv::Mat image(int value, int rows = 30) { return cv::Mat(rows, 40, CV_8UC1, cv::Scalar(value)); }

struct Call {
  support::Region region;
  cv::Mat prepared;
  std::string lang = "ja";
  OcrLayout hint = OcrLayout::NUMBERS;
  CharacterSet characters = {};
};

TEST(LastResultsTest, RecognisesOnlyWhatDiffersFromTheRegionsLastCall) {
  cv::Mat one_pixel_off = image(7);
  one_pixel_off.at<unsigned char>(29, 39) = 8;
  struct Case {
    const char* name;
    std::vector<Call> calls;
    int recognized;
  };
  const Case cases[] = {
      {"the same image again", {{A, image(7)}, {A, image(7)}, {A, image(7)}}, 1},
      {"one pixel changed", {{A, image(7)}, {A, one_pixel_off}}, 2},
      {"another size with the same bytes", {{A, image(7)}, {A, image(7, 31)}}, 2},
      {"another language", {{A, image(7)}, {A, image(7), "en"}}, 2},
      {"another layout", {{A, image(7)}, {A, image(7), "ja", OcrLayout::LINE}}, 2},
      {"another character set",
       {{A, image(7)},
        {A, image(7), "ja", OcrLayout::NUMBERS, CharacterSet::of({"12"})},
        {A, image(7), "ja", OcrLayout::NUMBERS, CharacterSet::of({"21"})},  // the same set
        {A, image(7), "ja", OcrLayout::NUMBERS, CharacterSet::of({"123"})}},
       3},
      {"two regions in turn keep one each", {{A, image(7)}, {B, image(9)}, {A, image(7)}, {B, image(9)}}, 2},
      {"the same image in another region", {{A, image(7)}, {B, image(7)}}, 2},
      {"only the last image is kept", {{A, image(7)}, {A, image(8)}, {A, image(7)}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingOcr ocr;
    CountingOcr without;
    LastResults results(ocr.call());
    LastResults never(without.call(), OcrReuse::NEVER);
    for (const Call& call : c.calls) {
      const OcrResult reused =
          run_async(results.recognize(call.region, call.prepared, call.lang, call.hint, call.characters));
      const OcrResult fresh =
          run_async(never.recognize(call.region, call.prepared, call.lang, call.hint, call.characters));
      EXPECT_EQ(reused.text, fresh.text);
    }
    EXPECT_EQ(ocr.calls, c.recognized);
    EXPECT_EQ(results.counts(), (RecognitionCounts{.recognized = static_cast<std::uint64_t>(c.recognized),
                                                   .reused = c.calls.size() - static_cast<std::size_t>(c.recognized)}));
    EXPECT_EQ(without.calls, static_cast<int>(c.calls.size()));
  }
}

TEST(LastResultsTest, AFailedRecognitionKeepsNothing) {
  CountingOcr ocr;
  LastResults results(ocr.call());
  run_async(results.recognize(A, image(7), "ja", OcrLayout::NUMBERS));
  ocr.failing = true;
  EXPECT_THROW(run_async(results.recognize(A, image(8), "ja", OcrLayout::NUMBERS)), OcrError);
  // The failed image is not taken for read, and the one before it is no longer the last.
  EXPECT_THROW(run_async(results.recognize(A, image(8), "ja", OcrLayout::NUMBERS)), OcrError);
  ocr.failing = false;
  EXPECT_EQ(run_async(results.recognize(A, image(8), "ja", OcrLayout::NUMBERS)).text, "ja:8");
  EXPECT_EQ(ocr.calls, 4);
}

// The readers on frames as the simulator captures them: a frame read again costs no OCR, and
// the HP numbers changing costs one call, at their place only.
TEST(LastResultsTest, TheHpAndLogReadersReadOnlyWhatChanged) {
  const auto battle_frame = [](domains::Fraction hp) {
    support::Frame frame = sim::battle_background(21);
    sim::fill_panel(frame, sim::ally_hp_rect(domains::HpScene::MOVE), {44, 38, 34}, 21);
    sim::draw_ally_hp(frame, domains::HpScene::MOVE, hp);
    sim::draw_battle_message(frame, {{{{"相手の"}, {"サーフゴーは"}, {"たおれた！"}}, ""}});
    return sim::capture(frame);
  };
  const support::Frame first = battle_frame({121, 187});
  const support::Frame later = battle_frame({98, 187});

  CountingOcr hp_ocr;
  const WinOcrAllyHpReader hp("ja", hp_ocr.call());
  run_async(hp.read(first));
  EXPECT_EQ(hp_ocr.calls, 2);
  run_async(hp.read(first.clone()));
  EXPECT_EQ(hp_ocr.calls, 2);
  run_async(hp.read(later));
  EXPECT_EQ(hp_ocr.calls, 3);
  EXPECT_EQ(hp.counts(), (RecognitionCounts{.recognized = 3, .reused = 3}));

  CountingOcr log_ocr;
  WinOcrLogReader log("ja", log_ocr.call());
  run_async(log.read_battle_log(first));
  run_async(log.read_battle_log(later));  // the same message: the numbers lie outside the band
  EXPECT_EQ(log_ocr.calls, 1);
  EXPECT_EQ(log.counts(), (RecognitionCounts{.recognized = 1, .reused = 0, .same_region = 1}));
  // The band's pixels changed, its text did not: prepared again, the prepared image is the last.
  support::Frame scenery = first.clone();
  scenery.at<cv::Vec3b>(BATTLE_LOG_REGION.top + 2, BATTLE_LOG_REGION.left + 2) = {10, 20, 30};
  run_async(log.read_battle_log(scenery));
  EXPECT_EQ(log.counts(), (RecognitionCounts{.recognized = 1, .reused = 1, .same_region = 1}));
  // Another message is read.
  support::Frame other = sim::battle_background(21);
  sim::draw_battle_message(other, {{{{"急所に"}, {"当たった！"}}, ""}});
  run_async(log.read_battle_log(sim::capture(other)));
  EXPECT_EQ(log_ocr.calls, 2);
  // Without reuse every read is recognised.
  CountingOcr every_ocr;
  WinOcrLogReader every("ja", every_ocr.call(), OcrReuse::NEVER);
  for (int i = 0; i < 3; ++i) run_async(every.read_battle_log(first));
  EXPECT_EQ(every_ocr.calls, 3);
}

}  // namespace
}  // namespace arenavox::services::ocr
