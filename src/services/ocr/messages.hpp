#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/ocr/engines.hpp"
#include "services/ocr/vocabulary.hpp"

namespace arenavox::services::ocr {

// What a slot of a message pattern holds.
enum class MessageSlot { POKEMON, MOVE, ABILITY, ITEM, STAT, TYPE };
inline constexpr std::size_t MESSAGE_SLOT_COUNT = 6;

// One line of a battle message as the game prints it: its phrases, a full-width space apart, with
// the slots written {P} (a Pokémon), {M} (a move), {A} (an ability), {I} (a held item), {S} (a
// stat) and {T} (a type), at most one slot to a phrase.
using MessagePattern = std::vector<std::string>;

// The lines of the game's battle messages, written from what the game is known to print: moves
// used, effectiveness, critical hits, stat changes, status conditions, weather and terrain,
// fainting, switching, terastallisation, items and abilities that show, forfeit and the end.
const std::vector<MessagePattern>& battle_message_patterns();

// The marks of the game's battle messages, also where no pattern has them yet.
inline constexpr std::string_view GAME_PUNCTUATION = "！？…、。・";

// The stats and types the game names in its messages.
const std::vector<std::string>& stat_names();
const std::vector<std::string>& type_names();

// The closed vocabulary of message lines: a read line that is not one of the patterns filled
// with known names, but lies within a few edits of exactly one such line, was that line misread
// and becomes it; a line as near to two different lines, or far from all, stays as read. A line
// that is already a pattern filled with known names is never changed.
class MessageVocabulary {
 public:
  // The names each slot may hold; `names[static_cast<size_t>(slot)]`.
  using Names = std::array<std::vector<std::string>, MESSAGE_SLOT_COUNT>;

  MessageVocabulary(const std::vector<MessagePattern>& patterns, const Names& names);

  // The line's phrases (as the log reader gives them, repaired) snapped as a whole: the
  // pattern's phrases filled with the snapped names, or the phrases as given.
  std::vector<std::string> snap(const std::vector<std::string>& phrases) const;
  // The same for a line of text without its phrase breaks; the snapped line without them.
  std::string snap_text(std::string_view line) const;

  // The edits a line of `length` code points may be away from the line it snaps to.
  static std::size_t tolerance(std::size_t length);

  // Every character a message line can hold: the patterns' own, the names' and the marks the
  // game puts in its messages (GAME_PUNCTUATION).
  const CharacterSet& characters() const { return characters_; }

 private:
  struct Token {
    char32_t character = 0;  // a literal code point, when the token is not a slot
    int slot = -1;           // the slot's kind, or -1
    int phrase = 0;          // the pattern's phrase it belongs to
  };
  struct Pattern {
    std::vector<Token> tokens;
    std::size_t phrases = 0;
    // The code points the pattern has when filled with the shortest and the longest names.
    std::size_t shortest = 0, longest = 0;
  };
  struct Match {
    std::size_t distance = 0;
    std::vector<std::string> phrases;
  };
  // The names that texts of one line snapped to ("" for none), by slot kind: many patterns give a
  // slot the same text, and snapping it is the costly part of a match.
  using Snapped = std::array<std::unordered_map<std::string, std::string>, MESSAGE_SLOT_COUNT>;

  // The best filling of `pattern` for `line`, when its literal text alone lies within `budget`;
  // with `exact_names`, only names exactly as read fill the slots.
  bool match(const Pattern& pattern, const std::u32string& line, std::size_t budget, Match& best, bool& tied,
             bool exact_names, Snapped& snapped) const;

  std::vector<Pattern> patterns_;
  std::vector<Vocabulary> names_;
  CharacterSet characters_;
};

// The battle message patterns with the shipped names: every Pokémon of the table, the moves,
// abilities and items of the vocabulary files, the stats and the types. Fails with
// repository::VocabularyError (or the table's error) when a resource is missing or broken.
std::shared_ptr<const MessageVocabulary> load_message_vocabulary();

}  // namespace arenavox::services::ocr
