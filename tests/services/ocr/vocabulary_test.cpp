#include "services/ocr/vocabulary.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/unicode.hpp"

namespace arenavox::services::ocr {
namespace {

using support::unicode::to_utf32;

TEST(EditDistance, CountsEditsOfCodePointsNotBytes) {
  const struct {
    std::string a, b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},
      {"", "じしん", 3},
      {"じしん", "じしん", 0},
      {"じしん", "じじん", 1},                    // one substitution, though three bytes differ
      {"サイコブプレイド", "サイコブレイド", 1},  // an insertion
      {"ばかぢから", "ばかから", 1},              // a deletion
      {"かみなり", "かみつく", 2},
      {"abc", "cab", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(edit_distance(to_utf32(c.a), to_utf32(c.b)), c.distance);
    EXPECT_EQ(edit_distance(to_utf32(c.b), to_utf32(c.a)), c.distance);
  }
}

TEST(Vocabulary, SnapsAReadingToTheNearestEntryWithinToleranceUnlessTied) {
  const Vocabulary names({"じしん", "じならし", "サイコブレイド", "サイコブレイク", "ハイパーボイス", "１０まんボルト",
                          "ねむる", "ねごと", "いあいぎり", "キス"});
  const struct {
    std::string reading, expected;
  } cases[] = {
      {"じしん", "じしん"},                  // an entry
      {"じしh", "じしん"},                   // one edit from one three-point entry
      {"ハイパーボイヌ", "ハイパーボイス"},  // one edit from a seven-point entry
      {"ハイパボイヌ", "ハイパーボイス"},    // two edits: a seven-point entry allows them
      {"10まんボルト", "10まんボルト"},      // compared as OCR text is cleaned (NFKC)
      {"10 まんボルト", "10まんボルト"},
      {"サイコブプレイド", "サイコブレイド"},  // one edit from Psyblade, two from Psystrike
      {"サイコブレイ", "サイコブレイ"},        // one edit from both: kept
      {"ねごる", "ねごる"},                    // one edit from ねむる and from ねごと: kept
      {"キヌ", "キヌ"},                        // two-point entries allow no edit
      {"でんこうせっか", "でんこうせっか"},    // far from every entry: kept as read
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reading);
    EXPECT_EQ(names.snap(c.reading), c.expected);
  }
}

TEST(Vocabulary, KeepsEachCleanedEntryOnceAndIgnoresEmptyOnes) {
  const Vocabulary names({"１０まんボルト", "10まんボルト", "", " ", "じしん"});
  EXPECT_EQ(names.size(), 2U);
  EXPECT_TRUE(names.contains("10まんボルト"));
  EXPECT_TRUE(names.contains("１０まんボルト"));
  EXPECT_FALSE(names.contains("じし"));
}

}  // namespace
}  // namespace arenavox::services::ocr
