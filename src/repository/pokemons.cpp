/*
 * Streams a gzip-compressed, tab-separated table one row at a time. The iterator of a
 * PokemonSequence asks its PokemonRows for the next row; that takes a finished record from
 * TsvParser, or decompresses and feeds another chunk when there is none. parse_row converts the
 * record, and a failure comes out as PokemonTableError with the path. Iterators of one sequence
 * share its PokemonRows, so advancing one uses up rows for the others.
 */
#include "repository/pokemons.hpp"

#include <array>
#include <charconv>
#include <fmt/format.h>
#include <utility>

#include <zlib.h>

#include "repository/resources.hpp"

namespace arenavox::repository {

// --- TsvParser -------------------------------------------------------------------------------

void TsvParser::feed(std::string_view text) {
  for (const char c : text) {
    // A carriage return is held back until the next character shows whether it belongs to a line
    // break; that character may only come with the next chunk.
    if (pending_cr_) {
      pending_cr_ = false;
      if (c == '\n') {
        end_record();
        continue;
      }
      field_.push_back('\r');  // a lone carriage return is text
      state_ = State::UNQUOTED;
    }
    take(c);
  }
}

// The first switch handles what quotes change; whatever breaks out of it is treated as plain text
// by the second. The field "a""b" passes through QUOTE_IN_QUOTED at its second quote, goes back to
// QUOTED at the third, and yields a"b.
void TsvParser::take(char c) {
  switch (state_) {
    case State::QUOTED:
      if (c == '"') {
        state_ = State::QUOTE_IN_QUOTED;
      } else {
        field_.push_back(c);
      }
      return;
    case State::QUOTE_IN_QUOTED:
      if (c == '"') {  // "" inside quotes stands for one
        field_.push_back('"');
        state_ = State::QUOTED;
        return;
      }
      break;  // the quote closed the field; c is read as unquoted text
    case State::FIELD_START:
      // A quote opens quoting only at the start of a field; further in it is kept as text.
      if (c == '"') {
        state_ = State::QUOTED;
        // Makes a line that holds only "" a record with one empty field rather than an empty line.
        line_has_content_ = true;
        return;
      }
      break;
    case State::UNQUOTED:
      break;
  }
  switch (c) {
    case '\t':
      end_field();
      break;
    case '\n':
      end_record();
      break;
    case '\r':
      pending_cr_ = true;
      break;
    default:
      field_.push_back(c);
      state_ = State::UNQUOTED;
      line_has_content_ = true;
  }
}

void TsvParser::finish() {
  if (state_ == State::QUOTED) throw std::runtime_error("a quoted field is not closed at the end of the file");
  if (pending_cr_) {
    pending_cr_ = false;
    end_record();
  }
  // Without this condition a file that ends in a line break would give an extra empty record.
  if (line_has_content_) end_record();
}

std::optional<std::vector<std::string>> TsvParser::next() {
  // Records are moved out by index, and the vector is cleared once the last is gone. An absent
  // result means none for now: another feed() may add more.
  if (next_ready_ == ready_.size()) {
    ready_.clear();
    next_ready_ = 0;
    return std::nullopt;
  }
  return std::move(ready_[next_ready_++]);
}

void TsvParser::end_field() {
  record_.push_back(std::move(field_));
  field_.clear();
  state_ = State::FIELD_START;
  // A tab means that one more field follows, even an empty one: a, tab, line break gives two
  // fields.
  line_has_content_ = true;
}

void TsvParser::end_record() {
  // An empty line adds no field, and parse_row later refuses such a record for having fewer than
  // six.
  if (line_has_content_) record_.push_back(std::move(field_));
  ready_.push_back(std::move(record_));
  record_.clear();
  field_.clear();
  state_ = State::FIELD_START;
  line_has_content_ = false;
}

// --- PokemonRows -----------------------------------------------------------------------------

namespace {

constexpr std::size_t FIELD_COUNT = 6;

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

int parse_integer(std::string_view field, std::string_view what) {
  auto text = trim_blanks(field);
  // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end refuses trailing text such as 12x; a number beyond the range of int sets error.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    throw std::runtime_error(fmt::format("{} \"{}\" is not an integer", what, field));
  }
  return value;
}

domains::Type parse_type(std::string_view field, std::string_view what) {
  if (const auto type = domains::type_of(field)) return *type;
  throw std::runtime_error(fmt::format("{} \"{}\" is not a type", what, field));
}

Pokemon parse_row(const std::vector<std::string>& fields) {
  // Fields after the sixth are ignored.
  if (fields.size() < FIELD_COUNT) {
    throw std::runtime_error(fmt::format("{} fields where 6 are needed", fields.size()));
  }
  return Pokemon{
      .pokedex_number = parse_integer(fields[0], "Pokédex number"),
      .form_index = parse_integer(fields[1], "form index"),
      .name = fields[2],
      .form_name = fields[3].empty() ? std::nullopt : std::optional(fields[3]),
      .type1 = parse_type(fields[4], "first type"),
      .type2 = fields[5].empty() ? std::nullopt : std::optional(parse_type(fields[5], "second type")),
  };
}

struct GzFileCloser {
  void operator()(gzFile file) const { gzclose(file); }
};

}  // namespace

