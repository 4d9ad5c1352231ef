/*
 * Checks the reader of the gzip-compressed, tab-separated Pokémon table. load_pokemons only
 * returns a sequence: the file is first read by begin(), and rows are parsed as the iterator
 * advances, so errors surface as PokemonTableError at the step that meets them and the rows before
 * stay usable. The fixture writes small tables into its own directory, and the last test reads the
 * shipped table.
 */
#include "repository/pokemons.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace arenavox::repository {
namespace {

using domains::Type;
using ::testing::HasSubstr;

class PokemonTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture do not write into each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("arnvx-pokemons-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes to the same file on each call, so an earlier path now leads to the new text. A sequence
  // should be finished with before the next table is written.
  std::filesystem::path gzip(const std::string& text) {
    const auto path = dir_ / "table.tsv.gz";
    gzFile file = gzopen(path.string().c_str(), "wb");
    gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
    gzclose(file);
    return path;
  }

  std::filesystem::path plain(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // Binary mode, so that the cut gzip data reaches the disk byte for byte.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Walks the whole sequence, so an error in any row reaches the caller and the rows read until
  // then are lost. Tests that need those rows use the iterator themselves.
  static std::vector<Pokemon> read_all(std::filesystem::path path) {
    std::vector<Pokemon> rows;
    for (const auto& row : load_pokemons(std::move(path))) rows.push_back(row);
    return rows;
  }

  std::filesystem::path dir_;
};

TEST_F(PokemonTableTest, ReadsFieldsOptionalsQuotingAndExtraFields) {
  // The first row has an empty form name and second type, which become nullopt. In the second, the
  // spaces around the number and the leading zero of the form do not matter, and fields past the
  // sixth are ignored. The third has a tab and doubled quotes inside quoted fields and ends in CR
  // LF. The line break in the fourth is quoted, so it does not end the row.
  const auto rows =
      read_all(gzip("0025\t0\tピカチュウ\t\telectric\t\n"
                    " 128 \t02\tケンタロス\tパルデアのすがた\tfighting\tfire\textra\tmore\n"
                    "479\t1\t\"ロト\tム\"\t\"say \"\"ヒート\"\"\"\telectric\tfire\r\n"
                    "1\t0\t\"multi\nline\"\tx\tgrass\tpoison"));  // no final line break
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[0], (Pokemon{25, 0, "ピカチュウ", std::nullopt, Type::ELECTRIC, std::nullopt}));
  EXPECT_EQ(rows[1], (Pokemon{128, 2, "ケンタロス", "パルデアのすがた", Type::FIGHTING, Type::FIRE}));
  EXPECT_EQ(rows[2], (Pokemon{479, 1, "ロト\tム", "say \"ヒート\"", Type::ELECTRIC, Type::FIRE}));
  EXPECT_EQ(rows[3], (Pokemon{1, 0, "multi\nline", "x", Type::GRASS, Type::POISON}));
}

TEST_F(PokemonTableTest, TextFieldsAreNotTrimmed) {
  const auto rows = read_all(gzip("6\t0\t リザードン \t \tfire\tflying\n"));
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].name, " リザードン ");
  // A single space is not an empty field, so the form name is present. Only the numbers tolerate
  // spaces around them.
  EXPECT_EQ(rows[0].form_name, " ");
}

// What the error must contain: the problem and the place. The place defaults to row 2 because the
// test puts one good row in front.
struct BadTable {
  std::string label;
  std::string text;
  std::string message;
  std::string row = "row 2";
};

TEST_F(PokemonTableTest, BadRowsFailAfterTheGoodRowsBeforeThem) {
  // The unclosed quote swallows everything to the end of the file, the good row behind it
  // included. No second row is ever completed, so the message can only say "after row 1".
  const std::vector<BadTable> cases = {
      {"capitalised type", "1\t0\tフシギダネ\t\tGrass\tpoison\n", "first type \"Grass\""},
      {"capitalised second type", "1\t0\tフシギダネ\t\tgrass\tPoison\n", "second type \"Poison\""},
      {"header line", "number\tform\tname\tform_name\ttype1\ttype2\n", "Pokédex number \"number\""},
      {"five fields", "1\t0\tフシギダネ\t\tgrass\n", "5 fields"},
      {"empty line", "\n", "0 fields"},
      {"form index not an integer", "1\t0.5\tフシギダネ\t\tgrass\t\n", "form index \"0.5\""},
      {"unclosed quote", "1\t0\t\"フシギダネ\t\tgrass\t\n", "not closed", "after row 1"},
  };
  const std::string good = "4\t0\tヒトカゲ\t\tfire\t\n";
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.label);
    // The good row in front shows that reading begins normally; the one behind shows that a bad
    // row is not skipped in favour of the next.
    auto sequence = load_pokemons(gzip(good + bad.text + good));
    auto it = sequence.begin();
    // Guards the dereference below, since a sequence without rows would have none to read.
    ASSERT_NE(it, sequence.end());
    EXPECT_EQ(it->pokedex_number, 4);
    try {
      ++it;
      FAIL() << "no error";
    } catch (const PokemonTableError& error) {
      EXPECT_THAT(error.what(), HasSubstr(bad.message));
      EXPECT_THAT(error.what(), HasSubstr(bad.row));
    }
  }
}

