/*
 * Makes labelled images for measuring or training the text readers: HP, PP, move names and
 * battle-log boxes. Each add function chooses a value, paints a panel and the text on a new
 * Canvas, cuts the region out after a JPEG round trip, prepares the cut with the reader's own
 * function and appends it with the text it should read as. All chance comes from the caller's
 * generator, so the same seed, plan and order of calls give the same samples, and one draw more or
 * less changes what follows it. The plan's reduced mode makes fewer samples per font.
 */
#include "tools/common/ocr_corpus.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "services/ocr/common.hpp"
#include "services/ocr/hp.hpp"
#include "services/ocr/logs.hpp"
#include "services/ocr/moves.hpp"
#include "sim/messages.hpp"
#include "support/region.hpp"

namespace arenavox::tools {

namespace ocr = services::ocr;
using domains::Fraction;
using domains::HpScene;
using domains::MoveScene;
using support::Region;

namespace {

// The position of a name matters: it sets the sample's id, its slot and, in a reduced plan, its
// look. A name put in the middle therefore shifts those of every name after it. The log lines draw
// from this table as well.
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

// Fills "{P}" in the log lines. A change in the number of names changes which one a given random
// number picks.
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

// STATS fills "{S}" and TYPES fills "{T}". Like the other tables they must not be empty, since
// pick divides by their size.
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

// Draws on a black frame, backs the region with a panel, and gives the region after a JPEG
// round trip (of a block-aligned neighbourhood, so the 8×8 grid falls as it does in a frame).
struct Canvas {
  // A whole frame, because the drawing functions place text by its position on the 1920×1080
  // screen.
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);

  cv::Mat captured(const Region& region) const {
    // Rounds down to a multiple of 8 after leaving a margin of 16: a left edge of 101 gives 85,
    // then 80. Near the frame's edge the result could fall below 0, so it is held there.
    const int left = std::max(0, (region.left - 16) / 8 * 8);
    const int top = std::max(0, (region.top - 16) / 8 * 8);
    // The right and bottom edges need no rounding, as JPEG counts its blocks from the top left
    // corner. They only have to stay inside the frame.
    const int right = std::min(frame.cols, region.right + 16);
    const int bottom = std::min(frame.rows, region.bottom + 16);
    const cv::Mat around = sim::jpeg_round_trip(frame(Region{top, bottom, left, right}.rect()));
    // The region is given in frame coordinates and has to be shifted into the cut: left 101 in a
    // cut starting at 80 becomes 21. The clone gives the result its own pixels instead of a view
    // into the larger cut.
    return around(region.moved(-top, -left).rect()).clone();
  }
};

// Moves the text by -2 to 2 pixels each way. Braces evaluate their items from left to right, so x
// always takes the first random number and y the second.
cv::Point jitter(std::mt19937& random) { return {random_below(random, 5) - 2, random_below(random, 5) - 2}; }

// Gives a number of exactly `digits` digits and not below `at_least`. Two digits give 10 to 99.
// One digit starts at 0, not at 10^0 = 1, so that a numerator can be 0, while a denominator passes
// 1 as `at_least` to rule that out.
int random_with_digits(std::mt19937& random, int digits, int at_least) {
  const int low = std::max(at_least, digits == 1 ? 0 : static_cast<int>(std::pow(10, digits - 1)));
  const int high = static_cast<int>(std::pow(10, digits)) - 1;
  // Both ends are included, hence the + 1: for 10 to 99 it draws from 90 values.
  return low + random_below(random, high - low + 1);
}

// Takes one random number and returns a reference into `values`, which must not be empty and must
// outlive the use of the result.
template <typename T>
const T& pick(const std::vector<T>& values, std::mt19937& random) {
  return values[static_cast<std::size_t>(random_below(random, static_cast<int>(values.size())))];
}

// Fills in one template without regard to its width; make_line throws away the lines that are too
// long.
sim::TextLine make_any_line(std::mt19937& random, bool battle) {
  sim::TextLine line;
  for (std::string_view part : pick(LINE_TEMPLATES, random)) {
    std::string text(part);
    bool name = false;
    // Replaces the first place where the key stands, if there is one, and notes that the run now
    // holds a name. A template part can therefore use each key once.
    const auto fill = [&](std::string_view key, std::string_view value) {
      if (const auto at = text.find(key); at != std::string::npos) {
        text.replace(at, key.size(), value);
        name = true;
      }
    };
    // The names are picked before fill looks for the key, so each run takes four random numbers
    // even when it has no placeholder. Skipping the picks for plain runs would change every later
    // sample of a seed.
    fill("{P}", pick(POKEMON_NAMES, random));
    fill("{M}", pick(MOVE_NAMES, random));
    fill("{S}", pick(STATS, random));
    fill("{T}", pick(TYPES, random));
    // The last draw happens only for a run with a name in a battle line, and colours about half of
    // them. The whole run changes colour, with the particle that follows the name.
    const bool yellow = battle && name && random_below(random, 2) == 0;
    line.push_back({text, yellow ? sim::YELLOW_TEXT : sim::WHITE_TEXT});
  }
  return line;
}

// The log reader's cut, below the first line's ruby band, prepared as the reader does it.
cv::Mat prepare_log_box(const cv::Mat& region, ocr::TextColor color) {
  // The cut has to be taller than MAX_RUBY_HEIGHT, or no rows are left to prepare.
  return ocr::prepare_log(region.rowRange(ocr::MAX_RUBY_HEIGHT, region.rows), color);
}

}  // namespace