// The open table: the gzip stream and the records parsed so far.
class PokemonRows {
 public:
  explicit PokemonRows(std::filesystem::path path) : path_(std::move(path)) {}

  // The next row, or absent at the end of the table (the file is then closed).
  std::optional<Pokemon> next() {
    if (finished_) return std::nullopt;
    if (!file_) open();
    while (true) {
      if (auto fields = parser_.next()) {
        // Counts records from 1, the first line included. That line must be data already: column
        // names would fail in parse_row.
        ++row_;
        try {
          return parse_row(*fields);
        } catch (const std::exception& error) {
          fail(fmt::format("row {}: {}", row_, error.what()));
        }
      }
      // A true result does not promise a record, since a chunk may end in the middle of a row; the
      // loop asks the parser again.
      if (!fill()) {
        finished_ = true;
        file_.reset();
        return std::nullopt;
      }
    }
  }

 private:
  void open() {
    file_.reset(gzopen(path_.string().c_str(), "rb"));
    if (!file_) fail("cannot open the file");
    // zlib takes a buffer size only before the first read.
    if (gzbuffer(file_.get(), 64 * 1024) != 0) fail("cannot set up decompression");
  }

  // Feeds the parser with the next chunk; false once the file is exhausted.
  bool fill() {
    if (at_end_) return false;
    std::array<char, 16 * 1024> buffer{};
    const int read = gzread(file_.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
    int code = Z_OK;
    const char* message = gzerror(file_.get(), &code);
    // A truncated stream ends without an error from gzread but leaves Z_BUF_ERROR behind.
    if (read < 0 || (code != Z_OK && code != Z_STREAM_END)) {
      fail(fmt::format("cannot decompress: {}", message && *message ? message : "unknown error"));
    }
    // gzread passes uncompressed input through unchanged, so without this check a plain text file
    // would be accepted.
    if (read > 0 && gzdirect(file_.get())) fail("the file is not gzip-compressed");
    if (read == 0) {
      at_end_ = true;
      try {
        parser_.finish();
      } catch (const std::exception& error) {
        fail(fmt::format("after row {}: {}", row_, error.what()));
      }
      // True although nothing was read: finish() may have completed a last record, which next()
      // must still fetch. The call after that returns false.
      return true;
    }
    parser_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(read)));
    return true;
  }

  [[noreturn]] void fail(const std::string& what) {
    // After a failure next() reports the end instead of reading on. Closing the file here does no
    // harm to the message, as what is already a string of its own.
    finished_ = true;
    file_.reset();
    throw PokemonTableError(fmt::format("Pokémon table {}: {}", path_.string(), what));
  }

  std::filesystem::path path_;
  std::unique_ptr<gzFile_s, GzFileCloser> file_;
  TsvParser parser_;
  std::size_t row_ = 0;
  bool at_end_ = false;
  bool finished_ = false;
};

// --- PokemonSequence -------------------------------------------------------------------------

PokemonSequence::iterator::iterator(PokemonRows* rows) : rows_(rows), current_(rows->next()) {}

PokemonSequence::iterator& PokemonSequence::iterator::operator++() {
  current_ = rows_->next();
  return *this;
}

PokemonSequence::PokemonSequence(std::filesystem::path path) : rows_(std::make_unique<PokemonRows>(std::move(path))) {}
// The special members are defined here because destroying the unique_ptr needs the complete
// PokemonRows, which the header only declares.
PokemonSequence::PokemonSequence(PokemonSequence&&) noexcept = default;
PokemonSequence& PokemonSequence::operator=(PokemonSequence&&) noexcept = default;
PokemonSequence::~PokemonSequence() = default;

// Reads the first row at once, so it opens the file and may throw. A second call would go on with
// the next unread row.
PokemonSequence::iterator PokemonSequence::begin() { return iterator(rows_.get()); }

PokemonSequence load_pokemons(std::optional<std::filesystem::path> path) {
  return PokemonSequence(path ? std::move(*path) : resources::get_resources_path() / "pokemons.tsv.gz");
}

}  // namespace arenavox::repository
