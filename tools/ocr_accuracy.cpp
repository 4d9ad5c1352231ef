// Measures how well recognize_text reads the game's text. Builds a corpus of simulated regions
// from real game vocabulary (HP and PP numbers of every digit shape, move names on both move
// screens, highlighted or not, and battle-log and message-box lines), prepares each region the
// way its reader does, recognises it and compares the repaired reading with what was drawn.
//
//   arenavox-sv-ocr-accuracy [--threads N] [--kind hp|pp|move|log] [--save DIR] [--quiet]
//   arenavox-sv-ocr-accuracy --typed [--threads N] [--quiet]
//
// Prints one line per miss (unless --quiet) and an accuracy table by kind. --typed instead has
// messages type in on whole frames at the game's pace, with bright scenery between them, reads
// every frame as the program does and counts what the log stabiliser lets through, next to what
// a stabiliser that speaks a log on its first stable frame would have.
#include <algorithm>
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
#include "services/images/scenes.hpp"
#include "services/logs.hpp"
#include "services/ocr/common.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/logs.hpp"
#include "sim/messages.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/region.hpp"
#include "support/unicode.hpp"
#include "tools/common/command_line.hpp"

namespace asio = boost::asio;
namespace ocr = arenavox::services::ocr;
namespace sim = arenavox::sim;
using arenavox::domains::Fraction;
using arenavox::domains::HpScene;
using arenavox::domains::MoveScene;
using arenavox::support::Region;

