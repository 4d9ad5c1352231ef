#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domains/pokemons.hpp"

namespace arenavox::repository {

// One row of the Pokémon table: one form of one species.
struct Pokemon {
  int pokedex_number = 0;
  int form_index = 0;
  std::string name;
  std::optional<std::string> form_name;
  domains::Type type1 = domains::Type::UNKNOWN;
  std::optional<domains::Type> type2;

  friend bool operator==(const Pokemon&, const Pokemon&) = default;
};

// A table that cannot be read or has a bad row. Not a configuration problem: it ends start-up.
class PokemonTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits tab-separated text with CSV quoting into records: a field may be enclosed in double
// quotes (then it may hold tabs, line breaks and doubled quotes standing for one). Fed in
// chunks; records are handed out as soon as their line ends.
class TsvParser {
 public:
  // Appends text; the records it completes become available through next().
  void feed(std::string_view text);
  // Ends the input: a last record without a line break becomes available. Fails
  // (std::runtime_error) on a quoted field that is never closed.
  void finish();
  // The next complete record, if any. An empty line is a record without fields.
  std::optional<std::vector<std::string>> next();

 private:
  enum class State { FIELD_START, UNQUOTED, QUOTED, QUOTE_IN_QUOTED };

  void take(char c);
  void end_field();
  void end_record();

  std::vector<std::vector<std::string>> ready_;
  std::size_t next_ready_ = 0;
  std::vector<std::string> record_;
  std::string field_;
  State state_ = State::FIELD_START;
  bool line_has_content_ = false;
  bool pending_cr_ = false;
};

class PokemonRows;

// The rows of the table, read lazily in file order. The file is opened when the sequence is
// first read and closed when it is exhausted. Reading fails with PokemonTableError.
class PokemonSequence {
 public:
  class iterator {
   public:
    using value_type = Pokemon;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    const Pokemon& operator*() const { return *current_; }
    const Pokemon* operator->() const { return &*current_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    friend class PokemonSequence;
    explicit iterator(PokemonRows* rows);

    PokemonRows* rows_ = nullptr;
    std::optional<Pokemon> current_;
  };

  explicit PokemonSequence(std::filesystem::path path);
  PokemonSequence(PokemonSequence&&) noexcept;
  PokemonSequence& operator=(PokemonSequence&&) noexcept;
  ~PokemonSequence();

  // Single pass: begin() may be called once.
  iterator begin();
  std::default_sentinel_t end() const { return {}; }

 private:
  std::unique_ptr<PokemonRows> rows_;
};

// The default table is <resource root>/pokemons.tsv.gz.
PokemonSequence load_pokemons(std::optional<std::filesystem::path> path = std::nullopt);

}  // namespace arenavox::repository
