/*
 * Paints one frame's readings onto a copy of that frame and picks a distinct file name for each
 * resulting picture. draw_overlay builds a Canvas, which holds the copied pixels and the
 * rectangles of the labels placed so far, and hands it to one draw function per kind of reading.
 * Since a label gives way to those already placed, the order of these calls decides which labels
 * stay beside their boxes. Readings that are absent are skipped. The file names are worked out
 * separately, from the frames' paths alone.
 */
#include "tools/common/overlay.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "repository/images.hpp"
#include "services/images/hp.hpp"
#include "services/images/pokemons.hpp"
#include "services/images/references.hpp"
#include "services/ocr/hp.hpp"
#include "services/ocr/logs.hpp"
#include "services/ocr/moves.hpp"
#include "sim/text.hpp"

namespace arenavox::tools {

namespace {

using support::Region;

// Channels are in OpenCV's blue, green, red order, so {80, 80, 240} is red and {40, 190, 250}
// amber.
const cv::Scalar PASSED{80, 220, 80};
const cv::Scalar FAILED{80, 80, 240};
const cv::Scalar CANDIDATE{40, 190, 250};
const cv::Scalar TITLE{250, 250, 250};
constexpr int TEXT_SIZE = 18;
constexpr int LABEL_HEIGHT = TEXT_SIZE + 8;

// Draws the boxes and their labels; a label that would cover one already placed goes below it.
class Canvas {
 public:
  // Cloned because copies of a cv::Mat share their pixels: drawing must not reach the caller's
  // frame.
  explicit Canvas(const support::Frame& frame) : image_(frame.clone()) {}

  void box(const Region& region, const std::string& text, const cv::Scalar& colour) {
    cv::rectangle(image_, region.rect(), colour, 2);
    // The label ends 2 pixels above the box, or starts 2 below it when the picture's top is too
    // near: a box at 100 has its label at 72, one at 20 would need -8 and gets it underneath.
    const int above = region.top - LABEL_HEIGHT - 2;
    label(text, {region.left, above >= 0 ? above : region.bottom + 2}, colour);
  }

  // The outline of a frame-sized mask, labelled at its top left.
  void outline(const cv::Mat& mask, const std::optional<std::string>& text, const cv::Scalar& colour) {
    // A mask of another size would outline the wrong places, and findContours needs this pixel
    // type here, so such a mask draws neither outline nor label.
    if (mask.size() != image_.size() || mask.type() != CV_8UC1) return;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::drawContours(image_, contours, -1, colour, 2);
    // An all-zero mask has empty bounds and therefore gets no label.
    const cv::Rect bounds = cv::boundingRect(mask);
    if (text && !bounds.empty()) label(*text, {bounds.x, std::max(0, bounds.y - LABEL_HEIGHT - 2)}, colour);
  }

  void label(const std::string& text, cv::Point at, const cv::Scalar& colour) {
    const sim::Typeface& face = sim::Typeface::noto_sans_cjk_bold();
    cv::Rect area(at.x, at.y, face.width(text, TEXT_SIZE) + 8, LABEL_HEIGHT);
    // Each step down is a whole label height, repeated until nothing overlaps; it ends because the
    // placed labels are finite. With a label at y 8 (to 34), one wanted at 20 overlaps it and
    // moves to 46. Labels that merely touch share no area and may stay.
    while (std::ranges::any_of(placed_, [&](const cv::Rect& other) { return (other & area).area() > 0; })) {
      area.y += LABEL_HEIGHT;
    }
    // Recorded before clipping, so a label partly or wholly off the picture still holds its place.
    placed_.push_back(area);
    // Taking a part of a cv::Mat beyond its edges throws, so only the visible part is darkened.
    const cv::Rect inside = area & cv::Rect(0, 0, image_.cols, image_.rows);
    if (inside.empty()) return;
    image_(inside) *= 0.3;  // a dark ground that any screen leaves legible
    face.draw(image_, text, {area.x + 4, area.y + 3}, TEXT_SIZE, colour);
  }

  // Callable only on an expiring Canvas, since it moves the picture out; it must be the last use.
  cv::Mat image() && { return std::move(image_); }