namespace {

// ---- Vocabulary -------------------------------------------------------------------------------

const std::vector<std::string_view> MOVE_NAMES = {
    "たいあたり",       "でんこうせっか",   "10まんボルト",     "かえんほうしゃ",   "なみのり",
    "れいとうビーム",   "じしん",           "サイコキネシス",   "シャドーボール",   "りゅうせいぐん",
    "インファイト",     "ハイパーボイス",   "テラバースト",     "まもる",           "みがわり",
    "つるぎのまい",     "わるだくみ",       "ステルスロック",   "とんぼがえり",     "ボルトチェンジ",
    "ムーンフォース",   "マジカルシャイン", "じゃれつく",       "ドレインパンチ",   "ばかぢから",
    "ストーンエッジ",   "いわなだれ",       "がんせきふうじ",   "アイアンヘッド",   "ラスターカノン",
    "ヘビーボンバー",   "ヒートスタンプ",   "フレアドライブ",   "オーバーヒート",   "だいもんじ",
    "ねっぷう",         "おにび",           "ハイドロポンプ",   "アクアジェット",   "たきのぼり",
    "アクアブレイク",   "ねっとう",         "しおふき",         "ウェーブタックル", "クイックターン",
    "リーフストーム",   "ギガドレイン",     "ウッドハンマー",   "タネマシンガン",   "キノコのほうし",
    "やどりぎのタネ",   "パワーウィップ",   "エナジーボール",   "ワイルドボルト",   "かみなり",
    "でんじは",         "ほうでん",         "ふぶき",           "つららおとし",     "つららばり",
    "こおりのキバ",     "フリーズドライ",   "オーロラベール",   "じだんだ",         "だいちのちから",
    "じならし",         "ブレイブバード",   "ぼうふう",         "エアスラッシュ",   "はねやすめ",
    "おいかぜ",         "サイコショック",   "サイコファング",   "トリックルーム",   "めいそう",
    "シャドークロー",   "かげうち",         "ポルターガイスト", "たたりめ",         "あくのはどう",
    "はたきおとす",     "ふいうち",         "イカサマ",         "かみくだく",       "バークアウト",
    "げきりん",         "ドラゴンクロー",   "ドラゴンダイブ",   "りゅうのまい",     "ヘドロばくだん",
    "どくどく",         "どくづき",         "ダストシュート",   "とびはねる",       "むしのさざめき",
    "とびかかる",       "であいがしら",     "ちょうのまい",     "きしかいせい",     "しんそく",
    "からげんき",       "すてみタックル",   "ギガインパクト",   "はかいこうせん",   "ねこだまし",
    "あくび",           "ちょうはつ",       "アンコール",       "トリック",         "こらえる",
    "ねむる",           "ねごと",           "じこさいせい",     "みちづれ",         "ゴールドラッシュ",
    "サイコブレイド",   "アクアステップ",   "レイジングブル",   "ジャイロボール",   "ボディプレス",
    "てっぺき",         "アイススピナー",   "きょけんとつげき", "ぶきみなじゅもん", "しっぽきり",
    "さいきのいのり",   "ワイドフォース",   "ハイパードリル",   "すなあらし",       "あまごい",
    "にほんばれ",       "ゆきげしき",       "リフレクター",     "ひかりのかべ",     "てだすけ",
    "このゆびとまれ",   "いかりのこな",     "ワイドガード",     "ファストガード",   "バトンタッチ",
    "くさむすび",       "ソーラービーム",   "ウェザーボール",   "ハードプレス",     "もえつきる",
    "ほのおのパンチ",   "かみなりパンチ",   "れいとうパンチ",   "バレットパンチ",   "マッハパンチ",
    "グラスフィールド", "エレキフィールド", "サイコフィールド", "ミストフィールド", "ひけん・ちえなみ",
    "ドラゴンテール",   "ほえる",           "ちょうおんぱ",     "ワンダースチーム",
};

const std::vector<std::string_view> POKEMON_NAMES = {
    "サーフゴー",   "ハバタクカミ", "パオジアン",   "カイリュー",   "セグレイブ",   "ドドゲザン",   "キラフロル",
    "テツノツツミ", "ウルガモス",   "サザンドラ",   "ミミッキュ",   "ハッサム",     "ヘイラッシャ", "ドオー",
    "ラウドボーン", "マスカーニャ", "ウェーニバル", "イダイナキバ", "テツノカイナ", "サケブシッポ", "トドロクツキ",
    "テツノドクガ", "テツノブジン", "チオンジェン", "ディンルー",   "イーユイ",     "モロバレル",   "ガブリアス",
    "ニンフィア",   "ブラッキー",   "リザードン",   "ピカチュウ",   "キョジオーン", "オーロンゲ",   "グレンアルマ",
    "ソウブレイズ", "コノヨザル",   "マリルリ",     "ルカリオ",     "ギャラドス",   "カバルドン",   "バンギラス",
    "コライドン",   "ミライドン",   "オーガポン",   "ウーラオス",   "ランドロス",   "ガオガエン",   "エルフーン",
    "トリトドン",   "ドラパルト",   "ゲンガー",     "ハピナス",     "クレセリア",   "ジバコイル",   "ヒードラン",
    "テツノカシラ", "ウネルミナモ", "タケルライコ", "テツノイサハ", "ブリジュラス", "カミツオロチ", "キチキギス",
    "イイネイヌ",   "マシマシラ",   "ペリッパー",   "ヌメルゴン",   "エースバーン", "ゴリランダー", "インテレオン",
    "ヤミラミ",     "ドヒドイデ",
};

const std::vector<std::string_view> STATS = {"こうげき", "ぼうぎょ", "とくこう", "とくぼう", "すばやさ"};
const std::vector<std::string_view> TYPES = {"ほのお",   "みず",   "くさ",       "でんき",   "こおり",
                                             "かくとう", "じめん", "ひこう",     "エスパー", "ゴースト",
                                             "ドラゴン", "はがね", "フェアリー", "ステラ"};

// A battle-log line as the game prints it: runs a full-width space apart. "{P}" is a Pokémon,
// "{M}" a move, "{S}" a stat, "{T}" a type; runs holding a name may be drawn in yellow.
const std::vector<std::vector<std::string_view>> LINE_TEMPLATES = {
    {"{P}の", "{M}！"},
    {"相手の", "{P}の", "{M}！"},
    {"効果は", "バツグンだ！"},
    {"効果は", "いまひとつの", "ようだ…"},
    {"急所に", "当たった！"},
    {"{P}は", "たおれた！"},
    {"相手の", "{P}は", "たおれた！"},
    {"{P}の", "{S}が", "上がった！"},
    {"{P}の", "{S}が", "ぐーんと", "上がった！"},
    {"相手の", "{P}の", "{S}が", "下がった！"},
    {"{P}は", "テラスタルして", "{T}タイプに", "なった！"},
    {"行け！", "{P}！"},
    {"戻れ！", "{P}！"},
    {"{P}は", "たべのこしで", "少し", "回復した"},
    {"{P}は", "ゴツゴツメットで", "ダメージを", "受けた！"},
    {"雨が", "降り始めた！"},
    {"日差しが", "強くなった！"},
    {"砂あらしが", "吹き始めた！"},
    {"雪が", "降り始めた！"},
    {"{P}は", "守りの", "体勢に", "入った！"},
    {"{P}の", "攻撃は", "外れた！"},
    {"{P}には", "効果が", "ないようだ…"},
    {"{P}は", "眠ってしまった！"},
    {"{P}は", "やけどを", "負った！"},
    {"{P}は", "混乱した！"},
    {"相手の", "{P}は", "ちょうはつに", "乗ってしまった！"},
    {"降参が", "選ばれました"},
    {"勝負が", "ついた！"},
    {"{P}の", "{S}が", "がくっと", "下がった！"},
    {"{P}は", "からだが", "しびれて", "動けない！"},
    {"{P}は", "ぐうぐう", "眠っている"},
    {"{P}は", "目を", "覚ました！"},
    {"{P}は", "混乱している！"},
    {"{P}は", "きあいのタスキで", "持ちこたえた！"},
    {"{P}は", "攻撃の", "反動を", "受けた！"},
    {"{P}は", "毒を", "あびた！"},
    {"{P}は", "毒の", "ダメージを", "受けた！"},
    {"雨が", "やんだ！"},
    {"日差しが", "元に", "戻った！"},
    {"砂あらしが", "おさまった！"},
    {"雪が", "やんだ！"},
    {"しかし", "うまく", "決まらなかった！"},
    {"{P}は", "攻撃から", "身を", "守った！"},
    {"一撃必殺！"},
    {"追い風が", "吹き始めた！"},
    {"{P}は", "時空を", "ゆがめた！"},
    {"ゆがんだ", "時空が", "元に", "戻った！"},
    {"相手の", "周りに", "とがった", "岩が", "ただよい始めた！"},
    {"{P}は", "ひるんで", "技が", "出せない！"},
    {"{P}の", "体力が", "回復した！"},
    {"{P}は", "{M}を", "出せない！"},
    {"相手の", "{P}を", "たおした！"},
    {"{P}の", "テラスタル！"},
    {"{P}は", "こおってしまった！"},
    {"{P}の", "{M}は", "外れた！"},
};

// ---- Corpus -----------------------------------------------------------------------------------

enum class Kind { HP, PP, MOVE, LOG };
constexpr std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::HP:
      return "hp";
    case Kind::PP:
      return "pp";
    case Kind::MOVE:
      return "move";
    case Kind::LOG:
      return "log";
  }
  return "?";
}

