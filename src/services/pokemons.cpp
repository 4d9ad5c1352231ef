/*
 * Turns table rows into Pokémon with a speakable name and one or more type sets, keyed by an id
 * made from species and form number, and looks up the ids that the image search finds at team
 * preview. For a row, the fixed tables are asked first, and the row's own name, form and types
 * decide where they have no entry. Recognition runs the image search, then the lookup, and keeps a
 * place without a known Pokémon as an empty entry. The recogniser holds only references, so the
 * image recogniser and the mapper must outlive it.
 */
#include "services/pokemons.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace arenavox::services {

namespace {

using domains::Type;
using domains::TypeSet;

// Fixed spoken names where the species name and form name would not say it well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> NAME_MAPPING = {{
    {"0128-02", "パルデアケンタロスほのお"},
    {"0128-03", "パルデアケンタロスみず"},
    {"0233-00", "ポリゴンツー"},
    {"0413-00", "ミノマダムくさき"},
    {"0413-01", "ミノマダムすなち"},
    {"0413-02", "ミノマダムゴミ"},
    {"0483-01", "オリジンディアルガ"},
    {"0484-01", "オリジンパルキア"},
    {"0487-00", "ギラティナアナザーフォルム"},
    {"0487-01", "ギラティナオリジンフォルム"},
    {"0492-00", "シェイミ"},
    {"0492-01", "シェイミスカイフォルム"},
    {"0550-00", "バスラオあかすじ"},
    {"0550-01", "バスラオあおすじ"},
    {"0550-02", "バスラオしろすじ"},
    {"0555-01", "ヒヒダルマダルマモード"},
    {"0555-03", "ガラルヒヒダルマダルマモード"},
    {"0718-00", "50パーセントジガルデ"},
    {"0718-01", "パーフェクトジガルデ"},
    {"0718-02", "10パーセントジガルデ"},
    {"0745-00", "ルガルガンまひる"},
    {"0745-01", "ルガルガンまよなか"},
    {"0745-02", "ルガルガンたそがれ"},
    {"0800-01", "日食ネクロズマ"},
    {"0800-02", "月食ネクロズマ"},
    {"0898-01", "白バドレックス"},
    {"0898-02", "黒バドレックス"},
    {"0901-01", "アカツキガチグマ"},
    {"0931-00", "イキリンコグリーン"},
    {"0931-01", "イキリンコブルー"},
    {"0931-02", "イキリンコイエロー"},
    {"0931-03", "イキリンコホワイト"},
    {"1017-00", "くさオーガポン"},
    {"1017-01", "みずオーガポン"},
    {"1017-02", "ほのおオーガポン"},
    {"1017-03", "いわオーガポン"},
}};

// Ids whose one icon stands for forms of different types: every type set, in this order.
struct TypeOverride {
  std::string_view id;
  std::array<TypeSet, 2> typesets;
};
// The second type may be empty, and that still makes a separate set: 0888-00 is first Fairy and
// Steel, then Fairy alone.
constexpr std::array<TypeOverride, 4> TYPE_MAPPING = {{
    {"0892-00", {{{Type::FIGHTING, Type::WATER}, {Type::FIGHTING, Type::DARK}}}},
    {"0892-01", {{{Type::FIGHTING, Type::WATER}, {Type::FIGHTING, Type::DARK}}}},
    {"0888-00", {{{Type::FAIRY, Type::STEEL}, {Type::FAIRY, std::nullopt}}}},
    {"0889-00", {{{Type::FIGHTING, Type::STEEL}, {Type::FIGHTING, std::nullopt}}}},
}};

// Form names that put a word before the species name, and those that put one after it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> FORM_PREFIXES = {{
    {"アローラのすがた", "アローラ"},
    {"ガラルのすがた", "ガラル"},
    {"ヒスイのすがた", "ヒスイ"},
    {"パルデアのすがた", "パルデア"},
    {"けしんフォルム", "けしん"},
    {"れいじゅうフォルム", "れいじゅう"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> FORM_SUFFIXES = {{
    {"オスのすがた", "オス"},
    {"メスのすがた", "メス"},
}};

// Species spoken as name and form together, and those spoken by their form name alone.
constexpr std::array<int, 5> NAME_AND_FORM = {386, 647, 710, 711, 741};
constexpr std::array<int, 3> FORM_ALONE = {646, 720, 479};
constexpr std::string_view SHAPE_SUFFIX = "のすがた";

// Compares whole keys in table order and points into the table itself, so the table must outlive
// the result; null when no key matches.
template <typename Table>
const auto* find(const Table& table, std::string_view key) {
  for (const auto& entry : table) {
    if (entry.first == key) return &entry;
  }
  // The cast gives this return the same pointer type as the one in the loop; a bare nullptr would
  // not let the return type be deduced.
  return static_cast<decltype(&table[0])>(nullptr);
}

bool contains(const auto& numbers, int number) {
  for (const int n : numbers) {
    if (n == number) return true;
  }
  return false;
}

}  // namespace

