/*
 * Checks how a table row becomes a spoken name with its possible types, and how icons recognised
 * in a team preview are joined to those rows. PokemonMapper is built from rows and looked up by an
 * id made of number and form, so number 128 with form 2 is "0128-02". One test runs the shipped
 * table through it, others feed it small tables that isolate a rule. PokemonRecognizer then
 * combines an image recogniser, which yields ids, with a mapper, which may not know them.
 */
#include "services/pokemons.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/pokemons.hpp"
#include "sim/icons.hpp"
#include "support/icon_directory.hpp"

namespace arenavox::services {
namespace {

using domains::Type;
using domains::TypeSet;
using repository::Pokemon;

const PokemonMapper& shipped() {
  // Loaded on the first call and kept for the whole process, so the table is read once however
  // many lookups follow.
  static const PokemonMapper mapper(repository::load_pokemons());
  return mapper;
}

struct Expected {
  // One expected lookup result; the id serves both as the key and as a value to compare.
  std::string id;
  std::string name;
  // Empty means "not compared", so a case cannot use it to demand an empty type list. Several sets
  // stand for one icon shared by forms of different types, and their order counts in the
  // comparison.
  std::vector<TypeSet> typesets = {};  // checked when given
};

// The spoken names and types of real table rows, one case per rule.
TEST(PokemonMapper, MapsShippedRowsToSpokenNamesAndTypes) {
  const std::vector<Expected> cases = {
      // Plain species, and a named base form that no rule mentions.
      {"0006-00", "リザードン", {{Type::FIRE, Type::FLYING}}},
      {"0025-00", "ピカチュウ", {{Type::ELECTRIC, std::nullopt}}},
      {"0666-06", "ビビヨン"},
      // Regional forms, and the two Therian prefixes; types come from the form.
      {"0052-01", "アローラニャース", {{Type::DARK, std::nullopt}}},
      {"0052-02", "ガラルニャース", {{Type::STEEL, std::nullopt}}},
      {"0058-01", "ヒスイガーディ", {{Type::FIRE, Type::ROCK}}},
      {"0194-01", "パルデアウパー", {{Type::POISON, Type::GROUND}}},
      {"0128-01", "パルデアケンタロス", {{Type::FIGHTING, std::nullopt}}},
      {"0641-00", "けしんトルネロス"},
      {"0641-01", "れいじゅうトルネロス"},
      {"0905-01", "れいじゅうラブトロス"},
      // Gender forms.
      {"0678-00", "ニャオニクスオス"},
      {"0678-01", "ニャオニクスメス"},
      {"0876-01", "イエッサンメス"},
      // Species spoken with their form.
      {"0386-00", "デオキシスノーマルフォルム"},
      {"0386-01", "デオキシスアタックフォルム"},
      {"0647-01", "ケルディオかくごのすがた"},
      {"0710-02", "バケッチャおおきいサイズ"},
      {"0711-03", "パンプジンとくだいサイズ"},
      {"0741-02", "オドリドリふらふらスタイル", {{Type::PSYCHIC, Type::FLYING}}},
      // Species spoken by their form name alone, "のすがた" dropped.
      {"0479-00", "ロトム"},
      {"0479-01", "ヒートロトム", {{Type::ELECTRIC, Type::FIRE}}},
      {"0646-00", "キュレム"},
      {"0646-02", "ブラックキュレム"},
      {"0720-00", "いましめられしフーパ"},
      {"0720-01", "ときはなたれしフーパ", {{Type::PSYCHIC, Type::DARK}}},
      // The fixed names.
      {"0128-02", "パルデアケンタロスほのお", {{Type::FIGHTING, Type::FIRE}}},
      {"0128-03", "パルデアケンタロスみず"},
      {"0233-00", "ポリゴンツー"},
      {"0413-00", "ミノマダムくさき"},
      {"0413-01", "ミノマダムすなち"},
      {"0413-02", "ミノマダムゴミ", {{Type::BUG, Type::STEEL}}},
      {"0483-01", "オリジンディアルガ"},
      {"0484-01", "オリジンパルキア"},
      {"0487-00", "ギラティナアナザーフォルム"},
      {"0487-01", "ギラティナオリジンフォルム"},
      {"0492-00", "シェイミ"},
      {"0492-01", "シェイミスカイフォルム"},
      {"0550-00", "バスラオあかすじ"},
      {"0550-01", "バスラオあおすじ"},
      {"0550-02", "バスラオしろすじ"},
      {"0555-01", "ヒヒダルマダルマモード"},
      {"0555-03", "ガラルヒヒダルマダルマモード", {{Type::ICE, Type::FIRE}}},
      {"0718-00", "50パーセントジガルデ"},
      {"0718-01", "パーフェクトジガルデ"},
      {"0718-02", "10パーセントジガルデ"},
      {"0745-00", "ルガルガンまひる"},
      {"0745-01", "ルガルガンまよなか"},
      {"0745-02", "ルガルガンたそがれ"},
      {"0800-01", "日食ネクロズマ"},
      {"0800-02", "月食ネクロズマ"},
      {"0898-01", "白バドレックス"},
      {"0898-02", "黒バドレックス"},
      {"0901-01", "アカツキガチグマ"},
      {"0931-00", "イキリンコグリーン"},
      {"0931-01", "イキリンコブルー"},
      {"0931-02", "イキリンコイエロー"},
      {"0931-03", "イキリンコホワイト"},
      {"1017-00", "くさオーガポン", {{Type::GRASS, std::nullopt}}},
      {"1017-01", "みずオーガポン", {{Type::GRASS, Type::WATER}}},
      {"1017-02", "ほのおオーガポン"},
      {"1017-03", "いわオーガポン"},
      // Icons that stand for forms of different types.
      {"0892-00", "ウーラオス", {{Type::FIGHTING, Type::WATER}, {Type::FIGHTING, Type::DARK}}},
      {"0892-01", "ウーラオス", {{Type::FIGHTING, Type::WATER}, {Type::FIGHTING, Type::DARK}}},
      {"0888-00", "ザシアン", {{Type::FAIRY, Type::STEEL}, {Type::FAIRY, std::nullopt}}},
      {"0889-00", "ザマゼンタ", {{Type::FIGHTING, Type::STEEL}, {Type::FIGHTING, std::nullopt}}},
      {"0888-01", "ザシアン", {{Type::FAIRY, Type::STEEL}}},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.id);
    // A missing row ends the test here, since the checks below dereference the result; a wrong
    // name or type is reported and the loop goes on. The trace names the id in either case.
    const auto pokemon = shipped().get(expected.id);
    ASSERT_TRUE(pokemon);
    EXPECT_EQ(pokemon->id, expected.id);
    EXPECT_EQ(pokemon->name, expected.name);
    if (!expected.typesets.empty()) {
      EXPECT_EQ(pokemon->typesets, expected.typesets);
    }
  }
  EXPECT_EQ(shipped().get("9999-00"), std::nullopt);
}

// Builds a single-type row; the second type is left empty, and tests that don't look at types can
// leave the first at NORMAL.
Pokemon row(int number, int form, std::string name, std::optional<std::string> form_name, Type type = Type::NORMAL) {
  return Pokemon{number, form, std::move(name), std::move(form_name), type, std::nullopt};
}

TEST(PokemonMapper, RulesOnRowsOfItsOwn) {
  // Six rows give five entries, because the last two share the id 0025-00.
  const std::vector<Pokemon> rows = {
      row(128, 2, "ケンタロス", "なんでも"),        // the fixed name whatever the form says
      row(263, 1, "ジグザグマ", "ガラルのすがた"),  // a prefix on any species
      row(479, 7, "ロトム", "テストロトム"),        // no "のすがた": unchanged
      row(720, 5, "フーパ", "テストのすがた"),      // "のすがた" dropped
      row(25, 0, "ピカチュウ", std::nullopt, Type::ELECTRIC),
      row(25, 0, "ピカチュウ2", std::nullopt, Type::WATER),  // a later row replaces the earlier
  };
  const PokemonMapper mapper(rows);
  EXPECT_EQ(mapper.size(), 5U);
  EXPECT_EQ(mapper.get("0128-02")->name, "パルデアケンタロスほのお");
  EXPECT_EQ(mapper.get("0263-01")->name, "ガラルジグザグマ");
  EXPECT_EQ(mapper.get("0479-07")->name, "テストロトム");
  EXPECT_EQ(mapper.get("0720-05")->name, "テスト");
  EXPECT_EQ(mapper.get("0025-00")->name, "ピカチュウ2");
  // The types are replaced along with the name: WATER alone remains, not merged with the earlier
  // ELECTRIC. The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(mapper.get("0025-00")->typesets, (std::vector<TypeSet>{{Type::WATER, std::nullopt}}));
}

TEST(PokemonMapper, AFormAloneSpeciesWithoutFormNameFails) {
  // The species spoken by their form name alone, which leaves nothing to say when that name is
  // absent. Row 25 in the test above shows that other species may lack one.
  for (const int number : {479, 646, 720}) {
    const std::vector<Pokemon> rows = {row(1, 0, "フシギダネ", std::nullopt), row(number, 0, "なまえ", std::nullopt)};
    // The table is refused while the mapper is built, before any lookup. The braces matter: with
    // parentheses the statement would declare a variable called rows.
    EXPECT_THROW(PokemonMapper{rows}, std::runtime_error) << number;
  }
}

TEST(PokemonRecognizer, AnIdTheTableLacksStaysAbsent) {
  testing::IconDirectory icons;
  // Both icons are stored, but the table below has a row for 0025-00 alone. The first team member
  // can therefore be matched by image and still have no row.
  icons.add("major", "0025-00", sim::pokemon_icon("0025-00"));
  icons.add("major", "9999-00", sim::pokemon_icon("9999-00"));
  const images::PokemonImageRecognizer image_recognizer(repository::images::PokemonImageLoader(icons.path()), 2);
  const std::vector<Pokemon> rows = {row(25, 0, "ピカチュウ", std::nullopt, Type::ELECTRIC)};
  const PokemonMapper mapper(rows);
  // Declared after the image recogniser and the mapper it is built from, and so destroyed before
  // them.
  const PokemonRecognizer recognizer(image_recognizer, mapper);

  const std::vector<cv::Mat> team = {sim::pokemon_icon("9999-00"), sim::pokemon_icon("0025-00")};
  const auto found = recognizer.recognize_opponent_team(sim::team_preview_frame(team, 0.86, 1));
  // The unknown member keeps its place as an empty entry, so positions in the result still match
  // positions in the team.
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0], std::nullopt);
  ASSERT_TRUE(found[1]);
  EXPECT_EQ(found[1]->name, "ピカチュウ");
}

}  // namespace
}  // namespace arenavox::services
