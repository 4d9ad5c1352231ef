// Measures how well recognize_text reads the game's text. Builds a corpus of simulated regions
// from real game vocabulary (HP and PP numbers of every digit shape, move names on both move
// screens, highlighted or not, and battle-log and message-box lines), prepares each region the
// way its reader does, recognises it and compares the repaired reading with what was drawn.
//
//   arenavox-sv-ocr-accuracy [--threads N] [--kind hp|pp|move|log] [--fonts SET] [--save DIR]
//                            [--charsets readers|none|all] [--quiet]
//   arenavox-sv-ocr-accuracy --typed [--threads N] [--charsets readers|none|all] [--quiet]
//
// Prints one line per miss (unless --quiet) and an accuracy table by kind, as read after the
// repairs and after the closed vocabulary (move names, message lines), with the vocabulary step's
// time. --fonts draws a smaller corpus once with each font of SET (all, training, held-out, or
// names joined by commas, see sim::game_fonts) and prints the table by font and kind, the held-out
// fonts marked. --typed instead has messages type in on whole frames at the game's pace, with
// bright scenery between them, reads every frame as the program does (the message vocabulary
// included) and counts what the log stabiliser lets through, next to what a stabiliser that
// speaks a log on its first stable frame would have. --charsets says which kinds OCR reads
// with their character set (move names, message lines): as the readers do, none, or all.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "repository/images.hpp"
#include "repository/vocabularies.hpp"
#include "services/images/scenes.hpp"
#include "services/logs.hpp"
#include "services/ocr/common.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/logs.hpp"
#include "services/ocr/messages.hpp"
#include "services/ocr/moves.hpp"
#include "services/ocr/vocabulary.hpp"
#include "sim/fonts.hpp"
#include "sim/messages.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/region.hpp"
#include "support/unicode.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/ocr_corpus.hpp"

namespace asio = boost::asio;
namespace ocr = arenavox::services::ocr;
namespace sim = arenavox::sim;
using arenavox::tools::add_hp_samples;
using arenavox::tools::add_log_samples;
using arenavox::tools::add_move_samples;
using arenavox::tools::add_pp_samples;
using arenavox::tools::CorpusPlan;
using arenavox::tools::fraction_text;
using arenavox::tools::Kind;
using arenavox::tools::kind_name;
using arenavox::tools::make_line;
using arenavox::tools::random_below;
using arenavox::tools::Sample;

namespace {

// ---- Reading as the readers do ----------------------------------------------------------------

// The log reader's grouping and repair: rows by bottom edge (65 rows a line), segments by gaps of
// 20 px, each segment and line repaired.
std::vector<std::vector<std::string>> group_log(const ocr::OcrResult& result) {
  std::vector<std::vector<std::string>> lines;
  // Reordering comes first, because the repairs work on text in reading order. Each segment is
  // repaired alone before the line repair sees them together, and the line repair returns the list
  // of segments that is kept, so its result need not have as many segments as went in.
  for (const std::vector<ocr::OcrWord>& words : ocr::reorder(result)) {
    std::vector<std::string> segments = ocr::reorder_line(words);
    for (std::string& segment : segments) segment = ocr::fix(segment);
    lines.push_back(ocr::fix_line(std::move(segments)));
  }
  return lines;
}

// Flattens lines for comparing and printing. The lines {"A","B"} and {"C"} become "A,B|C" with
// segments and "AB|C" without, so the second form ignores where a line was cut. The bar is written
// only once there is text before it.
std::string join(const std::vector<std::vector<std::string>>& lines, bool segments) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "|";
    for (std::size_t i = 0; i < line.size(); ++i) text += (segments && i > 0 ? "," : "") + line[i];
  }
  return text;
}

struct Outcome {
  bool text_ok = false;
  // Stays true for the other kinds, so that the miss check in main can test it for every sample.
  bool segments_ok = true;  // logs only
  std::string read;
  double milliseconds = 0;
  // After the closed vocabulary (move names, message lines); logs line by line as well.
  bool vocabulary_ok = false;
  // Counts of drawn lines, filled by count_lines; both ok counts share the one total.
  int lines = 0, lines_ok = 0, lines_vocabulary_ok = 0;
  double snap_milliseconds = 0;
  int snapped = 0;  // readings the vocabulary changed
};

// What the readers may snap to, loaded once.
struct Vocabularies {
  std::shared_ptr<const ocr::Vocabulary> moves;
  std::shared_ptr<const ocr::MessageVocabulary> messages;

  // The static is built on the first call, from whichever thread comes first, and every later call
  // returns the same object. If loading throws, nothing is kept and the next call tries again.
  static const Vocabularies& shipped() {
    static const Vocabularies vocabularies{ocr::load_move_vocabulary(), ocr::load_message_vocabulary()};
    return vocabularies;
  }
};