struct Sample {
  Kind kind = Kind::HP;
  std::string id;
  cv::Mat prepared;  // what the reader gives recognize_text
  ocr::OcrLayout hint = ocr::OcrLayout::GENERAL;
  std::string expected;                            // repaired text (HP, PP: "n/d"; logs: lines joined by "|")
  std::vector<std::vector<std::string>> segments;  // logs: expected segments per line
};

// Draws on a black frame, backs the region with a panel, and gives the region after a JPEG
// round trip (of a block-aligned neighbourhood, so the 8×8 grid falls as it does in a frame).
struct Canvas {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);

  cv::Mat captured(const Region& region) const {
    const int left = std::max(0, (region.left - 16) / 8 * 8);
    const int top = std::max(0, (region.top - 16) / 8 * 8);
    const int right = std::min(frame.cols, region.right + 16);
    const int bottom = std::min(frame.rows, region.bottom + 16);
    const cv::Mat around = sim::jpeg_round_trip(frame(Region{top, bottom, left, right}.rect()));
    return around(region.moved(-top, -left).rect()).clone();
  }
};

std::string fraction_text(Fraction f) { return fmt::format("{}/{}", f.numerator, f.denominator); }

int random_below(std::mt19937& random, int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); }

cv::Point jitter(std::mt19937& random) { return {random_below(random, 5) - 2, random_below(random, 5) - 2}; }

