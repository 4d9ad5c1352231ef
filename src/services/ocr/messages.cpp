/*
 * Turns message patterns with name slots into token sequences and replaces a line read by OCR with
 * the one message it can only be. The pattern and name tables feed the constructor, which works
 * out tokens, length bounds and the character set. For a line, snap first looks for an exact
 * message, then runs match over the patterns with an edit budget. Between those calls, match
 * carries the best filling, a tie flag and a cache of snapped names. A line with no message near
 * enough, or with two different ones equally near, comes back as it was read.
 */
#include "services/ocr/messages.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "repository/pokemons.hpp"
#include "repository/vocabularies.hpp"
#include "services/ocr/common.hpp"
#include "support/unicode.hpp"

namespace arenavox::services::ocr {

namespace {

// The lines that may stand for the player's or, after "相手の", the opponent's Pokémon are written
// once, for the player's; the opponent's are added below.
const std::vector<MessagePattern> OWN_OR_OPPONENT = {
    // Moves and how they land.
    {"{P}の", "{M}！"},
    {"{P}の", "攻撃は", "外れた！"},
    {"{P}の", "{M}は", "外れた！"},
    {"{P}には", "効果が", "ないようだ…"},
    {"{P}は", "攻撃を", "かわした！"},
    {"{P}は", "攻撃から", "身を", "守った！"},
    {"{P}は", "守りの", "体勢に", "入った！"},
    {"{P}は", "{M}を", "出せない！"},
    {"{P}は", "ひるんで", "技が", "出せない！"},
    {"{P}は", "攻撃の", "反動を", "受けた！"},
    {"{P}は", "時空を", "ゆがめた！"},
    // Stats.
    {"{P}の", "{S}が", "上がった！"},
    {"{P}の", "{S}が", "ぐーんと", "上がった！"},
    {"{P}の", "{S}が", "ぐぐーんと", "上がった！"},
    {"{P}の", "{S}が", "下がった！"},
    {"{P}の", "{S}が", "がくっと", "下がった！"},
    {"{P}の", "{S}が", "がくーんと", "下がった！"},
    {"{P}の", "{S}は", "もう", "上がらない！"},
    {"{P}の", "{S}は", "もう", "下がらない！"},
    // Status conditions.
    {"{P}は", "やけどを", "負った！"},
    {"{P}は", "やけどの", "ダメージを", "受けた！"},
    {"{P}は", "まひして", "技が", "出にくくなった！"},
    {"{P}は", "からだが", "しびれて", "動けない！"},
    {"{P}は", "眠ってしまった！"},
    {"{P}は", "ぐうぐう", "眠っている"},
    {"{P}は", "目を", "覚ました！"},
    {"{P}は", "毒を", "あびた！"},
    {"{P}は", "猛毒を", "あびた！"},
    {"{P}は", "毒の", "ダメージを", "受けた！"},
    {"{P}は", "こおってしまった！"},
    {"{P}は", "こおって", "動けない！"},
    {"{P}の", "こおりが", "とけた！"},
    {"{P}は", "混乱した！"},
    {"{P}は", "混乱している！"},
    {"{P}の", "混乱が", "とけた！"},
    {"{P}は", "ちょうはつに", "乗ってしまった！"},
    // HP, items and abilities.
    {"{P}の", "体力が", "回復した！"},
    {"{P}は", "{I}で", "少し", "回復した"},
    {"{P}は", "{I}で", "ダメージを", "受けた！"},
    {"{P}は", "{I}で", "持ちこたえた！"},
    {"{P}は", "{I}で", "体力を", "削られた！"},
    {"{P}の", "{A}"},
    {"{P}は", "砂あらしに", "襲われた！"},
    // Fainting and terastallisation.
    {"{P}は", "たおれた！"},
    {"{P}を", "たおした！"},
    {"{P}の", "テラスタル！"},
    {"{P}は", "テラスタルして", "{T}タイプに", "なった！"},
    {"{P}は", "{T}タイプに", "なった！"},
    // Field effects on one side.
    {"周りに", "とがった", "岩が", "ただよい始めた！"},
    {"足もとに", "まきびしが", "散らばった！"},
};

// These lines get no "相手の" twin. Where one names the opponent, as in "相手は" with "{P}を", that
// phrase is already part of the pattern.
const std::vector<MessagePattern> ONE_WAY = {
    {"効果は", "バツグンだ！"},
    {"効果は", "いまひとつの", "ようだ…"},
    {"急所に", "当たった！"},
    {"一撃必殺！"},
    {"しかし", "うまく", "決まらなかった！"},
    {"わけも", "わからず", "自分を", "攻撃した！"},
    // Weather and terrain.
    {"雨が", "降り始めた！"},
    {"雨が", "やんだ！"},
    {"日差しが", "強くなった！"},
    {"日差しが", "元に", "戻った！"},
    {"砂あらしが", "吹き始めた！"},
    {"砂あらしが", "おさまった！"},
    {"雪が", "降り始めた！"},
    {"雪が", "やんだ！"},
    {"足もとに", "草が", "生い茂った！"},
    {"足もとに", "電気が", "かけめぐる！"},
    {"足もとが", "不思議な", "感じに", "なった！"},
    {"足もとに", "霧が", "立ち込めた！"},
    {"追い風が", "吹き始めた！"},
    {"追い風が", "やんだ！"},
    {"ゆがんだ", "時空が", "元に", "戻った！"},
    // Switching.
    {"行け！", "{P}！"},
    {"戻れ！", "{P}！"},
    {"相手は", "{P}を", "繰り出した！"},
    {"相手は", "{P}を", "引っこめた！"},
    // Forfeit and the end.
    {"降参が", "選ばれました"},
    {"勝負が", "ついた！"},
};

// A mark's position here is its slot kind, which indexes the names passed to the constructor: P is
// 0, T is 5. The order must agree with the MessageSlot values that load_message_vocabulary uses as
// indices into the same lists.
constexpr std::string_view SLOT_MARKS = "PMAIST";

// A phrase as printed, but for its slot marks ("{P}の" gives "の").
std::string without_slots(std::string phrase) {
  for (std::size_t open = phrase.find('{'); open != std::string::npos; open = phrase.find('{', open)) {
    const std::size_t close = phrase.find('}', open);
    if (close == std::string::npos) break;
    // The rest of the phrase moves down to `open`, so the next search starts there again and also
    // finds a slot directly behind the erased one.
    phrase.erase(open, close + 1 - open);
  }
  return phrase;
}

}  // namespace

const std::vector<MessagePattern>& battle_message_patterns() {
  static const std::vector<MessagePattern> patterns = [] {
    std::vector<MessagePattern> all = OWN_OR_OPPONENT;
    for (const MessagePattern& pattern : OWN_OR_OPPONENT) {
      // The prefix is a phrase of its own: "{P}の", "{M}！" becomes "相手の", "{P}の", "{M}！", so a
      // snapped line keeps it as a separate segment.
      MessagePattern opponent = {"相手の"};
      opponent.insert(opponent.end(), pattern.begin(), pattern.end());
      all.push_back(std::move(opponent));
    }
    all.insert(all.end(), ONE_WAY.begin(), ONE_WAY.end());
    return all;
  }();
  return patterns;
}

const std::vector<std::string>& stat_names() {
  static const std::vector<std::string> names = {"こうげき", "ぼうぎょ", "とくこう", "とくぼう",
                                                 "すばやさ", "命中率",   "回避率"};
  return names;
}

const std::vector<std::string>& type_names() {
  static const std::vector<std::string> names = {
      "ノーマル", "ほのお", "みず", "でんき",   "くさ",     "こおり", "かくとう", "どく",       "じめん", "ひこう",
      "エスパー", "むし",   "いわ", "ゴースト", "ドラゴン", "あく",   "はがね",   "フェアリー", "ステラ"};
  return names;
}

// The edits allowed for a line of `length` code points. Short lines must match exactly, since one
// edit could already turn them into another message: 3 gives 0, 8 gives 1, 16 gives 2, and
// anything from 17 on gives 3.
std::size_t MessageVocabulary::tolerance(std::size_t length) {
  if (length < 4) return 0;
  if (length <= 8) return 1;
  if (length <= 16) return 2;
  return 3;
}

MessageVocabulary::MessageVocabulary(const std::vector<MessagePattern>& patterns, const Names& names) {
  std::vector<std::string> texts = {std::string(GAME_PUNCTUATION)};
  std::array<std::size_t, MESSAGE_SLOT_COUNT> shortest{}, longest{};
  for (std::size_t kind = 0; kind < MESSAGE_SLOT_COUNT; ++kind) {
    names_.emplace_back(names[kind]);
    texts.insert(texts.end(), names[kind].begin(), names[kind].end());
    // A kind without names gets the bounds 0 and 0; otherwise the minimum search starts from the
    // largest value.
    shortest[kind] = names[kind].empty() ? 0 : std::numeric_limits<std::size_t>::max();
    for (const std::string& name : names[kind]) {
      // Lengths are counted in code points after normalisation, because match compares them with a
      // line normalised the same way.
      const std::size_t length = support::unicode::to_utf32(normalize_ocr_text(name)).size();
      shortest[kind] = std::min(shortest[kind], length);
      longest[kind] = std::max(longest[kind], length);
    }
  }
  for (const MessagePattern& phrases : patterns) {
    Pattern pattern;
    pattern.phrases = phrases.size();
    for (std::size_t p = 0; p < phrases.size(); ++p) {
      texts.push_back(without_slots(phrases[p]));
      const std::u32string text = support::unicode::to_utf32(normalize_ocr_text(phrases[p]));
      for (std::size_t i = 0; i < text.size(); ++i) {
        // A slot is exactly three code points, brace, mark, brace. The token loop turns "{P}の",
        // "{M}！" into slot, の, slot, ！ with phrase indices 0, 0, 1, 1, which later let match
        // rebuild the phrases.
        if (text[i] == U'{' && i + 2 < text.size() && text[i + 2] == U'}') {
          const std::size_t kind = SLOT_MARKS.find(static_cast<char>(text[i + 1]));
          // The cast to char keeps only the low byte, so "ぐ" (U+3050) would pass for "P" (0x50)
          // without the test against 0x7f.
          if (text[i + 1] > 0x7f || kind == std::string_view::npos) {
            throw std::invalid_argument("a message pattern has an unknown slot: " + phrases[p]);
          }
          pattern.tokens.push_back({0, static_cast<int>(kind), static_cast<int>(p)});
          // At least one code point, even for a kind without names, because align never lets a
          // slot take nothing.
          pattern.shortest += std::max<std::size_t>(shortest[kind], 1);
          pattern.longest += longest[kind];
          i += 2;
        } else {
          pattern.tokens.push_back({text[i], -1, static_cast<int>(p)});
          ++pattern.shortest;
          ++pattern.longest;
        }
      }
    }
    patterns_.push_back(std::move(pattern));
  }
  characters_ = CharacterSet::of(texts);
}

namespace {

// Stands for an impossible alignment. A quarter of the maximum leaves room to add a forward and a
// backward cost, and the single edits on top, without wrapping round to a small number.
constexpr std::size_t FAR = std::numeric_limits<std::size_t>::max() / 4;

// The edits that align the first k tokens with the first i code points of `line`, for every k and
// i: literal tokens as in an edit distance, a slot taking one code point or more for nothing.
template <typename Tokens>
std::vector<std::vector<std::size_t>> align(const Tokens& tokens, const std::u32string& line) {
  const std::size_t m = tokens.size();
  const std::size_t n = line.size();
  std::vector<std::vector<std::size_t>> cost(m + 1, std::vector<std::size_t>(n + 1, FAR));
  for (std::size_t i = 0; i <= n; ++i) cost[0][i] = i;
  for (std::size_t k = 0; k < m; ++k) {
    const auto& token = tokens[k];
    if (token.slot >= 0) {
      // `best` is the cheapest cost of the tokens before the slot over all starts left of i, so
      // one pass covers spans of every length. A previous row of 0, 1, 2 gives FAR, 0, 0.
      std::size_t best = FAR;
      cost[k + 1][0] = FAR;
      for (std::size_t i = 1; i <= n; ++i) {
        best = std::min(best, cost[k][i - 1]);
        cost[k + 1][i] = best;
      }
      continue;
    }
    cost[k + 1][0] = cost[k][0] + 1;
    for (std::size_t i = 1; i <= n; ++i) {
      cost[k + 1][i] =
          std::min({cost[k][i] + 1, cost[k + 1][i - 1] + 1, cost[k][i - 1] + (token.character == line[i - 1] ? 0 : 1)});
    }
  }
  return cost;
}

}  // namespace

// Tries one pattern and returns true only if it gave a new best filling; a mere tie returns false
// and sets `tied`. `best` and `tied` carry over from pattern to pattern, so the caller must start
// them empty and false.
bool MessageVocabulary::match(const Pattern& pattern, const std::u32string& line, std::size_t budget, Match& best,
                              bool& tied, bool exact_names, Snapped& snapped) const {
  // No filling can come within the budget of a line much shorter or longer than the pattern.
  if (line.size() + budget < pattern.shortest || line.size() > pattern.longest + budget) return false;
  const auto forward = align(pattern.tokens, line);
  const std::size_t m = pattern.tokens.size();
  const std::size_t n = line.size();
  // Slots cost nothing here, so this is a lower bound on the edits of any filling, and a pattern
  // above the budget can be dropped before names are looked up.
  if (forward[m][n] > budget) return false;
  // Aligning both sides reversed makes backward[a][b] the cost of the last a tokens against the
  // last b code points. Added to a forward cost, it tells whether a span lies on a cheapest
  // alignment.
  std::vector<Token> reversed_tokens(pattern.tokens.rbegin(), pattern.tokens.rend());
  const std::u32string reversed_line(line.rbegin(), line.rend());
  const auto backward = align(reversed_tokens, reversed_line);

  // Each slot's candidate values: what it takes on the alignments of least literal cost, snapped.
  constexpr std::size_t MAX_SPANS = 6;
  std::vector<std::size_t> slots;
  std::vector<std::vector<std::string>> values;
  for (std::size_t k = 0; k < m; ++k) {
    const int kind = pattern.tokens[k].slot;
    if (kind < 0) continue;
    const Vocabulary& names = names_[static_cast<std::size_t>(kind)];
    auto& snapped_names = snapped[static_cast<std::size_t>(kind)];
    std::vector<std::string> found;
    std::size_t spans = 0;
    // Longer spans are tried first from each start. The cap counts spans before their text is
    // checked against the names, so spans that give no name use it up too.
    for (std::size_t i = 0; i < n && spans < MAX_SPANS; ++i) {
      if (forward[k][i] > forward[m][n]) continue;
      for (std::size_t j = n; j > i && spans < MAX_SPANS; --j) {
        // Tokens after the slot aligned with line[j..n): the backward table from the end.
        if (forward[k][i] + backward[m - k - 1][n - j] != forward[m][n]) continue;
        ++spans;
        std::string taken = support::unicode::to_utf8(line.substr(i, j - i));
        std::string value;
        if (exact_names) {
          if (!names.contains(taken)) continue;
          value = std::move(taken);
        } else {
          // "" when the text snaps to no name.
          auto [entry, added] = snapped_names.try_emplace(std::move(taken));
          // The cache is kept per slot kind and shared by the patterns tried on one line, so a
          // text is snapped once. An empty entry records a failure, which is not tried again
          // either.
          if (added) {
            std::string name = names.snap(entry->first);
            if (names.contains(name)) entry->second = std::move(name);
          }
          if (entry->second.empty()) continue;
          value = entry->second;
        }
        if (std::ranges::find(found, value) == found.end()) found.push_back(std::move(value));
      }
    }
    // A slot without a candidate name rules the whole pattern out, however well its literal text
    // fits.
    if (found.empty()) return false;
    slots.push_back(k);
    values.push_back(std::move(found));
  }

  // Every combination of the candidates, scored by the edits from the line to the filled pattern.
  std::vector<std::size_t> choice(slots.size(), 0);
  bool matched = false;
  for (;;) {
    std::vector<std::string> phrases(pattern.phrases);
    std::size_t next_slot = 0;
    for (std::size_t k = 0; k < m; ++k) {
      const Token& token = pattern.tokens[k];
      std::string& phrase = phrases[static_cast<std::size_t>(token.phrase)];
      if (token.slot >= 0) {
        phrase += values[next_slot][choice[next_slot]];
        ++next_slot;
      } else {
        phrase += support::unicode::to_utf8(std::u32string(1, token.character));
      }
    }
    std::u32string filled;
    for (const std::string& phrase : phrases) filled += support::unicode::to_utf32(phrase);
    // Scored again on the filled text, because the alignment took the slots for free: misread
    // characters within a name count against the budget only here.
    const std::size_t distance = edit_distance(line, filled);
    if (distance <= budget) {
      if (best.phrases.empty() || distance < best.distance) {
        best = {distance, std::move(phrases)};
        tied = false;
        matched = true;
      } else if (distance == best.distance) {
        // Two patterns or fillings may spell the same text with different phrase breaks. That is
        // no ambiguity, and the first one found is kept.
        std::string best_text, text;
        for (const auto& phrase : best.phrases) best_text += phrase;
        text = support::unicode::to_utf8(filled);
        if (text != best_text) tied = true;
      }
    }
    // Counts through the combinations like an odometer, first slot fastest: with 2 and 3
    // candidates it goes (0,0), (1,0), (0,1) and so on for 6 rounds. Without slots the single
    // filling is scored and the loop ends.
    std::size_t s = 0;
    while (s < choice.size() && ++choice[s] == values[s].size()) choice[s++] = 0;
    if (s == choice.size()) break;
  }
  return matched;
}

std::vector<std::string> MessageVocabulary::snap(const std::vector<std::string>& phrases) const {
  std::string joined;
  for (const std::string& phrase : phrases) joined += normalize_ocr_text(phrase);
  const std::u32string line = support::unicode::to_utf32(joined);
  // The budget comes from the line as read, not from the pattern. An eight-character line such as
  // "急所に当たった！" may have one wrong character and still be snapped.
  const std::size_t budget = tolerance(line.size());
  if (line.empty()) return phrases;
  Match best;
  bool tied = false;
  Snapped snapped;
  // A line that is already a message is the common case, and quickly seen: no edits, names as read.
  for (const Pattern& pattern : patterns_) {
    // An exact match hands back the caller's own phrases, with their segment breaks and
    // unnormalised text. A failed exact pass leaves `best` empty for the next one.
    if (match(pattern, line, 0, best, tied, true, snapped)) return phrases;
  }
  // The return value is ignored and no pattern ends the loop early, since a later one may be
  // nearer or may tie with the best.
  for (const Pattern& pattern : patterns_) match(pattern, line, budget, best, tied, false, snapped);
  if (best.phrases.empty() || tied || best.distance == 0) return phrases;
  return best.phrases;
}

std::string MessageVocabulary::snap_text(std::string_view line) const {
  std::string text;
  // The line goes in as one phrase and may come back as several, which are joined without spaces.
  // If nothing was snapped, the result is the line unchanged.
  for (const std::string& phrase : snap({std::string(line)})) text += phrase;
  return text;
}

std::shared_ptr<const MessageVocabulary> load_message_vocabulary() {
  MessageVocabulary::Names names;
  const auto list = [&names](MessageSlot slot) -> std::vector<std::string>& {
    return names[static_cast<std::size_t>(slot)];
  };
  for (const repository::Pokemon& pokemon : repository::load_pokemons())
    list(MessageSlot::POKEMON).push_back(pokemon.name);
  for (auto& entry : repository::load_move_names()) list(MessageSlot::MOVE).push_back(std::move(entry.text));
  for (auto& entry : repository::load_ability_names()) list(MessageSlot::ABILITY).push_back(std::move(entry.text));
  for (auto& entry : repository::load_item_names()) list(MessageSlot::ITEM).push_back(std::move(entry.text));
  // These two lists are copied, as the functions return references to shared tables; they fill the
  // {S} and {T} slots.
  list(MessageSlot::STAT) = stat_names();
  list(MessageSlot::TYPE) = type_names();
  return std::make_shared<const MessageVocabulary>(battle_message_patterns(), names);
}

}  // namespace arenavox::services::ocr