// The label of both the HP and the PP samples, so a new form here changes what both are expected
// to read as.
std::string fraction_text(Fraction f) { return fmt::format("{}/{}", f.numerator, f.denominator); }

// Gives 0 to bound - 1; bound must be above 0. The standard fixes the numbers mt19937 produces but
// not how its distributions use them, so the plain remainder keeps a seed's samples the same with
// every standard library.
int random_below(std::mt19937& random, int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); }

void add_hp_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan) {
  // Every shape from 0/1 to 999/999: numerator digits ≤ denominator digits.
  std::vector<Fraction> values = {{0, 1}, {1, 1}, {999, 999}, {100, 999}, {1, 100}, {0, 364}};
  // Six pairs of digit counts, 1/1 up to 3/3, with 20 values each make 120, and the fixed ones
  // above bring the list to 126.
  for (int den_digits = 1; den_digits <= 3; ++den_digits) {
    for (int num_digits = 1; num_digits <= den_digits; ++num_digits) {
      for (int i = 0; i < 20; ++i) {
        const int denominator = random_with_digits(random, den_digits, 1);
        int numerator = random_with_digits(random, num_digits, 0);
        // With equal digit counts the numerator can come out larger: 87 over 45 becomes 45/45.
        // This keeps HP within its maximum and adds some full bars.
        if (numerator > denominator) numerator = denominator;
        values.push_back({numerator, denominator});
      }
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Leaves every other value out, 63 of 126. The values themselves were all drawn before, so
    // only the jitter of the skipped ones is not taken from the generator.
    if (plan.reduced && i % 2 == 1) continue;
    // In a reduced plan i is always even here, so i % 2 alone would give nothing but COMMAND.
    // Halving first makes the scenes alternate: 0 is COMMAND, 2 is MOVE, 4 is COMMAND.
    const HpScene scene = (plan.reduced ? i / 2 : i) % 2 == 0 ? HpScene::COMMAND : HpScene::MOVE;
    Canvas canvas;
    const Region region = sim::ally_hp_rect(scene);
    sim::fill_panel(canvas.frame, region, {44, 38, 34}, static_cast<unsigned>(i));
    sim::draw_ally_hp(canvas.frame, scene, values[i], jitter(random), plan.typeface);
    // The id keeps the index in the full list, so a reduced plan goes from hp-000 to hp-002.
    // `segments` stays empty, as the sample is a single text held in `expected`.
    samples.push_back({.kind = Kind::HP,
                       .font = plan.font,
                       .id = fmt::format("hp-{:03}-{}-{}", i, values[i].numerator, values[i].denominator),
                       .prepared = ocr::prepare_ally_hp(canvas.captured(region)),
                       .hint = ocr::OcrLayout::NUMBERS,
                       .expected = fraction_text(values[i]),
                       .segments = {}});
  }
}

void add_pp_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan) {
  const std::vector<int> maxima = {1, 5, 8, 10, 15, 16, 20, 24, 25, 30, 32, 35, 40, 48, 56, 64};
  // There are 16 maxima and three states of remaining PP, and 16 and 3 share no factor. So 48
  // samples pair each maximum with each state once, and 96 do it twice.
  for (int i = 0; i < (plan.reduced ? 48 : 96); ++i) {
    const int maximum = maxima[static_cast<std::size_t>(i) % maxima.size()];
    // A third each of full (white), half or less (yellow) and none left (red).
    const int current = i % 3 == 0 ? maximum : i % 3 == 1 ? 1 + random_below(random, (maximum + 1) / 2) : 0;
    const Fraction pp{std::min(current, maximum), maximum};
    const MoveScene scene = i % 2 == 0 ? MoveScene::COMMAND : MoveScene::POKEMON;
    const int slot = i % 4;
    Canvas canvas;
    const Region region = sim::move_pp_rect(scene, slot);
    sim::fill_panel(canvas.frame, region, {62, 54, 50}, static_cast<unsigned>(i));
    sim::draw_move_pp(canvas.frame, scene, slot, pp, jitter(random), plan.typeface);
    samples.push_back({.kind = Kind::PP,
                       .font = plan.font,
                       .id = fmt::format("pp-{:03}-{}-{}", i, pp.numerator, pp.denominator),
                       .prepared = ocr::prepare_move_pp(canvas.captured(region)),
                       .hint = ocr::OcrLayout::NUMBERS,
                       .expected = fraction_text(pp),
                       .segments = {}});
  }
}