// Which kinds recognition reads with their character set: as the readers do, none or every kind
// that has one (move names, message lines).
enum class CharacterSets { READERS, NONE, ALL };

// A set left default-constructed means that the kind is read without one.
struct KindCharacters {
  ocr::CharacterSet move, log;

  static KindCharacters of(CharacterSets sets) {
    const bool all = sets == CharacterSets::ALL;
    const bool readers = sets == CharacterSets::READERS;
    KindCharacters characters;
    // Under READERS the readers' own constants decide, so a change there carries over to this
    // measurement without an edit here. NONE passes neither test and leaves both sets as
    // constructed.
    if (all || (readers && ocr::MOVE_NAMES_READ_WITH_CHARACTERS)) characters.move = ocr::load_move_name_characters();
    if (all || (readers && ocr::LOGS_READ_WITH_CHARACTERS)) {
      // The message lines take their characters from the shipped vocabulary itself, so asking for
      // this set loads the vocabularies if nothing has yet.
      characters.log = Vocabularies::shipped().messages->characters();
    }
    return characters;
  }

  ocr::CharacterSet of_kind(Kind kind) const {
    if (kind == Kind::MOVE) return move;
    if (kind == Kind::LOG) return log;
    // HP and PP have no set in any mode.
    return {};
  }
};

// Lines compared one by one, the reading's i-th line with the drawn i-th.
void count_lines(const std::vector<std::vector<std::string>>& read, const std::vector<std::vector<std::string>>& drawn,
                 int& total, int& ok) {
  // Walks the drawn lines, so a line missing from the reading counts as wrong and a surplus line
  // read is not counted. Lines are not realigned: with "A" and "B" drawn and only "B" read, the
  // total grows by 2 and ok by 0. Both counters are added to, not reset.
  for (std::size_t l = 0; l < drawn.size(); ++l) {
    ++total;
    // The bounds test must come first, as the reading may have fewer lines. Joining without
    // segments lets a line pass when only its cuts differ.
    if (l < read.size() && join({read[l]}, false) == join({drawn[l]}, false)) ++ok;
  }
}

// Turns one raw result into verdicts, by the repair that belongs to the sample's kind. Text is
// judged before the vocabulary step and again after it, so that the tables can show what that step
// gains or breaks.
Outcome judge(const Sample& sample, const ocr::OcrResult& result) {
  const Vocabularies& vocabularies = Vocabularies::shipped();
  Outcome outcome;
  switch (sample.kind) {
    case Kind::HP:
    case Kind::PP: {
      const auto fraction = ocr::parse_fraction(result.text);
      // When no fraction can be parsed, the raw text is kept in the reading so that the miss line
      // shows what was recognised.
      outcome.read = fraction ? fraction_text(*fraction) : "(none: " + result.text + ")";
      outcome.text_ok = outcome.read == sample.expected;
      // Numbers have no closed vocabulary; copying the verdict keeps them from being reported as
      // vocabulary misses.
      outcome.vocabulary_ok = outcome.text_ok;
      break;
    }
    case Kind::MOVE: {
      outcome.read = ocr::fix_name(result.text);
      outcome.text_ok = outcome.read == sample.expected;
      // The clock covers the snap call alone, not the repair before it or the comparisons after
      // it.
      const auto start = std::chrono::steady_clock::now();
      const std::string snapped = vocabularies.moves->snap(outcome.read);
      outcome.snap_milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      outcome.vocabulary_ok = snapped == sample.expected;
      // Must be settled before the next line appends the arrow to the reading, since from then on
      // the reading is for display and no longer comparable.
      outcome.snapped = snapped != outcome.read ? 1 : 0;
      if (outcome.snapped != 0) outcome.read += " -> " + snapped;
      break;
    }
    case Kind::LOG: {
      const auto lines = group_log(result);
      outcome.read = join(lines, true);
      // Text is compared without the cuts, and the next line compares with them. A line drawn as
      // "A","B" and read as "AB" is right in text and wrong in segments.
      outcome.text_ok = join(lines, false) == join(sample.segments, false);
      outcome.segments_ok = lines == sample.segments;
      // A copy, because the unsnapped lines are still needed to count changes and to score the
      // lines before the vocabulary.
      auto snapped = lines;
      const auto start = std::chrono::steady_clock::now();
      for (auto& line : snapped) line = vocabularies.messages->snap(line);
      outcome.snap_milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // Snapping replaces lines in place, so both lists have the same length and can be walked
      // with one index. A line counts as changed if its text or only its segments differ.
      for (std::size_t l = 0; l < lines.size(); ++l) outcome.snapped += snapped[l] != lines[l] ? 1 : 0;
      outcome.vocabulary_ok = join(snapped, false) == join(sample.segments, false);
      if (outcome.snapped != 0) outcome.read += " -> " + join(snapped, true);
      // The second count runs over the same drawn lines, so its total would double the first one;
      // it goes here and is dropped.
      int ignored = 0;
      count_lines(lines, sample.segments, outcome.lines, outcome.lines_ok);
      count_lines(snapped, sample.segments, ignored, outcome.lines_vocabulary_ok);
      break;
    }
  }
  return outcome;
}

