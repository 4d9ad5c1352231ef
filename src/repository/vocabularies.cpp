/*
 * Turns a tab-separated word list into checked entries, or throws on the first problem found. The
 * three named loaders differ only in their default file name and pass through one helper to
 * load_vocabulary, which reads the whole file into memory, checks its encoding, then parses it and
 * tests the rows. Duplicates are looked for in a second pass, so a malformed row anywhere is
 * reported before a repeated id or name. No state is kept between calls.
 */
#include "repository/vocabularies.hpp"

#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "repository/pokemons.hpp"
#include "repository/resources.hpp"
#include "support/unicode.hpp"

namespace arenavox::repository {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
  throw VocabularyError(fmt::format("vocabulary {}: {}", file.string(), what));
}

// `file`, or the shipped vocabulary of that name.
std::vector<VocabularyEntry> load_shipped_or(std::optional<std::filesystem::path> file, std::string_view shipped) {
  // The resource root is looked up only when no path was given; a given path is used unchanged, so
  // a relative one depends on the working directory.
  return load_vocabulary(file ? std::move(*file) : resources::get_resources_path() / "vocabulary" / shipped);
}

}  // namespace

std::vector<VocabularyEntry> load_vocabulary(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) fail(file, "cannot open the file");
  const std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) fail(file, "cannot read the file");
  if (!support::unicode::is_valid_utf8(content)) fail(file, "the file is not UTF-8 text");

  TsvParser parser;
  parser.feed(content);
  try {
    parser.finish();
  } catch (const std::exception& error) {
    fail(file, error.what());
  }
  const std::optional<std::vector<std::string>> header = parser.next();
  // The comparison is exact: swapped, additional or differently cased column names are refused, as
  // is input without any record.
  if (!header || *header != std::vector<std::string>{"id", "name"}) {
    fail(file, "the first row must be the header \"id\", \"name\"");
  }
  std::vector<VocabularyEntry> entries;
  std::set<std::string_view> ids;
  std::set<std::string_view> texts;
  // Counting starts at 2 because the header was row 1.
  for (std::size_t row = 2; std::optional<std::vector<std::string>> record = parser.next(); ++row) {
    if (record->size() != 2) fail(file, fmt::format("row {} has {} fields, not 2", row, record->size()));
    if ((*record)[0].empty() || (*record)[1].empty()) fail(file, fmt::format("row {} has an empty field", row));
    entries.push_back({std::move((*record)[0]), std::move((*record)[1])});
  }
  // The sets hold views into the entries' own strings, so they are filled only once the vector has
  // stopped growing; a reallocation would leave earlier views dangling. Index 0 is row 2, hence i
  // + 2: a repeat at index 3 is reported as row 5.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!ids.insert(entries[i].id).second)
      fail(file, fmt::format("row {}: the id {} comes twice", i + 2, entries[i].id));
    if (!texts.insert(entries[i].text).second) {
      fail(file, fmt::format("row {}: the name {} comes twice", i + 2, entries[i].text));
    }
  }
  // Reached with no entries when the file holds just its header, which passes every check above.
  if (entries.empty()) fail(file, "the file has no entries");
  return entries;
}

std::vector<VocabularyEntry> load_move_names(std::optional<std::filesystem::path> file) {
  return load_shipped_or(std::move(file), "moves.tsv");
}

std::vector<VocabularyEntry> load_ability_names(std::optional<std::filesystem::path> file) {
  return load_shipped_or(std::move(file), "abilities.tsv");
}

std::vector<VocabularyEntry> load_item_names(std::optional<std::filesystem::path> file) {
  return load_shipped_or(std::move(file), "items.tsv");
}

}  // namespace arenavox::repository
