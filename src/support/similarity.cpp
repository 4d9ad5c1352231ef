#include "support/similarity.hpp"

#include <algorithm>
#include <vector>

namespace arenavox::support {

namespace {

struct Block {
  std::size_t a = 0;  // start in a
  std::size_t b = 0;  // start in b
  std::size_t length = 0;
};

struct Piece {
  std::size_t a_begin, a_end, b_begin, b_end;
};

// The longest common substring of the piece, the earliest in a and then the earliest in b
// among equally long ones. `run` is scratch of b's size plus one.
Block longest_match(std::u32string_view a, std::u32string_view b, const Piece& piece, std::vector<std::size_t>& run) {
  Block best{piece.a_begin, piece.b_begin, 0};
  // run[j + 1]: the length of the common run that ends at a[i] and b[j]. Walked right to left,
  // one row serves for the previous i as well.
  std::fill(run.begin() + static_cast<std::ptrdiff_t>(piece.b_begin),
            run.begin() + static_cast<std::ptrdiff_t>(piece.b_end) + 1, 0);
  for (std::size_t i = piece.a_begin; i < piece.a_end; ++i) {
    for (std::size_t j = piece.b_end; j-- > piece.b_begin;) run[j + 1] = a[i] == b[j] ? run[j] + 1 : 0;
    // Runs found at a later i start later in a, so only a longer one replaces the best; among
    // the runs of one length that end at this i, the earliest in b wins.
    for (std::size_t j = piece.b_begin; j < piece.b_end; ++j) {
      if (run[j + 1] > best.length) best = {i + 1 - run[j + 1], j + 1 - run[j + 1], run[j + 1]};
    }
  }
  return best;
}

}  // namespace

std::size_t matching_characters(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> run(b.size() + 1, 0);
  std::size_t matched = 0;
  std::vector<Piece> pending{{0, a.size(), 0, b.size()}};
  while (!pending.empty()) {
    const Piece piece = pending.back();
    pending.pop_back();
    if (piece.a_begin >= piece.a_end || piece.b_begin >= piece.b_end) continue;
    const Block block = longest_match(a, b, piece, run);
    if (block.length == 0) continue;
    matched += block.length;
    pending.push_back({piece.a_begin, block.a, piece.b_begin, block.b});
    pending.push_back({block.a + block.length, piece.a_end, block.b + block.length, piece.b_end});
  }
  return matched;
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  const std::size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  return 2.0 * static_cast<double>(matching_characters(a, b)) / static_cast<double>(total);
}

}  // namespace arenavox::support
