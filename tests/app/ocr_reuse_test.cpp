// The program with and without the OCR readers' reuse of unchanged results: over whole loops of
// the demo's battle, as OBS Studio delivers its frames, it speaks exactly the same texts after
// the same frames.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/components.hpp"
#include "app/notifications/texts.hpp"
#include "app/pipeline.hpp"
#include "app/screenshots/obs.hpp"
#include "app/settings.hpp"
#include "services/ocr/engine_selection.hpp"
#include "sim/capture.hpp"
#include "sim/scenario.hpp"
#include "support/async.hpp"

namespace arenavox::app {
namespace {

namespace asio = boost::asio;

// Records each text with the number of the frame that made it speak.
class RecordingTextNotifier final : public notifications::TextNotifier {
 public:
  using TextNotifier::TextNotifier;
  std::size_t frame = 0;
  std::vector<std::string> texts;

 protected:
  asio::awaitable<bool> speak(std::string text) override {
    texts.push_back(fmt::format("{}: {}", frame, text));
    co_return true;
  }
};

// The program's components over a recording notifier, with OCR readers that reuse or never.
struct Program {
  explicit Program(services::ocr::OcrReuse reuse)
      : notifier(notifications::SpokenTexts::of(settings.bouyomichan)),
        engine("ja", reuse),
        components(settings, notifier, engine),
        pipeline(components.pipeline()) {}

  settings::Settings settings;
  RecordingTextNotifier notifier;
  services::ocr::WinOcrEngine engine;
  Components components;
  Pipeline pipeline;
};

TEST(OcrReuse, WholeLoopsOfTheDemoSpeakTheSameWithAndWithoutIt) {
  const sim::BattleScenario scenario(sim::ScenarioPace::SHORT);
  Program reusing(services::ocr::OcrReuse::UNCHANGED_INPUT);
  Program recognizing(services::ocr::OcrReuse::NEVER);
  asio::io_context loop(1);
  std::string last_label;
  for (std::size_t index = 0; index < 2 * scenario.frame_count(); ++index) {
    // The moves and the cursor asked for on the move selection screen, so its slots are read
    // on consecutive frames too.
    const std::string& label = scenario.label(index);
    if (label.starts_with("move selection") && label != last_label) {
      for (Program* program : {&reusing, &recognizing}) program->components.moves().request_moves();
    }
    if (label.starts_with("move selection") && index % 3 == 0) {
      for (Program* program : {&reusing, &recognizing}) program->components.moves().request_cursor();
    }
    last_label = label;
    // The frame as the demo's OBS Studio sends it and the program decodes it.
    const auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(sim::encode_jpeg(scenario.frame(index), 100));
    const support::Frame frame = screenshots::decode_frame(*jpeg);
    for (Program* program : {&reusing, &recognizing}) {
      program->notifier.frame = index;
      support::run_to_completion(loop, program->pipeline.handle({frame, jpeg}));
    }
    ASSERT_EQ(reusing.notifier.texts, recognizing.notifier.texts) << "after frame " << index << " (" << label << ")";
  }
  // Each OCR reader spoke: the log, the player's HP numbers, the moves and the cursor.
  const auto spoke = [&](std::string_view part) {
    return std::ranges::any_of(reusing.notifier.texts,
                               [&](const std::string& text) { return text.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(spoke("ガブリアスのつるぎのまい!"));
  EXPECT_TRUE(spoke("味方エイチピー、121、64%"));
  EXPECT_TRUE(spoke("技。じしん、抜群"));
  EXPECT_TRUE(spoke("番目、"));
  EXPECT_GT(reusing.notifier.texts.size(), 20U);
}

}  // namespace
}  // namespace arenavox::app
