#include "services/ocr/messages.hpp"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/pokemons.hpp"
#include "repository/vocabularies.hpp"
#include "support/unicode.hpp"

namespace arenavox::services::ocr {
namespace {

// A small vocabulary that shows each case plainly; the shipped one is tried below.
MessageVocabulary small_vocabulary() {
  MessageVocabulary::Names names;
  names[static_cast<std::size_t>(MessageSlot::POKEMON)] = {"サーフゴー", "ジバコイル", "ゴリランダー",
                                                           "カイリュー", "カイリキー", "ドオー"};
  names[static_cast<std::size_t>(MessageSlot::MOVE)] = {"ゴールドラッシュ", "ハイドロポンプ", "みがわり", "ふぶき",
                                                        "しんそく"};
  names[static_cast<std::size_t>(MessageSlot::ITEM)] = {"たべのこし", "ゴツゴツメット"};
  names[static_cast<std::size_t>(MessageSlot::ABILITY)] = {"マルチスケイル"};
  names[static_cast<std::size_t>(MessageSlot::STAT)] = stat_names();
  names[static_cast<std::size_t>(MessageSlot::TYPE)] = type_names();
  return MessageVocabulary(battle_message_patterns(), names);
}

TEST(MessageVocabularyTest, MendsLinesAFewEditsFromExactlyOneMessage) {
  const MessageVocabulary vocabulary = small_vocabulary();
  const struct {
    std::string read, expected;
  } cases[] = {
      {"ゴリランダーはハイドロポンプを出せない「", "ゴリランダーはハイドロポンプを出せない!"},  // punctuation
      {"ジバパコイルはこおってしまった!", "ジバコイルはこおってしまった!"},                     // a phantom kana
      {"相手のサーフゴーのずみがわり!", "相手のサーフゴーのみがわり!"},                         // at a phrase's edge
      {"カイリューのぶふぶき!", "カイリューのふぶき!"},
      {"砂あらしがおさまった『!", "砂あらしがおさまった!"},
      {"サーフゴーのとくこうが上がった1!", "サーフゴーのとくこうが上がった!"},
      {"効果はいまひとつのようだ....", "効果はいまひとつのようだ..."},
      // A misread Pokémon and a misread move in one line.
      {"相手のサーフコーのゴールドラッツュ!", "相手のサーフゴーのゴールドラッシュ!"},
      {"ゴリランダ一はたべのこレで少し回復した", "ゴリランダーはたべのこしで少し回復した"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(vocabulary.snap_text(c.read), c.expected);
  }
}

TEST(MessageVocabularyTest, GivesThePatternsPhrasesFilled) {
  const MessageVocabulary vocabulary = small_vocabulary();
  EXPECT_EQ(vocabulary.snap({"相手の", "サーフコーの", "ゴールドラッツュ!"}),
            (std::vector<std::string>{"相手の", "サーフゴーの", "ゴールドラッシュ!"}));
  // Phrases read together or apart the wrong way still snap; the result has the pattern's.
  EXPECT_EQ(vocabulary.snap({"ゴリランダーはハイドロ", "ポンプを出せない「"}),
            (std::vector<std::string>{"ゴリランダーは", "ハイドロポンプを", "出せない!"}));
}

TEST(MessageVocabularyTest, LeavesCorrectTiedAndFarLinesAsRead) {
  const MessageVocabulary vocabulary = small_vocabulary();
  const std::string cases[] = {
      // Right already, each a pattern filled with known names.
      "相手のサーフゴーのゴールドラッシュ!",
      "効果はバツグンだ!",
      "行け!ドオー!",
      "カイリューのこうげきががくっと下がった!",
      // As near to two lines: the weather that stopped, the Pokémon that fainted.
      "雲がやんだ!",
      "カイリーはたおれた!",
      // Far from every line, or nothing to go on.
      "今日はいい天気ですね",
      "",
      "!",
      "ああああああああああああああああああああああああああああああああああああああああああああああああああ",
  };
  for (const std::string& read : cases) {
    SCOPED_TRACE(read);
    EXPECT_EQ(vocabulary.snap_text(read), read);
    EXPECT_EQ(vocabulary.snap({read, read}), (std::vector<std::string>{read, read}));
  }
}

TEST(MessageVocabularyTest, ABrokenPatternIsRefused) {
  EXPECT_THROW(MessageVocabulary({{"{X}の", "{M}!"}}, {}), std::invalid_argument);
}

// What recognition may read in a message box: the patterns' characters without their slot marks,
// the names' and the game's punctuation.
TEST(MessageVocabularyTest, ItsCharactersAreThoseOfThePatternsTheNamesAndThePunctuation) {
  MessageVocabulary::Names names;
  names[static_cast<std::size_t>(MessageSlot::POKEMON)] = {"ニドラン♂"};
  names[static_cast<std::size_t>(MessageSlot::MOVE)] = {"１０まんボルト"};
  const MessageVocabulary small({{"{P}の", "{M}！"}}, names);
  EXPECT_EQ(small.characters().text(), "!.01?…♂、。のまんトドニボラルン・！０１？");

  const auto shipped = load_message_vocabulary();
  const CharacterSet& characters = shipped->characters();
  struct Case {
    const char* source;
    std::vector<std::string> texts;
  };
  std::vector<Case> cases = {
      {"punctuation", {std::string(GAME_PUNCTUATION), "!?..."}},
      {"stats", stat_names()},
      {"types", type_names()},
      {"names of every kind", {"ニドラン♀", "ポリゴン２", "ポリゴン2", "テツノツツミ", "１０まんボルト", "Ｚ", "Z"}},
  };
  for (const MessagePattern& pattern : battle_message_patterns()) {
    Case& patterns = cases.emplace_back(Case{"a pattern", {}});
    for (const std::string& phrase : pattern) {
      std::string text = phrase;
      for (const char* slot : {"{P}", "{M}", "{A}", "{I}", "{S}", "{T}"}) {
        for (std::size_t at = text.find(slot); at != std::string::npos; at = text.find(slot)) text.erase(at, 3);
      }
      patterns.texts.push_back(text);
    }
  }
  for (const auto& read : {repository::load_move_names, repository::load_ability_names, repository::load_item_names}) {
    Case& kind = cases.emplace_back(Case{"a vocabulary file", {}});
    for (const repository::VocabularyEntry& entry : read(std::nullopt)) kind.texts.push_back(entry.text);
  }
  Case& pokemons = cases.emplace_back(Case{"the Pokémon", {}});
  for (const repository::Pokemon& pokemon : repository::load_pokemons()) pokemons.texts.push_back(pokemon.name);
  for (const Case& c : cases) {
    for (const std::string& text : c.texts) {
      for (const char32_t code_point : support::unicode::to_utf32(text + support::unicode::nfkc(text))) {
        EXPECT_TRUE(characters.contains(code_point)) << c.source << ": " << text;
      }
    }
  }
  // Nothing else: no slot marks, none of the misreadings the repairs mend.
  for (const char32_t other : std::u32string(U"{}「」『』/|")) EXPECT_FALSE(characters.contains(other));
  EXPECT_LT(characters.size(), 1000U);
}

// The shipped vocabulary: every line of the patterns filled with real names stays as it is, and
// random lines of game characters never snap.
TEST(MessageVocabularyTest, TheShippedVocabularyKeepsRightLinesAndSnapsNoRandomOnes) {
  const auto vocabulary = load_message_vocabulary();
  for (const std::string_view line :
       {"相手のハバタクカミのムーンフォース!", "テツノツツミはたおれた!", "ブラッキーのとくぼうがぐーんと上がった!",
        "戻れ!オーガポン!", "カバルドンはゴツゴツメットでダメージを受けた!"}) {
    EXPECT_EQ(vocabulary->snap_text(line), std::string(line));
  }
  EXPECT_EQ(vocabulary->snap_text("相手のハバタクカミのムーンフォ一ス!"), "相手のハバタクカミのムーンフォース!");

  const std::u32string alphabet =
      support::unicode::to_utf32("あいうえおかきくけこのはをがにでアイウカキラン相手効果!…");
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::u32string line;
    for (std::size_t n = 1 + random() % 24; n > 0; --n) line += alphabet[random() % alphabet.size()];
    const std::string text = support::unicode::to_utf8(line);
    EXPECT_EQ(vocabulary->snap_text(text), text);
  }
}

}  // namespace
}  // namespace arenavox::services::ocr
