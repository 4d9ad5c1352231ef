#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace arenavox::repository {

// A vocabulary file that cannot be read or has a bad row. Not a configuration problem: it ends
// start-up like any other broken resource.
class VocabularyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One word of a closed list of game texts: a stable ASCII id and the Japanese text as the game
// writes it.
struct VocabularyEntry {
  std::string id;
  std::string text;

  friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;
};

// Reads a vocabulary file: UTF-8 text, tab-separated with CSV quoting, the header "id", "name",
// then one entry a row with exactly those two fields, both non-empty, no id or name twice. Fails
// with VocabularyError naming the file and the row.
std::vector<VocabularyEntry> load_vocabulary(const std::filesystem::path& file);

// The Japanese names of the moves that Scarlet/Violet players can use; by default
// <resource root>/vocabulary/moves.tsv.
std::vector<VocabularyEntry> load_move_names(std::optional<std::filesystem::path> file = std::nullopt);

// The Japanese names of abilities and of held items; by default <resource root>/vocabulary/
// abilities.tsv and items.tsv. Both lack what the public data does not name yet.
std::vector<VocabularyEntry> load_ability_names(std::optional<std::filesystem::path> file = std::nullopt);
std::vector<VocabularyEntry> load_item_names(std::optional<std::filesystem::path> file = std::nullopt);

}  // namespace arenavox::repository