 private:
  cv::Mat image_;
  std::vector<cv::Rect> placed_;
};

// Where two pieces share a region (the Y and the B icon at the centre bottom), the one that
// passed is drawn last, over the other.
void draw_pieces(Canvas& canvas, const std::vector<services::images::PieceScore>& pieces) {
  std::vector<const services::images::PieceScore*> order;
  for (const auto& piece : pieces) order.push_back(&piece);
  // The partition is stable, so within the failed and the passed group the pieces keep their given
  // order.
  std::ranges::stable_partition(order, [](const auto* piece) { return !piece->passes(); });
  for (const auto* piece_pointer : order) {
    const auto& piece = *piece_pointer;
    canvas.box(piece.place.searched(),
               fmt::format("{} {:.3f} {}", repository::images::SceneImageLoader::file_stem(piece.place.piece),
                           piece.score, threshold_text(piece.place.threshold)),
               piece.passes() ? PASSED : FAILED);
  }
}

// A place without an id shows "-", and the name is added only when a Pokémon was found for it.
void draw_team(Canvas& canvas, const std::vector<services::RecognizedPlace>& team) {
  for (const auto& [match, pokemon] : team) {
    const auto& [id, score, accepted] = match.match;
    std::string text = fmt::format("{} {:.3f}", id.value_or("-"), score);
    if (pokemon) text += " " + pokemon->name;
    if (!accepted) text += " (best candidate)";
    canvas.box(services::images::opponent_place_region(match.placed.place), text, accepted ? PASSED : CANDIDATE);
  }
}

void draw_hp(Canvas& canvas, const FrameReadings& readings) {
  using domains::HpScene;
  // Both scenes are drawn whatever scene the frame shows. A missing map draws nothing, while a map
  // without an entry for the scene gives a red box.
  for (const HpScene scene : {HpScene::COMMAND, HpScene::MOVE}) {
    if (readings.opponent_hp) {
      const auto read = readings.opponent_hp->find(scene);
      canvas.box(services::images::hp::gauge_position(scene),
                 read == readings.opponent_hp->end()
                     ? fmt::format("opponent HP {}: no bar", domains::to_string(scene))
                     : fmt::format("opponent HP {} {:.1f}%", domains::to_string(scene), read->second * 100),
                 read == readings.opponent_hp->end() ? FAILED : PASSED);
    }
    if (readings.ally_hp) {
      const auto read = readings.ally_hp->find(scene);
      canvas.box(services::ocr::ally_hp_position(scene),
                 read == readings.ally_hp->end() ? fmt::format("ally HP {}: not read", domains::to_string(scene))
                                                 : fmt::format("ally HP {} {}/{}", domains::to_string(scene),
                                                               read->second.numerator, read->second.denominator),
                 read == readings.ally_hp->end() ? FAILED : PASSED);
    }
  }
}

void draw_log(Canvas& canvas, const domains::Log& log) {
  // Every type other than BATTLE is drawn at the general region.
  const Region region =
      log.type == domains::LogType::BATTLE ? services::ocr::BATTLE_LOG_REGION : services::ocr::GENERAL_LOG_REGION;
  canvas.box(region, fmt::format("log {}: {}", domains::to_string(log.type), fmt::join(log.lines, " / ")), PASSED);
}

void draw_moves(Canvas& canvas, const domains::Moves& moves, domains::MoveScene scene) {
  for (int slot = 0; slot < static_cast<int>(moves.items().size()) && slot < 4; ++slot) {
    const auto& move = moves.items()[static_cast<std::size_t>(slot)];
    const Region name = services::ocr::move_name_region(scene, slot);
    const Region pp = services::ocr::move_pp_region(scene, slot);
    const Region mark = services::images::mark_region(scene, slot).widened(services::images::MARK_BUFFER);
    // An unread move gets just its name box in red; there is no PP or mark to show for it.
    if (!move) {
      canvas.box(name, fmt::format("move {}: not read", slot + 1), FAILED);
      continue;
    }
    canvas.box(name, fmt::format("move {} {}{}", slot + 1, move->name, move->selected ? " (cursor)" : ""), PASSED);
    canvas.box(pp, move->pp ? fmt::format("PP {}/{}", move->pp->numerator, move->pp->denominator) : "PP -",
               move->pp ? PASSED : FAILED);
    canvas.box(mark, move->effectiveness ? std::string(domains::to_string(*move->effectiveness)) : "no mark",
               move->effectiveness ? PASSED : FAILED);
  }
}

// The omen regions' outlines (the inner one in green, the outer one in red) and what was made of
// the frame: the omen, or the tera type scores, best first.
void draw_terastal(Canvas& canvas, const services::terastal::TerastalObservation& observation,
                   const repository::TerastalOmenModel& masks) {
  std::string text = "terastal omen";
  if (observation.scores) {
    // Sorted as a copy, because the observation is const. Up to three scores are printed: 120,
    // 340, 90 and 200 give 340, 200, 120.
    std::vector<domains::TeraTypeDetection> scores = *observation.scores;
    std::ranges::stable_sort(scores, std::ranges::greater{}, &domains::TeraTypeDetection::color_score);
    std::vector<std::string> best;
    for (std::size_t i = 0; i < scores.size() && i < 3; ++i) {
      best.push_back(fmt::format("{} {:.0f}", domains::to_string(scores[i].type), scores[i].color_score));
    }
    text = fmt::format("tera type scores {}", fmt::join(best, ", "));
  }
  // The outer outline goes first and unlabelled, so the inner one lies on top where they meet and
  // carries the text.
  canvas.outline(masks.mask_outer, std::nullopt, FAILED);
  canvas.outline(masks.mask_inner, text, PASSED);
}

// A file name as a file system that ignores case compares it.
std::string folded(std::string name) {
  // The unsigned char parameter keeps bytes above 127, as in UTF-8 names, within the range
  // std::tolower accepts.
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace

cv::Mat draw_overlay(const support::Frame& frame, const FrameReadings& readings, std::string_view title,
                     const repository::TerastalOmenModel* omen_masks) {
  Canvas canvas(frame);
  // Placed before all other labels, so the title is never pushed from its corner.
  canvas.label(fmt::format("{}   {}", title, readings.scene ? domains::to_string(*readings.scene) : "no scene"), {8, 8},
               TITLE);
  // The readings first, so that their labels keep their places; the pieces' make way.
  if (readings.team) draw_team(canvas, *readings.team);
  draw_hp(canvas, readings);
  if (readings.log) draw_log(canvas, *readings.log);
  // The outer optional tells whether moves were requested on this frame, the inner one whether any
  // were read; both must be set before the double dereference below.
  if (readings.moves && *readings.moves && readings.scene) {
    if (const auto scene = shown_move_scene(*readings.scene)) draw_moves(canvas, **readings.moves, *scene);
  }
  if (readings.terastal && omen_masks) draw_terastal(canvas, *readings.terastal, *omen_masks);
  draw_pieces(canvas, readings.pieces);
  return std::move(canvas).image();
}

// Works in two passes over the frames, with results at the frames' own indices. For day1/0001.jpg,
// day2/0001.jpg and day1/0002.jpg, the first pass settles 0002.png, and the second gives
// day1-0001.png and day2-0001.png.
std::vector<std::filesystem::path> overlay_file_names(const std::vector<std::filesystem::path>& frames) {
  namespace fs = std::filesystem;
  std::map<std::string, int> plain_counts;
  for (const fs::path& frame : frames) ++plain_counts[folded(frame.stem().string() + ".png")];
  std::vector<fs::path> names(frames.size());
  std::set<std::string> taken;
  // The names no other frame has first: they stay as they are whatever the others become.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string plain = frames[i].stem().string() + ".png";
    if (plain_counts[folded(plain)] > 1) continue;
    names[i] = plain;
    // Reserved before any name is built with a folder, so a lone day1-0001.jpg keeps its name and
    // day1/0001.jpg has to take a number if 0001.png is shared.
    taken.insert(folded(plain));
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // An empty name marks a frame that the first pass left open.
    if (!names[i].empty()) continue;
    // The folder's own name, also for "./0001.jpg"; none for a frame at the root.
    const std::string folder = fs::absolute(frames[i]).lexically_normal().parent_path().filename().string();
    // The insertion below both tests and reserves the name. If the numbered name is taken too, the
    // number is appended again: the third frame goes from x to x-3, then x-3-3.
    std::string name = (folder.empty() ? "" : folder + "-") + frames[i].stem().string();
    while (!taken.insert(folded(name + ".png")).second) name += fmt::format("-{}", i + 1);
    names[i] = name + ".png";
  }
  return names;
}

}  // namespace arenavox::tools
