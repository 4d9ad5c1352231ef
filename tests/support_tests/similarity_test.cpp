#include "support/similarity.hpp"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace arenavox::support {
namespace {

struct Case {
  std::u32string a;
  std::u32string b;
  std::size_t matching;
};

TEST(SimilarityTest, MatchingCharactersFollowTheLongestBlocksAndTheirTieRule) {
  const Case cases[] = {
      {U"", U"", 0},
      {U"あいう", U"", 0},
      {U"ガブリアス", U"ガブリアス", 5},
      {U"abcd", U"bcde", 3},
      // Equally long blocks: the earliest in the left text wins ("あ" at 0, not at 2), which
      // leaves the second "あ" to match on the right.
      {U"あいあ", U"ああ", 2},
      // ... then the earliest in the right text ("b" at 0, not at 2), leaving "b" to its right.
      {U"bb", U"bab", 2},
      // Blocks are found on both sides of the longest one, never across it.
      {U"xyzABCxyz", U"zyxABCzyx", 5},
      {U"こうかはばつぐんだ", U"こうかはいまひとつ", 5},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(matching_characters(cases[i].a, cases[i].b), cases[i].matching) << "case " << i;
  }
}

TEST(SimilarityTest, RatioIsTwiceTheMatchesOverBothLengthsCountedInCodePoints) {
  EXPECT_DOUBLE_EQ(similarity_ratio(U"", U""), 1.0);
  EXPECT_DOUBLE_EQ(similarity_ratio(U"あ", U""), 0.0);
  EXPECT_DOUBLE_EQ(similarity_ratio(U"ab", U"ac"), 0.5);
  // Three-byte characters count once each: 2·4 / (5 + 5).
  EXPECT_DOUBLE_EQ(similarity_ratio(U"ｶﾌﾘｱｽ", U"ｶﾌﾘｵｽ"), 0.8);
}

}  // namespace
}  // namespace arenavox::support
