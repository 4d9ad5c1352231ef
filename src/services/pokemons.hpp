#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domains/pokemons.hpp"
#include "repository/pokemons.hpp"
#include "services/images/pokemons.hpp"
#include "support/frame.hpp"

namespace arenavox::services {

namespace asio = boost::asio;

// The Pokémon of every image id, with the names adjusted for speech, built once from the
// table rows.
class PokemonMapper {
 public:
  // Reads `pokemons` to its end. Fails (std::runtime_error) on a row of species 479, 646 or
  // 720 without a form name, and with the table's own errors.
  template <typename Rows>
  explicit PokemonMapper(Rows&& pokemons) {
    for (const repository::Pokemon& row : pokemons) add(row);
  }

  // The Pokémon of that image id, absent when the table has no such row.
  std::optional<domains::Pokemon> get(std::string_view id) const;

  // "NNNN-FF" of a row.
  static std::string image_id(const repository::Pokemon& row);
  // The name to speak for a row.
  static std::string fix_name(const repository::Pokemon& row);

  std::size_t size() const { return pokemons_.size(); }

 private:
  void add(const repository::Pokemon& row);

  std::map<std::string, domains::Pokemon, std::less<>> pokemons_;
};

// One icon place of a recognised team: what the image search found, and the Pokémon of its id
// (absent when there is no id or the table lacks it).
struct RecognizedPlace {
  images::PlaceMatch match;
  std::optional<domains::Pokemon> pokemon;
};

// Recognises the opponent's team at team preview as Pokémon.
class PokemonRecognizer {
 public:
  PokemonRecognizer(const images::PokemonImageRecognizer& image_recognizer, const PokemonMapper& mapper)
      : image_recognizer_(image_recognizer), mapper_(mapper) {}

  // One entry per non-empty icon place, in place order; absent where the icon is not
  // recognised or its id is not in the table.
  std::vector<std::optional<domains::Pokemon>> recognize_opponent_team(
      const support::Frame& frame, const images::MapFunc& map_func = images::map_in_turn) const;

  // The same team with what decided each entry: one per non-empty icon place, in place order.
  std::vector<RecognizedPlace> recognize_places(const support::Frame& frame) const;
  // recognize_places on the CPU pool, for a coroutine: it resumes on its own executor.
  asio::awaitable<std::vector<RecognizedPlace>> recognize_places_async(support::Frame frame) const;

 private:
  std::vector<RecognizedPlace> to_places(std::vector<images::PlaceMatch> matches) const;

  const images::PokemonImageRecognizer& image_recognizer_;
  const PokemonMapper& mapper_;
};

}  // namespace arenavox::services