int random_with_digits(std::mt19937& random, int digits, int at_least) {
  const int low = std::max(at_least, digits == 1 ? 0 : static_cast<int>(std::pow(10, digits - 1)));
  const int high = static_cast<int>(std::pow(10, digits)) - 1;
  return low + random_below(random, high - low + 1);
}

void add_hp_samples(std::vector<Sample>& samples, std::mt19937& random) {
  // Every shape from 0/1 to 999/999: numerator digits ≤ denominator digits.
  std::vector<Fraction> values = {{0, 1}, {1, 1}, {999, 999}, {100, 999}, {1, 100}, {0, 364}};
  for (int den_digits = 1; den_digits <= 3; ++den_digits) {
    for (int num_digits = 1; num_digits <= den_digits; ++num_digits) {
      for (int i = 0; i < 20; ++i) {
        const int denominator = random_with_digits(random, den_digits, 1);
        int numerator = random_with_digits(random, num_digits, 0);
        if (numerator > denominator) numerator = denominator;
        values.push_back({numerator, denominator});
      }
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const HpScene scene = i % 2 == 0 ? HpScene::COMMAND : HpScene::MOVE;
    Canvas canvas;
    const Region region = sim::ally_hp_rect(scene);
    sim::fill_panel(canvas.frame, region, {44, 38, 34}, static_cast<unsigned>(i));
    sim::draw_ally_hp(canvas.frame, scene, values[i], jitter(random));
    samples.push_back({.kind = Kind::HP,
                       .id = fmt::format("hp-{:03}-{}-{}", i, values[i].numerator, values[i].denominator),
                       .prepared = ocr::optimize_for_ocr(canvas.captured(region)),
                       .hint = ocr::OcrLayout::NUMBERS,
                       .expected = fraction_text(values[i]),
                       .segments = {}});
  }
}

void add_pp_samples(std::vector<Sample>& samples, std::mt19937& random) {
  const std::vector<int> maxima = {1, 5, 8, 10, 15, 16, 20, 24, 25, 30, 32, 35, 40, 48, 56, 64};
  for (int i = 0; i < 96; ++i) {
    const int maximum = maxima[static_cast<std::size_t>(i) % maxima.size()];
    // A third each of full (white), half or less (yellow) and none left (red).
    const int current = i % 3 == 0 ? maximum : i % 3 == 1 ? 1 + random_below(random, (maximum + 1) / 2) : 0;
    const Fraction pp{std::min(current, maximum), maximum};
    const MoveScene scene = i % 2 == 0 ? MoveScene::COMMAND : MoveScene::POKEMON;
    const int slot = i % 4;
    Canvas canvas;
    const Region region = sim::move_pp_rect(scene, slot);
    sim::fill_panel(canvas.frame, region, {62, 54, 50}, static_cast<unsigned>(i));
    sim::draw_move_pp(canvas.frame, scene, slot, pp, jitter(random));
    samples.push_back(
        {.kind = Kind::PP,
         .id = fmt::format("pp-{:03}-{}-{}", i, pp.numerator, pp.denominator),
         .prepared = ocr::optimize_for_ocr(canvas.captured(region), ocr::TextColor::WHITE_AND_YELLOW_AND_RED, true),
         .hint = ocr::OcrLayout::NUMBERS,
         .expected = fraction_text(pp),
         .segments = {}});
  }
}

std::string repair_move_name(std::string_view text) {
  return ocr::fix_move_name(ocr::fix_general(ocr::normalize_ocr_text(text)));
}

void add_move_samples(std::vector<Sample>& samples, std::mt19937& random) {
  enum Variant { COMMAND, SELECTED, POKEMON };
  for (std::size_t i = 0; i < MOVE_NAMES.size(); ++i) {
    for (const Variant variant : {COMMAND, SELECTED, POKEMON}) {
      const MoveScene scene = variant == POKEMON ? MoveScene::POKEMON : MoveScene::COMMAND;
      const bool selected = variant == SELECTED;
      const int slot = static_cast<int>(i % 4);
      Canvas canvas;
      const Region region = sim::move_name_rect(scene, slot);
      sim::fill_panel(canvas.frame, region, selected ? sim::HIGHLIGHT_FILL : cv::Scalar(62, 54, 50),
                      static_cast<unsigned>(i));
      sim::draw_move_name(canvas.frame, scene, slot, MOVE_NAMES[i], selected, jitter(random));
      cv::Mat cut = canvas.captured(region);
      if (selected) cut = cv::Scalar::all(255) - cut;
      samples.push_back({.kind = Kind::MOVE,
                         .id = fmt::format("move-{:03}-{}", i,
                                           variant == COMMAND    ? "command"
                                           : variant == SELECTED ? "selected"
                                                                 : "pokemon"),
                         .prepared = ocr::optimize_for_ocr(cut, ocr::TextColor::GRAY, true),
                         .hint = ocr::OcrLayout::LINE,
                         .expected = ocr::normalize_ocr_text(MOVE_NAMES[i]),
                         .segments = {}});
    }
  }
}

template <typename T>
const T& pick(const std::vector<T>& values, std::mt19937& random) {
  return values[static_cast<std::size_t>(random_below(random, static_cast<int>(values.size())))];
}

int line_width(const sim::TextLine& line) {
  const auto& typeface = sim::Typeface::noto_sans_cjk_bold();
  int width = 0;
  for (const sim::TextRun& run : line) width += typeface.width(run.text, 40) + (width > 0 ? 40 : 0);
  return width;
}

sim::TextLine make_any_line(std::mt19937& random, bool battle) {
  sim::TextLine line;
  for (std::string_view part : pick(LINE_TEMPLATES, random)) {
    std::string text(part);
    bool name = false;
    const auto fill = [&](std::string_view key, std::string_view value) {
      if (const auto at = text.find(key); at != std::string::npos) {
        text.replace(at, key.size(), value);
        name = true;
      }
    };
    fill("{P}", pick(POKEMON_NAMES, random));
    fill("{M}", pick(MOVE_NAMES, random));
    fill("{S}", pick(STATS, random));
    fill("{T}", pick(TYPES, random));
    const bool yellow = battle && name && random_below(random, 2) == 0;
    line.push_back({text, yellow ? sim::YELLOW_TEXT : sim::WHITE_TEXT});
  }
  return line;
}

// The game wraps its text to the box: a line always fits.
sim::TextLine make_line(std::mt19937& random, bool battle) {
  const int room = (battle ? sim::battle_log_rect() : sim::general_log_rect()).width() - 24;
  for (;;) {
    sim::TextLine line = make_any_line(random, battle);
    if (line_width(line) <= room) return line;
  }
}

// The log reader's cut, below the first line's ruby band, prepared as the reader does it.
cv::Mat prepare_log_box(const cv::Mat& region, ocr::TextColor color) {
  return ocr::prepare_log(region.rowRange(ocr::MAX_RUBY_HEIGHT, region.rows), color);
}

void add_log_samples(std::vector<Sample>& samples, std::mt19937& random) {
  for (int i = 0; i < 400; ++i) {
    const bool battle = i % 2 == 1;
    std::vector<sim::MessageLine> lines = {{make_line(random, battle), ""}};
    if (random_below(random, 3) != 0) lines.push_back({make_line(random, battle), ""});
    if (!battle && lines.size() == 2 && random_below(random, 4) == 0) lines[1].ruby = "こうさん";  // masked band
    Canvas canvas;
    const Region region = battle ? sim::battle_log_rect() : sim::general_log_rect();
    sim::fill_panel(canvas.frame, region, battle ? cv::Scalar(22, 20, 20) : cv::Scalar(34, 30, 30),
                    static_cast<unsigned>(i));
    if (battle) {
      sim::draw_battle_log(canvas.frame, lines, jitter(random));
    } else {
      sim::draw_general_log(canvas.frame, lines, jitter(random));
    }
    Sample sample{.kind = Kind::LOG,
                  .id = fmt::format("log-{:03}-{}", i, battle ? "battle" : "general"),
                  .prepared = prepare_log_box(canvas.captured(region),
                                              battle ? ocr::TextColor::WHITE_AND_YELLOW : ocr::TextColor::WHITE),
                  .hint = ocr::OcrLayout::BLOCK,
                  .expected = {},
                  .segments = {}};
    for (const sim::MessageLine& line : lines) {
      std::vector<std::string> segments;
      for (const sim::TextRun& run : line.runs) segments.push_back(ocr::normalize_ocr_text(run.text));
      sample.segments.push_back(std::move(segments));
    }
    samples.push_back(std::move(sample));
  }
}

// ---- Reading as the readers do ----------------------------------------------------------------

// The log reader's grouping and repair: rows by bottom edge (65 rows a line), segments by gaps of
// 20 px, each segment and line repaired.
std::vector<std::vector<std::string>> group_log(const ocr::OcrResult& result) {
  std::vector<std::vector<std::string>> lines;
  for (const std::vector<ocr::OcrWord>& words : ocr::reorder(result)) {
    std::vector<std::string> segments = ocr::reorder_line(words);
    for (std::string& segment : segments) segment = ocr::fix(segment);
    lines.push_back(ocr::fix_line(std::move(segments)));
  }
  return lines;
}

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
  bool segments_ok = true;  // logs only
  std::string read;
  double milliseconds = 0;
};