// Both numbers are padded with zeros, so species 25 in form 0 gives 0025-00. The keys of the fixed
// tables have this shape and are compared as text, so a change here must be made there too.
std::string PokemonMapper::image_id(const repository::Pokemon& row) {
  return fmt::format("{:04d}-{:02d}", row.pokedex_number, row.form_index);
}

// The first rule that applies wins: the fixed name of the id, then the form name as prefix or
// suffix, then the two species lists, and last the plain species name.
std::string PokemonMapper::fix_name(const repository::Pokemon& row) {
  if (const auto* fixed = find(NAME_MAPPING, image_id(row))) return std::string(fixed->second);
  const std::string_view form = row.form_name ? std::string_view(*row.form_name) : std::string_view();
  if (row.form_name) {
    // Only a complete form name matches: アローラのすがた on ライチュウ gives アローラライチュウ, while a longer or
    // shorter form name goes on to the species rules.
    if (const auto* prefix = find(FORM_PREFIXES, form)) return std::string(prefix->second) + row.name;
    if (const auto* suffix = find(FORM_SUFFIXES, form)) return row.name + std::string(suffix->second);
  }
  // A missing form name is an empty view here, so these species then get their plain name instead
  // of an error.
  if (contains(NAME_AND_FORM, row.pokedex_number)) return row.name + std::string(form);
  if (contains(FORM_ALONE, row.pokedex_number)) {
    if (!row.form_name) {
      throw std::runtime_error(fmt::format("Pokémon table row {} has no form name", image_id(row)));
    }
    // The sizes count bytes, not characters, but the cut cannot split a character because the
    // whole suffix has just matched.
    if (form.ends_with(SHAPE_SUFFIX)) return std::string(form.substr(0, form.size() - SHAPE_SUFFIX.size()));
    return std::string(form);
  }
  return row.name;
}

void PokemonMapper::add(const repository::Pokemon& row) {
  auto id = image_id(row);
  std::vector<TypeSet> typesets;
  // This table is searched by its own loop because `find` reads a member called `first`, which
  // TypeOverride does not have.
  if (const auto* override = [&]() -> const TypeOverride* {
        for (const auto& entry : TYPE_MAPPING) {
          if (entry.id == id) return &entry;
        }
        return nullptr;
      }()) {
    typesets.assign(override->typesets.begin(), override->typesets.end());
  } else {
    typesets.push_back(TypeSet{row.type1, row.type2});
  }
  // The id is copied here because the next statement still moves it into the map as the key. If
  // fix_name throws, the map has not been touched for this row.
  domains::Pokemon pokemon{.id = id, .name = fix_name(row), .typesets = std::move(typesets)};
  pokemons_.insert_or_assign(std::move(id), std::move(pokemon));  // a later row replaces an earlier one
}

// The map's transparent comparator lets a string_view be looked up without building a string. The
// caller gets a copy, independent of the map.
std::optional<domains::Pokemon> PokemonMapper::get(std::string_view id) const {
  const auto found = pokemons_.find(id);
  if (found == pokemons_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::optional<domains::Pokemon>> PokemonRecognizer::recognize_opponent_team(
    const support::Frame& frame, const images::MapFunc& map_func) const {
  std::vector<std::optional<domains::Pokemon>> team;
  for (const auto& id : image_recognizer_.recognize_opponent_team(frame, map_func)) {
    // An entry is added in either case, so the indices of the result stay in step with the icon
    // places.
    team.push_back(id ? mapper_.get(*id) : std::nullopt);
  }
  return team;
}

std::vector<RecognizedPlace> PokemonRecognizer::recognize_places(const support::Frame& frame) const {
  return to_places(image_recognizer_.match_opponent_team(frame));
}

// The frame is taken by value so that the coroutine owns it while suspended. The mapper is used
// after the wait, so this object must live until the coroutine ends.
asio::awaitable<std::vector<RecognizedPlace>> PokemonRecognizer::recognize_places_async(support::Frame frame) const {
  std::vector<images::PlaceMatch> matches = co_await image_recognizer_.match_opponent_team_async(std::move(frame));
  co_return to_places(std::move(matches));
}

std::vector<RecognizedPlace> PokemonRecognizer::to_places(std::vector<images::PlaceMatch> matches) const {
  std::vector<RecognizedPlace> places;
  for (images::PlaceMatch& match : matches) {
    // The id has to be read before the next statement moves `match` away.
    std::optional<domains::Pokemon> pokemon = match.match.id ? mapper_.get(*match.match.id) : std::nullopt;
    places.push_back({std::move(match), std::move(pokemon)});
  }
  return places;
}

}  // namespace arenavox::services