asio::awaitable<void> run_one(ocr::TextRecognizer& recognizer, const Sample& sample, ocr::CharacterSet characters,
                              Outcome& outcome) {
  // The sample and the outcome are held by reference across the suspension, so both must stay in
  // place until the loop has finished. The character set is taken by value and belongs to the
  // coroutine.
  const auto start = std::chrono::steady_clock::now();
  const ocr::OcrResult result =
      co_await recognizer.recognize(sample.prepared, "ja", sample.hint, std::move(characters));
  outcome = judge(sample, result);
  // Set after judge, whose result replaces the whole outcome and would wipe an earlier value. The
  // time runs from before recognition to after judging, so repairs, snapping and any wait inside
  // the recogniser are part of it.
  outcome.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---- Messages typed in, through the stabiliser --------------------------------------------------

using arenavox::domains::Log;
using arenavox::domains::LogType;
namespace logs = arenavox::services::logs;

// The stabiliser without the wait for typed-in text: a log goes through on the second of two
// matching frames, however it still grows. For comparison only.
class FirstStableStabilizer {
 public:
  // Gives back the log when it should be spoken, otherwise nothing. It has to see every frame in
  // order, empty ones too. If match holds only between equal logs, the frames A, A, A, B, B give
  // nothing, A, nothing, nothing, B.
  std::optional<Log> handle(const std::optional<Log>& log) {
    if (!log) {
      // Forgetting the last log makes the next one start its comparison afresh instead of being
      // matched across the gap.
      previous_.reset();
      return std::nullopt;
    }
    // Only the comparison uses normalised lines; the caller gets back the log as it was read.
    Log current{log->type, {}};
    for (const std::string& line : log->lines) current.lines.push_back(logs::normalize(line));
    const bool stable = logs::match(previous_, current);
    // Replaced on unstable frames as well, so each comparison is with the frame just before. The
    // match has to be taken first, or the log would be compared with itself.
    previous_ = std::move(current);
    if (!stable) {
      // Any change between two frames arms the stabiliser again, and that lets the next log
      // through once it holds still.
      already_read_ = false;
      return std::nullopt;
    }
    if (already_read_) return std::nullopt;
    already_read_ = true;
    return log;
  }

 private:
  std::optional<Log> previous_;
  bool already_read_ = false;
};

// One frame of the typed corpus: which message it shows (−1: scenery only) and whether whole.
struct TypedFrame {
  int message = -1;
  bool complete = false;
};

// One message to draw, with the log that a perfect reading of it gives. The general flag picks
// both the box it is drawn in and the log type expected.
struct TypedMessage {
  bool general = false;
  std::vector<sim::MessageLine> lines;
  Log expected;
};

std::string joined_text(const std::optional<Log>& log) {
  // A missing log prints as a dash, which sets it apart from a log with no text.
  if (!log) return "-";
  std::string text;
  for (const std::string& line : log->lines) text += (text.empty() ? "" : " / ") + line;
  return text;
}

std::size_t characters(const Log& log) {
  std::size_t count = 0;
  // Counted in code points, not bytes: Japanese characters mostly take three bytes in UTF-8 and
  // Latin letters one, so byte lengths would not tell which of two texts is shorter.
  for (const std::string& line : log.lines) count += arenavox::support::unicode::to_utf32(line).size();
  return count;
}

struct StabiliserTally {
  // The counters have different units, so a row need not add up to the number of messages. Missed
  // and repeated count messages, while truncated, misread and garbage count single outputs. A
  // message is once whole only if its sole output is exact.
  int once_whole = 0, truncated = 0, misread = 0, missed = 0, repeated = 0, garbage = 0;
  std::vector<int> delays;  // frames from the first complete frame to the log let through whole
};

// Assigns each output to a message, then grades the outputs message by message. The frames and
// outputs must be parallel lists, with output i being what the stabiliser gave on frame i.
StabiliserTally tally_outputs(const std::vector<TypedMessage>& messages, const std::vector<TypedFrame>& frames,
                              const std::vector<std::optional<Log>>& outputs, const char* name, bool quiet) {
  StabiliserTally tally;
  std::vector<std::vector<std::pair<std::size_t, Log>>> spoken(messages.size());
  int current = -1;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Scenery frames leave this unchanged, so a log let through just after its message has gone is
    // still credited to that message. Only output before the first message has none to belong to,
    // and counts as garbage.
    if (frames[i].message >= 0) current = frames[i].message;
    if (!outputs[i]) continue;
    if (current < 0) {
      ++tally.garbage;
      if (!quiet) fmt::print("{}: spoken over scenery: {}\n", name, joined_text(outputs[i]));
      continue;
    }
    spoken[static_cast<std::size_t>(current)].emplace_back(i, *outputs[i]);
  }
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const Log& expected = messages[m].expected;
    const auto& said = spoken[m];
    if (said.empty()) ++tally.missed;
    if (said.size() > 1) ++tally.repeated;
    for (const auto& [frame, log] : said) {
      const std::string text = joined_text(log);
      const std::string whole = joined_text(expected);
      if (log == expected) {
        if (said.size() == 1) ++tally.once_whole;
        // The search succeeds for every message, as measure_typed ends each one with whole frames.
        // If the first whole frame has index 40 and the log came out at 42, the delay is 2. A
        // message spoken whole twice adds two delays.
        const auto first_complete = std::ranges::find_if(
            frames, [&](const TypedFrame& f) { return f.message == static_cast<int>(m) && f.complete; });
        tally.delays.push_back(static_cast<int>(frame) - static_cast<int>(first_complete - frames.begin()));
      } else if (log.type == expected.type && characters(log) < characters(expected)) {
        ++tally.truncated;  // or misread short: either way not the whole message
      } else {
        ++tally.misread;
      }
      if (!quiet && log != expected) fmt::print("{}: message {} \"{}\" spoken as \"{}\"\n", name, m, whole, text);
    }
  }
  return tally;
}

