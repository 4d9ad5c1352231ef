/*
 * Checks where move names and PP counts lie on the two screens, how a read name is cleaned, and
 * what the readers return for drawn slots. The recognition tests draw a screen with `sim`, pass it
 * through a simulated capture, and compare each read with the slot that was drawn. They share one
 * engine, while each builds its own reader around it with `recognize_on`. Where only the reader's
 * wiring matters, a recording function stands in for the engine. The reads are coroutines, so
 * `run_async` drives each one to its end before the next begins.
 */
#include "services/ocr/moves.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "repository/vocabularies.hpp"
#include "sim/capture.hpp"
#include "sim/fonts.hpp"
#include "sim/moves.hpp"
#include "support/async_test.hpp"
#include "support/unicode.hpp"

namespace arenavox::services::ocr {
namespace {

using domains::Effectiveness;
using domains::Fraction;
using domains::MoveScene;
using support::Frame;
using testing::run_async;

// One recogniser for every test of this process; two threads, as on a 2-core machine.
TextRecognizer& recognizer() {
  // Built on the first call and kept until the process ends, so tests that recognise nothing never
  // pay for starting the engine.
  static TextRecognizer instance({.tessdata = {}, .threads = 2});
  return instance;
}

// The steps follow from the numbers: on the command screen slot 3 starts at 946 = 610 + 3 * 112,
// and on the Pokémon screen slot 3 starts at 639 = 467 + 2 * 86, counted from slot 1. The PP sits
// 52 pixels below the name on the first screen, but on the same rows and to its right on the
// second.
TEST(MoveRegions, LieOneItemHeightApartOnEachScreen) {
  const struct {
    MoveScene scene;
    int index;
    support::Region name, pp;
  } cases[] = {
      {MoveScene::COMMAND, 0, {610, 646, 1480, 1873}, {662, 698, 1749, 1873}},
      {MoveScene::COMMAND, 3, {946, 982, 1480, 1873}, {998, 1034, 1749, 1873}},
      {MoveScene::POKEMON, 1, {467, 506, 880, 1340}, {467, 506, 1345, 1505}},
      {MoveScene::POKEMON, 3, {639, 678, 880, 1340}, {639, 678, 1345, 1505}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(move_name_region(c.scene, c.index), c.name) << domains::to_string(c.scene) << " " << c.index;
    EXPECT_EQ(move_pp_region(c.scene, c.index), c.pp) << domains::to_string(c.scene) << " " << c.index;
  }
}

// The repairs look at context: 八 becomes バ inside テラ八ースト, while ハースト on its own comes back
// unchanged.
TEST(FixName, NormalisesDropsSpacesAndRepairsKnownMisreadings) {
  const std::pair<std::string, std::string> cases[] = {
      {"じ し ん", "じしん"},
      {"１０まんボルト", "10まんボルト"},
      {"ハイパ-ボイス", "ハイパーボイス"},
      {"ハイパ－ボイス", "ハイパーボイス"},  // full-width hyphen-minus, through NFKC
      {"テラ八一スト", "テラバースト"},
      {"テラ八ースト", "テラバースト"},
      {"ハースト", "ハースト"},
      {"ボディプレ△", "ボディプレム"},
      {"", ""},
  };
  for (const auto& [text, fixed] : cases) EXPECT_EQ(fix_name(text), fixed) << text;
}

TEST(EmptyMoveReader, ReadsNothing) {
  const auto reader = MoveReader::of_no_engine();
  // Slot 0 does hold a move, so the missing results come from the reader and not from an empty
  // slot.
  const Frame frame = sim::draw_move_screen(MoveScene::COMMAND, {sim::SlotMove{"じしん", {8, 16}, {}}, {}, {}, {}});
  EXPECT_EQ(run_async(reader->read_name(frame, MoveScene::COMMAND, 0, false)), std::nullopt);
  EXPECT_EQ(run_async(reader->read_pp(frame, MoveScene::COMMAND, 0)), std::nullopt);
}

TEST(WinOcrMoveReader, OfWinOcrKeepsTheLanguageAndSnapsToTheShippedMoveNames) {
  const auto reader = MoveReader::of_win_ocr("ja-JP");
  const auto* ocr = dynamic_cast<const WinOcrMoveReader*>(reader.get());
  ASSERT_NE(ocr, nullptr);
  EXPECT_EQ(ocr->lang(), "ja-JP");
  ASSERT_NE(ocr->names(), nullptr);
  // This pins the size of the shipped list, so adding or removing a move name means changing the
  // count here too.
  EXPECT_EQ(ocr->names()->size(), 685U);
  EXPECT_TRUE(ocr->names()->contains("テラバースト"));
}

// Names in every slot kind and PP in every colour, the cursor's slot included: the highlighted
// slot's name is inverted before it is read, its PP is read as it stands on its dark plate.
TEST(WinOcrMoveReader, ReadsNamesAndPpOfBothScreensAfterCapture) {
  // The fourth slot is left empty: both of its reads must give nullopt.
  const sim::MoveSlots slots = {sim::SlotMove{"ハイパーボイス", {35, 35}, Effectiveness::EFFECTIVE},
                                sim::SlotMove{"テラバースト", {4, 16}, Effectiveness::SUPER_EFFECTIVE},
                                sim::SlotMove{"じしん", {0, 8}, {}}, std::nullopt};
  // Without a vocabulary there is nothing to snap to, so a misread name fails the test instead of
  // being mended unseen.
  WinOcrMoveReader reader("ja", nullptr, recognize_on(recognizer()));
  for (const MoveScene scene : domains::ALL_MOVE_SCENES) {
    for (const std::optional<int> cursor : {std::optional<int>{}, std::optional<int>{1}, std::optional<int>{2}}) {
      // Cursor positions are varied on the command screen only; the Pokémon screen is read once,
      // with no cursor.
      if (scene == MoveScene::POKEMON && cursor) continue;
      const Frame frame = sim::capture(
          sim::draw_move_screen(scene, slots, {.seed = 4, .offset = {-2, 1}, .cursor = cursor}), {.noise_sigma = 2.0});
      for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(std::string(domains::to_string(scene)) + " slot " + std::to_string(index) + " cursor " +
                     std::to_string(cursor.value_or(-1)));
        const auto& drawn = slots[static_cast<std::size_t>(index)];
        // An empty `cursor` equals no index, so without a cursor every slot is read as not
        // highlighted.
        const std::optional<std::string> name = run_async(reader.read_name(frame, scene, index, cursor == index));
        const std::optional<Fraction> pp = run_async(reader.read_pp(frame, scene, index));
        // The drawn name goes through `fix_name` as well, so that both sides are compared in
        // cleaned form.
        EXPECT_EQ(name, drawn ? std::optional(fix_name(drawn->name)) : std::nullopt);
        EXPECT_EQ(pp, drawn ? std::optional(drawn->pp) : std::nullopt);
      }
    }
  }
}

// A red count's thin solidus and inner strokes used to fall out of the red mask after the
// capture's JPEG: BIZ UDPGothic's "0/8" read as "08", Umeplus's "0/20" as "8/28".
TEST(WinOcrMoveReader, ReadsRedPpDrawnInFacesWithThinStrokes) {
  WinOcrMoveReader reader("ja", nullptr, recognize_on(recognizer()));
  for (const std::string font : {"bizud-pgothic", "umeplus-gothic"}) {
    SCOPED_TRACE(font);
    // Every count has 0 left, which puts all four slots in red, each with a different total.
    const sim::MoveSlots slots = {sim::SlotMove{"じしん", {0, 8}, {}}, sim::SlotMove{"なみのり", {0, 16}, {}},
                                  sim::SlotMove{"かえんほうしゃ", {0, 25}, {}},
                                  sim::SlotMove{"ハイパーボイス", {0, 20}, {}}};
    const Frame frame = sim::capture(sim::draw_move_screen(
        MoveScene::COMMAND, slots,
        {.seed = 3, .offset = {}, .cursor = {}, .typeface = &sim::typeface_of(sim::game_font(font))}));
    for (int index = 0; index < 4; ++index) {
      EXPECT_EQ(run_async(reader.read_pp(frame, MoveScene::COMMAND, index)),
                std::optional(slots[static_cast<std::size_t>(index)]->pp))
          << "slot " << index;
    }
  }
}

TEST(WinOcrMoveReader, TheNameCharactersAreEveryCharacterOfTheShippedMoveNames) {
  const CharacterSet characters = load_move_name_characters();
  for (const repository::VocabularyEntry& entry : repository::load_move_names()) {
    // Both spellings must be present: a name with full-width １０ needs those digits and the plain
    // 10 that NFKC makes of them.
    for (const char32_t code_point : support::unicode::to_utf32(entry.text + support::unicode::nfkc(entry.text))) {
      EXPECT_TRUE(characters.contains(code_point)) << entry.text;
    }
  }
  for (const char32_t other : std::u32string(U"!/「相")) EXPECT_FALSE(characters.contains(other));
  const auto program = MoveReader::of_win_ocr();
  // Holds for either value of the constant: when true, the default reader must carry exactly this
  // set; when false, a different one. A reader of another type makes the reference cast throw,
  // which fails the test.
  EXPECT_EQ(MOVE_NAMES_READ_WITH_CHARACTERS,
            dynamic_cast<const WinOcrMoveReader&>(*program).name_characters() == characters);
}

// The name characters go with the name reads only: the PP keeps the number pair's own.
TEST(WinOcrMoveReader, GivesRecognitionItsNameCharactersForNamesOnly) {
  const Frame frame = sim::draw_move_screen(MoveScene::COMMAND, {sim::SlotMove{"じしん", {8, 16}, {}}, {}, {}, {}});
  const CharacterSet names = CharacterSet::of({"じしん"});
  std::vector<std::pair<OcrLayout, CharacterSet>> calls;
  // Notes the layout and characters of each call and returns an empty result, so the test depends
  // on the arguments alone. `calls` is captured by reference and must outlive the reads.
  const RecognizeText record = [&calls](cv::Mat, std::string, OcrLayout hint,
                                        CharacterSet characters) -> asio::awaitable<OcrResult> {
    calls.emplace_back(hint, std::move(characters));
    co_return OcrResult{};
  };
  WinOcrMoveReader reader("ja", nullptr, record, OcrReuse::NEVER, names);
  run_async(reader.read_name(frame, MoveScene::COMMAND, 0, false));
  run_async(reader.read_pp(frame, MoveScene::COMMAND, 0));
  // Exactly one recognition per read, in the order made, even though each result was empty. The
  // assertion also stops the test before `calls` is indexed out of range.
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].first, OcrLayout::LINE);
  EXPECT_EQ(calls[0].second, names);
  EXPECT_EQ(calls[1].first, OcrLayout::NUMBERS);
  EXPECT_TRUE(calls[1].second.empty());
}

TEST(WinOcrMoveReader, SnapsANameNearOneEntryOnlyAndKeepsOneFarFromAll) {
  const Frame frame = sim::capture(
      sim::draw_move_screen(MoveScene::COMMAND, {sim::SlotMove{"ハイパーボイス", {8, 16}, {}}, {}, {}, {}}));
  // The same frame is read each time, so only the vocabulary can change the outcome.
  const auto read = [&](std::vector<std::string> names) {
    WinOcrMoveReader reader("ja", std::make_shared<const Vocabulary>(names), recognize_on(recognizer()));
    return run_async(reader.read_name(frame, MoveScene::COMMAND, 0, false));
  };
  // The entry is misspelt on purpose, ヌ for ス: getting it back shows that the result came from the
  // vocabulary and not straight from recognition.
  EXPECT_EQ(read({"ハイパーボイヌ", "じしん"}), "ハイパーボイヌ");  // one edit away: taken for it
  EXPECT_EQ(read({"じしん", "テラバースト"}), "ハイパーボイス");    // far from all: as read
}

}  // namespace
}  // namespace arenavox::services::ocr