Outcome judge(const Sample& sample, const ocr::OcrResult& result) {
  Outcome outcome;
  switch (sample.kind) {
    case Kind::HP:
    case Kind::PP: {
      const auto fraction = ocr::parse_fraction(result.text);
      outcome.read = fraction ? fraction_text(*fraction) : "(none: " + result.text + ")";
      outcome.text_ok = outcome.read == sample.expected;
      break;
    }
    case Kind::MOVE:
      outcome.read = repair_move_name(result.text);
      outcome.text_ok = outcome.read == sample.expected;
      break;
    case Kind::LOG: {
      const auto lines = group_log(result);
      outcome.read = join(lines, true);
      outcome.text_ok = join(lines, false) == join(sample.segments, false);
      outcome.segments_ok = lines == sample.segments;
      break;
    }
  }
  return outcome;
}

asio::awaitable<void> run_one(ocr::TextRecognizer& recognizer, const Sample& sample, Outcome& outcome) {
  const auto start = std::chrono::steady_clock::now();
  const ocr::OcrResult result = co_await recognizer.recognize(sample.prepared, "ja", sample.hint);
  outcome = judge(sample, result);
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
  std::optional<Log> handle(const std::optional<Log>& log) {
    if (!log) {
      previous_.reset();
      return std::nullopt;
    }
    Log current{log->type, {}};
    for (const std::string& line : log->lines) current.lines.push_back(logs::normalize(line));
    const bool stable = logs::match(previous_, current);
    previous_ = std::move(current);
    if (!stable) {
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

struct TypedMessage {
  bool general = false;
  std::vector<sim::MessageLine> lines;
  Log expected;
};

std::string joined_text(const std::optional<Log>& log) {
  if (!log) return "-";
  std::string text;
  for (const std::string& line : log->lines) text += (text.empty() ? "" : " / ") + line;
  return text;
}

std::size_t characters(const Log& log) {
  std::size_t count = 0;
  for (const std::string& line : log.lines) count += arenavox::support::unicode::to_utf32(line).size();
  return count;
}

struct StabiliserTally {
  int once_whole = 0, truncated = 0, misread = 0, missed = 0, repeated = 0, garbage = 0;
  std::vector<int> delays;  // frames from the first complete frame to the log let through whole
};

StabiliserTally tally_outputs(const std::vector<TypedMessage>& messages, const std::vector<TypedFrame>& frames,
                              const std::vector<std::optional<Log>>& outputs, const char* name, bool quiet) {
  StabiliserTally tally;
  std::vector<std::vector<std::pair<std::size_t, Log>>> spoken(messages.size());
  int current = -1;
  for (std::size_t i = 0; i < frames.size(); ++i) {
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
  reading = co_await reader.read(std::move(frame));
}

int measure_typed(std::size_t threads, bool quiet) {
  std::mt19937 random(20240612);
  constexpr int MESSAGES = 120;
  constexpr int GAP = 2;   // frames of scenery between messages
  constexpr int STAY = 8;  // frames a message stays once whole
  std::vector<TypedMessage> messages;
  for (int i = 0; i < MESSAGES; ++i) {
    const bool general = i % 4 == 3;
    TypedMessage message{.general = general, .lines = {{make_line(random, !general), ""}}, .expected = {}};
    if (random_below(random, 3) == 0) message.lines.push_back({make_line(random, !general), ""});
    message.expected.type = general ? LogType::GENERAL : LogType::BATTLE;
    for (const sim::MessageLine& line : message.lines) {
      std::string text;
      for (const sim::TextRun& run : line.runs) text += ocr::fix(run.text);
      message.expected.lines.push_back(text);
    }
    messages.push_back(std::move(message));
  }

  ocr::TextRecognizer recognizer({.tessdata = {}, .threads = threads});
  const arenavox::services::images::SceneImageRecognizer scenes(
      arenavox::repository::images::ImageLoaderFactory().scene());
  logs::SimpleLogReader reader(
      std::make_unique<ocr::WinOcrLogReader>("ja",
                                             [&recognizer](cv::Mat image, std::string lang, ocr::OcrLayout hint) {
                                               return recognizer.recognize(std::move(image), std::move(lang), hint);
                                             }),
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
    std::vector<arenavox::support::Frame> drawn;
    std::vector<TypedFrame> shown;
    for (int g = 0; g < GAP; ++g) {
      arenavox::support::Frame frame = background.clone();
      sim::draw_bright_scenery(frame, seed);
      drawn.push_back(sim::capture(frame));
      shown.push_back({-1, false});
    }
    const std::size_t characters = sim::character_count(message.lines);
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
    std::vector<std::optional<Log>> read(drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      asio::co_spawn(loop, read_frame(reader, drawn[i], read[i]), [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
    }
    loop.restart();
    loop.run();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      if (!shown[i].complete) continue;
      for (std::size_t l = 0; l < message.expected.lines.size(); ++l) {
        ++lines_total;
        const bool exact = read[i] && read[i]->type == message.expected.type &&
                           read[i]->lines.size() == message.expected.lines.size() &&
                           read[i]->lines[l] == message.expected.lines[l];
        lines_exact += exact;
        if (!exact && !quiet && l == 0) {
          fmt::print("line misread: \"{}\" as \"{}\"\n", joined_text(message.expected), joined_text(read[i]));
        }
      }
    }
    frames.insert(frames.end(), shown.begin(), shown.end());
    readings.insert(readings.end(), read.begin(), read.end());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  logs::LogStabilizer held;
  FirstStableStabilizer first;
  std::vector<std::optional<Log>> held_out, first_out;
  for (const auto& reading : readings) {
    held_out.push_back(held.handle(reading));
    first_out.push_back(first.handle(reading));
  }
  const StabiliserTally with_hold = tally_outputs(messages, frames, held_out, "held", quiet);
  const StabiliserTally first_stable = tally_outputs(messages, frames, first_out, "first stable", true);

  const int general = static_cast<int>(std::ranges::count_if(messages, &TypedMessage::general));
  fmt::print("\n{} typed-in messages ({} battle log, {} message box), {} frames read in {:.1f} s on {} OCR threads\n",
             messages.size(), messages.size() - general, general, frames.size(), seconds, recognizer.thread_count());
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
  std::vector<int> delays = with_hold.delays;
  std::ranges::sort(delays);
  if (!delays.empty()) {
    fmt::print("\nholds while it grows: let through {} to {} frames after the first whole frame (median {})\n",
               delays.front(), delays.back(), delays[delays.size() / 2]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t threads = 0;
  std::optional<std::string> only;
  std::filesystem::path save;
  bool quiet = false;
  bool typed = false;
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
  app.add_flag("--quiet", quiet, "print the table only, not every miss");
  app.add_flag("--typed", typed, "messages typing in on whole frames, read frame by frame")
      ->excludes(kind)
      ->excludes(saving);
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;

  if (typed) {
    try {
      return measure_typed(threads, quiet);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "arenavox-sv-ocr-accuracy: %s\n", error.what());
      return 1;
    }
  }

  std::mt19937 random(20240611);
  std::vector<Sample> samples;
  add_hp_samples(samples, random);
  add_pp_samples(samples, random);
  add_move_samples(samples, random);
  add_log_samples(samples, random);
  if (only) std::erase_if(samples, [&](const Sample& s) { return kind_name(s.kind) != *only; });
  if (!save.empty()) {
    std::filesystem::create_directories(save);
    for (const Sample& sample : samples) cv::imwrite((save / (sample.id + ".png")).string(), sample.prepared);
  }

  try {
    ocr::TextRecognizer recognizer({.tessdata = {}, .threads = threads});
    asio::io_context loop;
    std::vector<Outcome> outcomes(samples.size());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      asio::co_spawn(loop, run_one(recognizer, samples[i], outcomes[i]), [&](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
    }
    loop.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    struct Tally {
      int total = 0, text_ok = 0, segments_ok = 0;
      double milliseconds = 0;
    };
    std::map<Kind, Tally> tallies;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Sample& sample = samples[i];
      const Outcome& outcome = outcomes[i];
      Tally& tally = tallies[sample.kind];
      ++tally.total;
      tally.text_ok += outcome.text_ok;
      tally.segments_ok += outcome.segments_ok;
      tally.milliseconds += outcome.milliseconds;
      if (!quiet && !(outcome.text_ok && outcome.segments_ok)) {
        const std::string expected = sample.kind == Kind::LOG ? join(sample.segments, true) : sample.expected;
        fmt::print("MISS {}: expected {} read {}\n", sample.id, expected, outcome.read);
      }
    }
    fmt::print("\n{:<6} {:>7} {:>9} {:>10}\n", "kind", "samples", "exact", "segments");
    int total = 0;
    for (const auto& [kind, tally] : tallies) {
      total += tally.total;
      const std::string segments =
          kind == Kind::LOG ? fmt::format("{:.1f} %", 100.0 * tally.segments_ok / tally.total) : "";
      fmt::print("{:<6} {:>7} {:>7.1f} % {:>10}\n", kind_name(kind), tally.total, 100.0 * tally.text_ok / tally.total,
                 segments);
    }
    fmt::print("\n{} samples in {:.1f} s on {} OCR threads\n", total, seconds, recognizer.thread_count());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "arenavox-sv-ocr-accuracy: %s\n", error.what());
    return 1;
  }
}