asio::awaitable<void> read_frame(logs::SimpleLogReader& reader, arenavox::support::Frame frame,
                                 std::optional<Log>& reading) {
  // Writes into a slot owned by the caller, which must not move or go away while the loop runs.
  // The frame is passed by value, so the coroutine holds its own handle to it.
  reading = co_await reader.read(std::move(frame));
}

int measure_typed(std::size_t threads, const KindCharacters& sets, bool quiet) {
  // The fixed seed makes every run build the same messages, so two runs can be compared. Adding or
  // reordering draws below changes all the messages that follow.
  std::mt19937 random(20240612);
  constexpr int MESSAGES = 120;
  constexpr int GAP = 2;   // frames of scenery between messages
  constexpr int STAY = 8;  // frames a message stays once whole
  std::vector<TypedMessage> messages;
  for (int i = 0; i < MESSAGES; ++i) {
    // Every fourth message is a message box, the rest are battle log: 30 and 90 of the 120.
    const bool general = i % 4 == 3;
    TypedMessage message{.general = general, .lines = {{make_line(random, !general), ""}}, .expected = {}};
    if (random_below(random, 3) == 0) message.lines.push_back({make_line(random, !general), ""});
    message.expected.type = general ? LogType::GENERAL : LogType::BATTLE;
    for (const sim::MessageLine& line : message.lines) {
      std::string text;
      // The expected text goes through the same repair as a read segment. Otherwise a drawn text
      // that the repair rewrites would be scored as a misreading even when read perfectly.
      for (const sim::TextRun& run : line.runs) text += ocr::fix(run.text);
      message.expected.lines.push_back(text);
    }
    messages.push_back(std::move(message));
  }

  ocr::TextRecognizer recognizer({.tessdata = {}, .threads = threads});
  // The recogniser and the scenes are declared before the reader that is built on them, so they
  // are destroyed after it.
  const arenavox::services::images::SceneImageRecognizer scenes(
      arenavox::repository::images::ImageLoaderFactory().scene());
  logs::SimpleLogReader reader(
      std::make_unique<ocr::WinOcrLogReader>("ja", ocr::recognize_on(recognizer), ocr::OcrReuse::UNCHANGED_INPUT,
                                             Vocabularies::shipped().messages, sets.log),
      scenes);

  std::vector<TypedFrame> frames;
  std::vector<std::optional<Log>> readings;
  int lines_total = 0, lines_exact = 0;
  asio::io_context loop;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const TypedMessage& message = messages[m];
    const auto seed = static_cast<std::uint64_t>(400 + m);
    const arenavox::support::Frame background = sim::battle_background(seed);
    // Filled in step with the list below: entry i of one describes entry i of the other.
    std::vector<arenavox::support::Frame> drawn;
    std::vector<TypedFrame> shown;
    for (int g = 0; g < GAP; ++g) {
      // Each frame draws on its own clone, because the background is used again for all the frames
      // of this message.
      arenavox::support::Frame frame = background.clone();
      sim::draw_bright_scenery(frame, seed);
      drawn.push_back(sim::capture(frame));
      shown.push_back({-1, false});
    }
    const std::size_t characters = sim::character_count(message.lines);
    // Starts at one step of text, not at an empty box, and ends with the first count that reaches
    // the length. With 10 characters and a step of 4 the counts would be 4, 8 and 12: two partial
    // frames, then STAY whole ones. The last count may exceed the length.
    for (std::size_t typed = sim::TYPED_CHARACTERS_PER_FRAME;; typed += sim::TYPED_CHARACTERS_PER_FRAME) {
      const bool complete = typed >= characters;
      for (int repeat = 0; repeat < (complete ? STAY : 1); ++repeat) {
        arenavox::support::Frame frame = background.clone();
        const auto lines = sim::typed_in(message.lines, typed);
        if (message.general) {
          sim::draw_general_message_box(frame, lines, static_cast<unsigned>(seed));
        } else {
          sim::draw_battle_message(frame, lines);
        }
        drawn.push_back(sim::capture(frame));
        shown.push_back({static_cast<int>(m), complete});
      }
      if (complete) break;
    }
    // Sized before anything is spawned, since each coroutine keeps a reference to its element and
    // growing the vector would leave those dangling.
    std::vector<std::optional<Log>> read(drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      asio::co_spawn(loop, read_frame(reader, drawn[i], read[i]), [](std::exception_ptr error) {
        // Rethrown from the completion handler, an error leaves through loop.run() and reaches the
        // catch in main.
        if (error) std::rethrow_exception(error);
      });
    }
    // A run that ends for lack of work leaves the context stopped. Without the restart, the run
    // for the second message would return at once and read nothing.
    loop.restart();
    loop.run();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      // Partial frames cannot match the expected text, so only whole ones are scored. Every line
      // is scored on each of them: a message of two lines adds 16 to the total with STAY at 8.
      if (!shown[i].complete) continue;
      for (std::size_t l = 0; l < message.expected.lines.size(); ++l) {
        ++lines_total;
        // The order of these tests matters: the reading must exist before its type is looked at,
        // and the equal line counts are what make the index l valid for it.
        const bool exact = read[i] && read[i]->type == message.expected.type &&
                           read[i]->lines.size() == message.expected.lines.size() &&
                           read[i]->lines[l] == message.expected.lines[l];
        lines_exact += exact;
        if (!exact && !quiet && l == 0) {
          fmt::print("line misread: \"{}\" as \"{}\"\n", joined_text(message.expected), joined_text(read[i]));
        }
      }
    }
    // Both lists grow by the same number of entries per message, which keeps them parallel for
    // tally_outputs.
    frames.insert(frames.end(), shown.begin(), shown.end());
    readings.insert(readings.end(), read.begin(), read.end());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Both stabilisers run over the same stored readings, so their rows differ by their rules alone
  // and not by recognition. They carry state from frame to frame and therefore get every reading
  // in order, empty ones included.
  logs::LogStabilizer held;
  FirstStableStabilizer first;
  std::vector<std::optional<Log>> held_out, first_out;
  for (const auto& reading : readings) {
    held_out.push_back(held.handle(reading));
    first_out.push_back(first.handle(reading));
  }
  const StabiliserTally with_hold = tally_outputs(messages, frames, held_out, "held", quiet);
  // Always quiet, so the printed cases are those of the stabiliser under test and not of the one
  // kept for comparison.
  const StabiliserTally first_stable = tally_outputs(messages, frames, first_out, "first stable", true);

  const int general = static_cast<int>(std::ranges::count_if(messages, &TypedMessage::general));
  fmt::print("\n{} typed-in messages ({} battle log, {} message box), {} frames read in {:.1f} s on {} OCR threads\n",
             messages.size(), messages.size() - general, general, frames.size(), seconds, recognizer.thread_count());
  // The maximum with 1 keeps the division defined when no line was scored.
  fmt::print("lines exact on frames showing the whole message: {} of {} ({:.1f} %)\n\n", lines_exact, lines_total,
             100.0 * lines_exact / std::max(1, lines_total));
  fmt::print("{:<30} {:>10} {:>9} {:>7} {:>6} {:>8} {:>7}\n", "stabiliser", "once whole", "truncated", "misread",
             "missed", "repeated", "garbage");
  for (const auto& [name, t] :
       {std::pair<const char*, const StabiliserTally&>{"speaks on first stable frame", first_stable},
        {"holds while it grows", with_hold}}) {
    fmt::print("{:<30} {:>10} {:>9} {:>7} {:>6} {:>8} {:>7}\n", name, t.once_whole, t.truncated, t.misread, t.missed,
               t.repeated, t.garbage);
  }
  // Copied because the tally is const and the delays must be sorted for the least, greatest and
  // median. With an even number the median is the upper of the middle two: 1, 2, 3, 5 gives 3.
  std::vector<int> delays = with_hold.delays;
  std::ranges::sort(delays);
  if (!delays.empty()) {
    fmt::print("\nholds while it grows: let through {} to {} frames after the first whole frame (median {})\n",
               delays.front(), delays.back(), delays[delays.size() / 2]);
  }
  return 0;
}

