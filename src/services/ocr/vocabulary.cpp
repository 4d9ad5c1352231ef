/*
 * Corrects OCR readings against a fixed list of entries. The constructor stores each entry
 * normalised, as a set for exact lookups and as code points for measuring distances. Snapping
 * tries the set first, then looks for a single nearest entry within a tolerance that grows with
 * the entry's length.
 */
#include "services/ocr/vocabulary.hpp"

#include <algorithm>
#include <numeric>

#include "services/ocr/common.hpp"
#include "support/unicode.hpp"

namespace arenavox::services::ocr {

std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  // One row of the Levenshtein table over the shorter text.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, as the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t Vocabulary::tolerance(std::size_t length) {
  if (length <= 2) return 0;
  if (length <= 6) return 1;
  if (length <= 10) return 2;
  return 3;
}

Vocabulary::Vocabulary(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    std::string text = normalize_ocr_text(entry);
    // Entries equal after normalisation are kept once; a duplicate would tie with its twin and
    // block every snap to it.
    if (text.empty() || !texts_.insert(text).second) continue;
    std::u32string code_points = support::unicode::to_utf32(text);
    entries_.push_back({std::move(text), std::move(code_points)});
  }
}

bool Vocabulary::contains(std::string_view text) const { return texts_.contains(normalize_ocr_text(text)); }

std::string Vocabulary::snap(std::string_view text) const {
  std::string cleaned = normalize_ocr_text(text);
  if (texts_.contains(cleaned)) return cleaned;
  const std::u32string reading = support::unicode::to_utf32(cleaned);
  const Entry* nearest = nullptr;
  std::size_t nearest_distance = 0;
  bool tied = false;
  for (const Entry& entry : entries_) {
    const std::size_t allowed = tolerance(entry.code_points.size());
    const std::size_t length_gap =
        std::max(reading.size(), entry.code_points.size()) - std::min(reading.size(), entry.code_points.size());
    // The distance is at least the length gap, so a wider gap cannot win. An equal gap is still
    // measured, since it may reveal a tie.
    if (length_gap > allowed || (nearest != nullptr && length_gap > nearest_distance)) continue;
    const std::size_t distance = edit_distance(reading, entry.code_points);
    if (distance > allowed) continue;
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &entry;
      nearest_distance = distance;
      tied = false;
    } else if (distance == nearest_distance) {
      tied = true;
    }
  }
  // With no entry near enough, or two equally near, the text goes back as given, not normalised.
  return nearest != nullptr && !tied ? nearest->text : std::string(text);
}

}  // namespace arenavox::services::ocr