void add_move_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan) {
  // The order matters, as the values 0, 1 and 2 are compared with (i + plan.draw) % 3 in a reduced
  // plan. Name 4 with draw 1 gives 5 % 3 = 2, so POKEMON; three draws in a row show a name in all
  // its looks.
  enum Variant { COMMAND, SELECTED, POKEMON };
  for (std::size_t i = 0; i < MOVE_NAMES.size(); ++i) {
    for (const Variant variant : {COMMAND, SELECTED, POKEMON}) {
      // Many fonts: each name once, the look turning with the name and the font.
      if (plan.reduced && static_cast<std::size_t>(variant) != (i + plan.draw) % 3) continue;
      // SELECTED is not a scene of its own but the COMMAND scene with a highlighted slot.
      const MoveScene scene = variant == POKEMON ? MoveScene::POKEMON : MoveScene::COMMAND;
      const bool selected = variant == SELECTED;
      const int slot = static_cast<int>(i % 4);
      Canvas canvas;
      const Region region = sim::move_name_rect(scene, slot);
      // `selected` sets the panel colour, the drawing of the text and the preparation of the cut,
      // and the three have to agree.
      sim::fill_panel(canvas.frame, region, selected ? sim::HIGHLIGHT_FILL : cv::Scalar(62, 54, 50),
                      static_cast<unsigned>(i));
      sim::draw_move_name(canvas.frame, scene, slot, MOVE_NAMES[i], selected, jitter(random), plan.typeface);
      const cv::Mat cut = canvas.captured(region);
      // The label goes through the reader's normalisation too, so it has the form that normalised
      // output would have.
      samples.push_back({.kind = Kind::MOVE,
                         .font = plan.font,
                         .id = fmt::format("move-{:03}-{}", i,
                                           variant == COMMAND    ? "command"
                                           : variant == SELECTED ? "selected"
                                                                 : "pokemon"),
                         .prepared = ocr::prepare_move_name(cut, selected),
                         .hint = ocr::OcrLayout::LINE,
                         .expected = ocr::normalize_ocr_text(MOVE_NAMES[i]),
                         .segments = {}});
    }
  }
}

// The game wraps its text to the box: a line always fits.
sim::TextLine make_line(std::mt19937& random, bool battle, const sim::Typeface* typeface) {
  // Leaves 24 pixels of the box's width free.
  const int room = (battle ? sim::battle_log_rect() : sim::general_log_rect()).width() - 24;
  // Draws again until a line fits. Width depends on the typeface, so two fonts may reject
  // different lines and then go on with different random numbers from the same seed. The box must
  // have room for at least some of the lines, or this never ends.
  for (;;) {
    sim::TextLine line = make_any_line(random, battle);
    if (sim::message_line_width(line, typeface) <= room) return line;
  }
}

void add_log_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan) {
  for (int i = 0; i < plan.log_samples; ++i) {
    // The two kinds of log alternate, odd numbers being battle logs.
    const bool battle = i % 2 == 1;
    std::vector<sim::MessageLine> lines = {{make_line(random, battle, plan.typeface), ""}};
    // About two boxes in three get a second line.
    if (random_below(random, 3) != 0) lines.push_back({make_line(random, battle, plan.typeface), ""});
    // Ruby comes only with the second line of a general log, in about one of four. It is drawn but
    // not added to the segments below, so it is not part of what should be read.
    if (!battle && lines.size() == 2 && random_below(random, 4) == 0) lines[1].ruby = "こうさん";  // masked band
    Canvas canvas;
    const Region region = battle ? sim::battle_log_rect() : sim::general_log_rect();
    sim::fill_panel(canvas.frame, region, battle ? cv::Scalar(22, 20, 20) : cv::Scalar(34, 30, 30),
                    static_cast<unsigned>(i));
    if (battle) {
      sim::draw_battle_log(canvas.frame, lines, jitter(random), plan.typeface);
    } else {
      sim::draw_general_log(canvas.frame, lines, jitter(random), plan.typeface);
    }
    // Yellow is let through only for battle logs, since make_any_line colours no run otherwise.
    // The answer goes into `segments`, and `expected` stays empty.
    Sample sample{.kind = Kind::LOG,
                  .font = plan.font,
                  .id = fmt::format("log-{:03}-{}", i, battle ? "battle" : "general"),
                  .prepared = prepare_log_box(canvas.captured(region),
                                              battle ? ocr::TextColor::WHITE_AND_YELLOW : ocr::TextColor::WHITE),
                  .hint = ocr::OcrLayout::BLOCK,
                  .expected = {},
                  .segments = {}};
    // One list per drawn line with one entry per run. The wide space between two runs is in none
    // of the entries.
    for (const sim::MessageLine& line : lines) {
      std::vector<std::string> segments;
      for (const sim::TextRun& run : line.runs) segments.push_back(ocr::normalize_ocr_text(run.text));
      sample.segments.push_back(std::move(segments));
    }
    samples.push_back(std::move(sample));
  }
}

}  // namespace arenavox::tools