// ---- Many fonts ---------------------------------------------------------------------------------

constexpr int LOG_SAMPLES_PER_FONT = 120;

// The pointers are into the list that sim::game_fonts returns and are not owned. Main subtracts
// the start of that list from them, so they must not point to copies.
std::vector<const sim::GameFont*> fonts_of(const std::string& set) {
  std::vector<const sim::GameFont*> fonts;
  if (set == "all" || set == "training" || set == "held-out") {
    for (const sim::GameFont& font : sim::game_fonts()) {
      // For one of the two sets, the right side says whether held-out fonts are wanted, and a font
      // is taken when its own flag agrees.
      if (set == "all" || font.held_out == (set == "held-out")) fonts.push_back(&font);
    }
    return fonts;
  }
  // With "a,b" the first pass takes "a" and moves the start to 2, the second finds no comma, takes
  // "b" up to the end and moves the start to 4, past the size of 3. An empty piece is looked up as
  // a name like any other.
  for (std::size_t start = 0; start <= set.size();) {
    const std::size_t comma = std::min(set.find(',', start), set.size());
    fonts.push_back(&sim::game_font(std::string_view(set).substr(start, comma - start)));
    start = comma + 1;
  }
  return fonts;
}

// Exact after repairs, by font and kind, and after the vocabulary for move names and message
// lines; then the worst training and held-out font of each column, and each set as a whole.
void print_by_font(const std::vector<const sim::GameFont*>& fonts, const std::vector<Sample>& samples,
                   const std::vector<Outcome>& outcomes) {
  struct Count {
    int total = 0, ok = 0;
    // The value −1 marks a column without samples; the callers here test the total first, so it is
    // not printed.
    double percent() const { return total == 0 ? -1 : 100.0 * ok / total; }
  };
  // The order is tied to the column numbers given to add below; moving a title means changing
  // those numbers too.
  constexpr std::array<std::string_view, 7> COLUMNS = {"hp", "pp", "move", "move+v", "log box", "lines", "lines+v"};
  using Row = std::array<Count, COLUMNS.size()>;
  std::vector<Row> rows(fonts.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A sample's font is its place in the list asked for, which is also the index of its row.
    Row& row = rows[samples[i].font];
    const Outcome& outcome = outcomes[i];
    const auto add = [&row](std::size_t column, int total, int ok) {
      row[column].total += total;
      row[column].ok += ok;
    };
    switch (samples[i].kind) {
      case Kind::HP:
        add(0, 1, outcome.text_ok ? 1 : 0);
        break;
      case Kind::PP:
        add(1, 1, outcome.text_ok ? 1 : 0);
        break;
      case Kind::MOVE:
        add(2, 1, outcome.text_ok ? 1 : 0);
        add(3, 1, outcome.vocabulary_ok ? 1 : 0);
        break;
      case Kind::LOG:
        // A box counts once and must be right in every line, while the next two columns weigh each
        // drawn line alike. Both line columns share one total, so they differ only by the
        // vocabulary.
        add(4, 1, outcome.text_ok ? 1 : 0);
        add(5, outcome.lines, outcome.lines_ok);
        add(6, outcome.lines, outcome.lines_vocabulary_ok);
        break;
    }
  }
  const auto cell = [](const Count& count) {
    return count.total == 0 ? std::string("-") : fmt::format("{:.1f} %", count.percent());
  };
  const auto print_row = [&](std::string_view name, std::string_view set, const Row& row) {
    fmt::print("{:<20} {:<9}", name, set);
    for (const Count& count : row) fmt::print(" {:>8}", cell(count));
    fmt::print("\n");
  };
  fmt::print("\n{:<20} {:<9}", "font", "set");
  for (std::string_view column : COLUMNS) fmt::print(" {:>8}", column);
  fmt::print("\n");
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    print_row(fonts[f]->name, fonts[f]->held_out ? "held-out" : "training", rows[f]);
  }
  for (const bool held_out : {false, true}) {
    Row worst{};
    Row sum{};
    bool any = false;
    for (std::size_t f = 0; f < fonts.size(); ++f) {
      if (fonts[f]->held_out != held_out) continue;
      any = true;
      for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
        const Count& count = rows[f][c];
        if (count.total == 0) continue;
        // Taken column by column, so the worst row can mix figures from several fonts. On a tie
        // the font listed first stays.
        if (worst[c].total == 0 || count.percent() < worst[c].percent()) worst[c] = count;
        // Counts are pooled, not percentages averaged: 90 of 100 and 10 of 20 give 83.3 %, where
        // the mean of the two rates would be 70 %.
        sum[c].total += count.total;
        sum[c].ok += count.ok;
      }
    }
    // A set of which no font was asked for gets no rows, rather than rows of dashes.
    if (!any) continue;
    print_row("worst", held_out ? "held-out" : "training", worst);
    print_row("all", held_out ? "held-out" : "training", sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t threads = 0;
  std::optional<std::string> only;
  std::filesystem::path save;
  bool quiet = false;
  bool typed = false;
  std::optional<std::string> font_set;
  std::string character_sets = "readers";
  CLI::App app(
      "Measures how well recognize_text reads the game's text on a simulated corpus (HP, PP, move names, "
      "message lines); with --typed, what the log stabiliser lets through of messages typing in.",
      "arenavox-sv-ocr-accuracy");
  app.add_option("--threads", threads, "OCR threads; 0: as many as the machine has")
      ->capture_default_str()
      ->type_name("N")
      ->check(arenavox::tools::whole_number_from(0));
  CLI::Option* kind = app.add_option("--kind", only, "measure one kind of text only")
                          ->check(CLI::IsMember({"hp", "pp", "move", "log"}))
                          ->type_name("hp|pp|move|log");
  CLI::Option* saving =
      app.add_option("--save", save, "also write every prepared region as PNG here")->type_name("DIR");
  CLI::Option* fonts_option =
      app.add_option("--fonts", font_set,
                     "a smaller corpus drawn with each of these fonts, measured by font: all, training, held-out, "
                     "or names joined by commas")
          ->type_name("SET");
  app.add_option("--charsets", character_sets,
                 "which kinds OCR reads with their character set: as the readers do, none, or every kind that has "
                 "one (move names, message lines)")
      ->capture_default_str()
      ->check(CLI::IsMember({"readers", "none", "all"}))
      ->type_name("readers|none|all");
  app.add_flag("--quiet", quiet, "print the table only, not every miss");
  // The typed run builds its own messages and returns before the corpus is made, so options that
  // shape the corpus are refused beside it.
  app.add_flag("--typed", typed, "messages typing in on whole frames, read frame by frame")
      ->excludes(kind)
      ->excludes(saving)
      ->excludes(fonts_option);
  // A status means that the run ends here; without one the options are set and valid.
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;

  // The option check has already limited the text to three values, so what is left over here is
  // "readers".
  const CharacterSets sets = character_sets == "none"  ? CharacterSets::NONE
                             : character_sets == "all" ? CharacterSets::ALL
                                                       : CharacterSets::READERS;
  if (typed) {
    try {
      // The character sets are loaded inside the try, so a failure to load them is reported like
      // any other error of the run.
      return measure_typed(threads, KindCharacters::of(sets), quiet);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "arenavox-sv-ocr-accuracy: %s\n", error.what());
      return 1;
    }
  }

  std::vector<const sim::GameFont*> fonts;
  std::vector<Sample> samples;
  try {
    // Names are looked up apart from the drawing below, so that a bad one is refused as a
    // command-line error, while a failure in drawing is reported as a failed run.
    if (font_set) fonts = fonts_of(*font_set);
  } catch (const std::invalid_argument& error) {
    return arenavox::tools::refuse_command_line(app, error.what());
  }
  try {
    if (fonts.empty()) {
      // One generator runs through all four calls, so the samples of each kind depend on the calls
      // before it. Reordering them gives another corpus, whose figures cannot be compared with
      // earlier ones.
      std::mt19937 random(20240611);
      add_hp_samples(samples, random);
      add_pp_samples(samples, random);
      add_move_samples(samples, random);
      add_log_samples(samples, random);
    }
    for (std::size_t f = 0; f < fonts.size(); ++f) {
      // Drawn by the font's place among all fonts, not in the list asked for: a font reads the
      // same corpus alone as among all.
      const auto place = static_cast<std::size_t>(fonts[f] - sim::game_fonts().data());
      std::mt19937 random(20240611 + static_cast<unsigned>(place));
      // The two positions differ on purpose: font is the place in the list asked for, which
      // print_by_font uses as a row index, and draw is the place among all fonts, which does not
      // depend on the request.
      const CorpusPlan plan{.typeface = &sim::typeface_of(*fonts[f]),
                            .font = f,
                            .draw = place,
                            .reduced = true,
                            .log_samples = LOG_SAMPLES_PER_FONT};
      // Marks where this font's samples begin, so that only these get its name in front of their
      // id. Without the prefix, equal ids from two fonts would write to the same PNG.
      const std::size_t first = samples.size();
      add_hp_samples(samples, random, plan);
      add_pp_samples(samples, random, plan);
      add_move_samples(samples, random, plan);
      add_log_samples(samples, random, plan);
      for (std::size_t i = first; i < samples.size(); ++i) samples[i].id = fonts[f]->name + "-" + samples[i].id;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "arenavox-sv-ocr-accuracy: %s\n", error.what());
    return 1;
  }
  // Filtered after drawing, not before, so that a single kind is measured on exactly the samples
  // it has in a full run.
  if (only) std::erase_if(samples, [&](const Sample& s) { return kind_name(s.kind) != *only; });
  if (!save.empty()) {
    std::filesystem::create_directories(save);
    for (const Sample& sample : samples) cv::imwrite((save / (sample.id + ".png")).string(), sample.prepared);
  }

  try {
    const KindCharacters characters = KindCharacters::of(sets);
    ocr::TextRecognizer recognizer({.tessdata = {}, .threads = threads});
    asio::io_context loop;
    // One slot per sample, all made before the first coroutine is spawned. The coroutines refer
    // into this vector and into samples, so neither may change size until the loop has finished.
    std::vector<Outcome> outcomes(samples.size());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      asio::co_spawn(loop, run_one(recognizer, samples[i], characters.of_kind(samples[i].kind), outcomes[i]),
                     [&](std::exception_ptr error) {
                       if (error) std::rethrow_exception(error);
                     });
    }
    // Returns when every sample has been judged; an error in one of them is thrown out of this
    // call and ends the measurement without a table.
    loop.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    struct Tally {
      int total = 0, text_ok = 0, segments_ok = 0, vocabulary_ok = 0, snapped = 0;
      int broken = 0;  // right as read, wrong after the vocabulary
      double milliseconds = 0, snap_milliseconds = 0, snap_most = 0;
      std::string slowest;  // the reading whose snapping took longest
    };
    // Ordered by kind, which fixes the order of the table rows. A kind gets an entry only with its
    // first sample, so the divisions by total below cannot be by zero.
    std::map<Kind, Tally> tallies;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Sample& sample = samples[i];
      const Outcome& outcome = outcomes[i];
      Tally& tally = tallies[sample.kind];
      ++tally.total;
      tally.text_ok += outcome.text_ok;
      tally.segments_ok += outcome.segments_ok;
      tally.milliseconds += outcome.milliseconds;
      tally.vocabulary_ok += outcome.vocabulary_ok;
      tally.snapped += outcome.snapped;
      tally.broken += outcome.text_ok && !outcome.vocabulary_ok ? 1 : 0;
      tally.snap_milliseconds += outcome.snap_milliseconds;
      // Strictly greater than a start of zero, so the kinds that do not snap keep an empty slowest
      // entry and get no line for it under the table.
      if (outcome.snap_milliseconds > tally.snap_most) {
        tally.snap_most = outcome.snap_milliseconds;
        tally.slowest = sample.id + ": " + outcome.read;
      }
      // A miss is anything short of right at every stage: a misreading that the vocabulary put
      // right is listed too, as is a log with correct text but different cuts.
      if (!quiet && !(outcome.text_ok && outcome.segments_ok && outcome.vocabulary_ok)) {
        const std::string expected = sample.kind == Kind::LOG ? join(sample.segments, true) : sample.expected;
        fmt::print("MISS {}: expected {} read {}\n", sample.id, expected, outcome.read);
      }
    }
    // "broken": right as read, wrong after the vocabulary. The snapping step alone per sample,
    // mean and slowest (a log sample snaps each of its lines).
    fmt::print("\n{:<6} {:>7} {:>9} {:>10} {:>10} {:>8} {:>7} {:>14}\n", "kind", "samples", "exact", "segments",
               "vocabulary", "snapped", "broken", "snap ms (max)");
    int total = 0;
    for (const auto& [kind, tally] : tallies) {
      total += tally.total;
      const bool log = kind == Kind::LOG;
      // Only these kinds have a vocabulary; the others leave the cells blank instead of showing a
      // rate that merely repeats the exact column.
      const bool snaps = log || kind == Kind::MOVE;
      fmt::print("{:<6} {:>7} {:>7.1f} % {:>10} {:>10} {:>8} {:>7} {:>14}\n", kind_name(kind), tally.total,
                 100.0 * tally.text_ok / tally.total,
                 log ? fmt::format("{:.1f} %", 100.0 * tally.segments_ok / tally.total) : "",
                 snaps ? fmt::format("{:.1f} %", 100.0 * tally.vocabulary_ok / tally.total) : "",
                 snaps ? std::to_string(tally.snapped) : "", snaps ? std::to_string(tally.broken) : "",
                 snaps ? fmt::format("{:.3f} ({:.3f})", tally.snap_milliseconds / tally.total, tally.snap_most) : "");
    }
    for (const auto& [kind, tally] : tallies) {
      if (!tally.slowest.empty()) fmt::print("slowest {} snap: {}\n", kind_name(kind), tally.slowest);
    }
    // The last figure is wall time multiplied by the threads and divided by the samples: 10 s on 8
    // threads for 2000 samples is 40 ms. It therefore includes any time in which a thread had
    // nothing to do.
    fmt::print(
        "\n{} samples in {:.1f} s on {} OCR threads: {:.1f} ms of a thread a sample, repairs and snapping "
        "included\n",
        total, seconds, recognizer.thread_count(),
        1000.0 * seconds * static_cast<double>(recognizer.thread_count()) / std::max(1, total));
    if (!fonts.empty()) print_by_font(fonts, samples, outcomes);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "arenavox-sv-ocr-accuracy: %s\n", error.what());
    return 1;
  }
}