TEST_F(PokemonTableTest, UnreadableFilesFailWhenFirstRead) {
  std::string compressed;
  {
    // Compressed only to be cut in half below, which takes off at least the checksum and length
    // that end a gzip file.
    const auto path = gzip(std::string(5000, 'x'));
    std::ifstream in(path, std::ios::binary);
    compressed.assign(std::istreambuf_iterator<char>(in), {});
  }
  // zlib hands a file without a gzip header through unchanged, so the loader has to notice that
  // case itself. The plain text holds a valid row, so it cannot be refused for its content.
  const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
      {"missing", dir_ / "missing.tsv.gz"},
      {"not gzip", plain("plain.tsv.gz", "1\t0\tフシギダネ\t\tgrass\tpoison\n")},
      {"truncated", plain("truncated.tsv.gz", compressed.substr(0, compressed.size() / 2))},
  };
  for (const auto& [label, path] : cases) {
    SCOPED_TRACE(label);
    auto sequence = load_pokemons(path);  // nothing is read yet
    EXPECT_THROW(sequence.begin(), PokemonTableError);
  }
}

// The shipped table: every row loads, and the rows the program names mean what it says.
TEST(ShippedPokemonTable, LoadsWithTheFormsTheProgramRelatesTo) {
  std::map<std::pair<int, int>, Pokemon> rows;
  std::set<std::string> form_names;
  for (const auto& row : load_pokemons()) {
    // emplace reports false when the pair of number and form is already there, so a repeated row
    // fails here instead of vanishing in the map.
    EXPECT_TRUE(rows.emplace(std::pair(row.pokedex_number, row.form_index), row).second)
        << row.pokedex_number << "-" << row.form_index << " twice";
    if (row.form_name) form_names.insert(*row.form_name);
    // A form name is optional in general, but each row of these three species must have one.
    if (row.pokedex_number == 479 || row.pokedex_number == 646 || row.pokedex_number == 720) {
      EXPECT_TRUE(row.form_name) << row.pokedex_number << "-" << row.form_index;
    }
  }
  std::set<int> species;
  for (const auto& [key, row] : rows) species.insert(key.first);
  // 1025 different numbers with 1 as the smallest and 1025 as the largest leave no gap in between.
  EXPECT_EQ(species.size(), 1025U);
  EXPECT_EQ(*species.begin(), 1);
  EXPECT_EQ(*species.rbegin(), 1025);

  for (const char* name : {"アローラのすがた", "ガラルのすがた", "ヒスイのすがた", "パルデアのすがた", "オスのすがた",
                           "メスのすがた", "けしんフォルム", "れいじゅうフォルム"}) {
    // The match is exact, so a changed character in the table fails here.
    EXPECT_TRUE(form_names.contains(name)) << name;
  }
  // A missing row makes rows.at throw, which fails the test at once.
  const auto at = [&](int number, int form) { return rows.at({number, form}); };
  // The form index does not follow the percentage: the 50% form is 0, the complete form 1 and the
  // 10% form 2. The digits and percent signs are full-width characters.
  EXPECT_EQ(at(718, 0).form_name, "５０％フォルム");
  EXPECT_EQ(at(718, 1).form_name, "パーフェクトフォルム");
  EXPECT_EQ(at(718, 2).form_name, "１０％フォルム");
  EXPECT_EQ(at(892, 0).type2, Type::DARK);  // types come from the form
  EXPECT_EQ(at(892, 1).type2, Type::WATER);
  EXPECT_EQ(at(1017, 0).type2, std::nullopt);
  EXPECT_EQ(at(1017, 1).type2, Type::WATER);
  EXPECT_EQ(at(1017, 2).type2, Type::FIRE);
  EXPECT_EQ(at(1017, 3).type2, Type::ROCK);
  EXPECT_EQ(at(479, 1).type2, Type::FIRE);
  EXPECT_EQ(at(128, 2).type1, Type::FIGHTING);
  EXPECT_EQ(at(720, 1).type2, Type::DARK);
  EXPECT_EQ(at(52, 1).form_name, "アローラのすがた");
  EXPECT_EQ(at(52, 1).type1, Type::DARK);
}

}  // namespace
}  // namespace arenavox::repository
