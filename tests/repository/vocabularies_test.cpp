/*
 * Checks the loading of vocabularies, lists of ids with their Japanese names in tab-separated
 * files with a header line. One test looks into the packaged move names; the others write small
 * files to a temporary directory and read them with load_vocabulary, which gives either the
 * entries in file order or a VocabularyError.
 */
#include "repository/vocabularies.hpp"

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace arenavox::repository {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(MoveNames, HoldTheMovesOfScarletAndVioletByTheirGameSpelling) {
  const std::vector<VocabularyEntry> moves = load_move_names();
  EXPECT_EQ(moves.size(), 685U);
  const auto has = [&](std::string_view id, std::string_view name) {
    // Compares id and name together, so a right id with a wrong name is not found.
    return std::ranges::find(moves, VocabularyEntry{std::string(id), std::string(name)}) != moves.end();
  };
  EXPECT_TRUE(has("thunderbolt", "１０まんボルト"));      // from the packaged PokéAPI table
  EXPECT_TRUE(has("ceaselessedge", "ひけん・ちえなみ"));  // from the hand-written supplement
  EXPECT_TRUE(has("terablast", "テラバースト"));
  EXPECT_TRUE(has("visegrip", "はさむ"));  // PokéAPI spells it vice-grip
  EXPECT_FALSE(std::ranges::any_of(moves, [](const VocabularyEntry& e) { return e.id == "hiddenpower"; }));
}

TEST(Vocabulary, ReadsQuotedFieldsAndEveryLineEnding) {
  const testing::TempDir dir;
  // The three lines end in CR LF, in LF and with the end of the file. The tab inside the quotes
  // belongs to the name.
  const auto file = dir.write("v.tsv", "id\tname\r\nbarrier\t\"バリ\tアー\"\nwish\tねがいごと");
  EXPECT_EQ(load_vocabulary(file), (std::vector<VocabularyEntry>{{"barrier", "バリ\tアー"}, {"wish", "ねがいごと"}}));
}

TEST(Vocabulary, RejectsABrokenFileNamingItAndTheRow) {
  // Rows are counted from 1 with the header included, so the first entry is row 2. Ids and names
  // must each be unique: two ids may not share a name. The bytes ff and fe never occur in UTF-8.
  const struct {
    std::string name, content, problem;
  } cases[] = {
      {"header", "name\tid\nwish\tねがいごと\n", "header"},
      {"fields", "id\tname\nwish\tねがいごと\textra\n", "row 2 has 3 fields"},
      {"empty-field", "id\tname\nwish\tねがいごと\nprotect\t\n", "row 3 has an empty field"},
      {"blank-line", "id\tname\n\nwish\tねがいごと\n", "row 2 has 0 fields"},
      {"twice-id", "id\tname\nwish\tねがいごと\nwish\tまもる\n", "row 3: the id wish comes twice"},
      {"twice-name", "id\tname\nwish\tまもる\nprotect\tまもる\n", "row 3: the name まもる comes twice"},
      {"not-utf8", "id\tname\nwish\t\xff\xfe\n", "not UTF-8"},
      {"quote", "id\tname\nwish\t\"ねがい\n", "quoted"},
      {"no-entries", "id\tname\n", "no entries"},
  };
  const testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.write(c.name + ".tsv", c.content);
    try {
      load_vocabulary(file);
      ADD_FAILURE() << "no error";
    } catch (const VocabularyError& error) {
      // The path must be in the message too; each case has its own file name, so the path tells
      // which file was at fault.
      EXPECT_THAT(error.what(), AllOf(HasSubstr(file.string()), HasSubstr(c.problem)));
    }
  }
  // A file that cannot be opened gives the same error type as a broken one.
  EXPECT_THROW(load_vocabulary(dir.path() / "missing.tsv"), VocabularyError);
}

}  // namespace
}  // namespace arenavox::repository
