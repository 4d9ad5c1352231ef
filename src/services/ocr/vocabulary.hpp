#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace arenavox::services::ocr {

// Edits (insertions, deletions, substitutions of one code point) that turn `a` into `b`.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

// A closed list of the texts the game can show in one place (move names, say). A reading that
// is not on the list but lies within a few edits of one entry, and nearer to it than to any
// other, was that entry misread and is replaced by it; a reading far from every entry, or as
// near to two, is left as read. Entries and readings are compared as every reader cleans OCR
// text (NFKC, no spaces).
class Vocabulary {
 public:
  // Empty entries are ignored.
  explicit Vocabulary(const std::vector<std::string>& entries);

  // The entry nearest to `text` when it lies within that entry's tolerance and no other entry
  // is as near (the entry cleaned as above; `text` cleaned when it is an entry itself);
  // otherwise `text` as given.
  std::string snap(std::string_view text) const;
  bool contains(std::string_view text) const;
  std::size_t size() const { return entries_.size(); }

  // The edits that an entry of `length` code points may be away from a reading: none up to two
  // code points (too many short texts lie one edit apart), one up to six, two up to ten, then three.
  static std::size_t tolerance(std::size_t length);

 private:
  struct Entry {
    std::string text;
    std::u32string code_points;
  };
  std::vector<Entry> entries_;
  std::unordered_set<std::string> texts_;
};

}  // namespace arenavox::services::ocr
