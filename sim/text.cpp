/*
 * Draws the game's text into BGR frames: FreeType turns each character into a coverage bitmap,
 * which is blended over the pixels already there. The drawing helpers pick a fixed screen region,
 * a size and a colour, then pass the string to the given typeface, or to a shared default that is
 * loaded once. Log lines and right-aligned counts rely on measured widths agreeing with what
 * drawing advances. Each typeface keeps its FreeType state behind a mutex, because setting a size
 * and loading a glyph both change it. The panel filler works without fonts and repeats its texture
 * for the same seed.
 */
#include "sim/text.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include "support/unicode.hpp"
#include <opencv2/imgcodecs.hpp>

namespace arenavox::sim {

namespace {

constexpr const char* NOTO_SANS_CJK_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

constexpr int MAX_RUBY_HEIGHT = 16;
// Two lines of 65 rows fill the 130 rows of either log region.
constexpr int LOG_LINE_HEIGHT = 65;
constexpr int LOG_PIXEL_SIZE = 40;
constexpr int RUBY_PIXEL_SIZE = 13;

const Typeface& or_default(const Typeface* typeface) {
  return typeface != nullptr ? *typeface : Typeface::noto_sans_cjk_bold();
}

support::Region slot_region(domains::MoveScene scene, int index, const support::Region& first) {
  return first.moved(index * domains::item_height(scene));
}

}  // namespace

// Callers hold the mutex from set_size until they have finished reading the glyph: the size and
// the glyph slot belong to the face, and each load overwrites the slot.
struct Typeface::Face {
  std::mutex mutex;  // FreeType faces are not thread-safe
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Rendering rendering;
  double em_ascent = 0.88;  // top of the em box above the baseline, in ems

  // The face goes before the library that owns it. Both checks matter when the Typeface
  // constructor throws halfway, since this destructor then runs with one or both still null.
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  void set_size(int pixel_size) {
    if (pixel_size <= 0) throw std::invalid_argument("Typeface: the pixel size must be positive");
    // A width of 0 tells FreeType to use the height for both.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
  }

  // Loads one glyph at the current size, rendered when `render`; false when the face cannot.
  bool load(char32_t c, bool render) {
    // Always the outline, antialiased as a game draws it: a face's own bitmaps for small sizes
    // are one bit a pixel, which a capture never shows.
    const FT_Int32 flags = (rendering.hinted ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING) | FT_LOAD_NO_BITMAP;
    if (rendering.embolden == 0) return FT_Load_Char(face, c, flags | (render ? FT_LOAD_RENDER : 0)) == 0;
    // Widened strokes widen the advance too, as a heavier weight of the face would.
    if (FT_Load_Char(face, c, flags) != 0) return false;
    FT_GlyphSlot glyph = face->glyph;
    if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      // Outline units are 1/64 px at this point, the same as the advance, so one value serves
      // both. It has to happen before rendering, which is why this path does not pass
      // FT_LOAD_RENDER.
      FT_Outline_Embolden(&glyph->outline, rendering.embolden);
      glyph->advance.x += rendering.embolden;
    }
    return !render || FT_Render_Glyph(glyph, FT_RENDER_MODE_NORMAL) == 0;
  }

  // Rounds 26.6 fixed point to the nearest pixel: 1250 (19.53 px) becomes (1250 + 32) >> 6 = 20.
  int advance() const { return static_cast<int>((face->glyph->advance.x + 32) >> 6); }
};

Typeface::Typeface(const std::filesystem::path& file, int face_index, Rendering rendering)
    : face_(std::make_unique<Face>()) {
  face_->rendering = rendering;
  if (FT_Init_FreeType(&face_->library) != 0) throw std::runtime_error("FreeType could not start");
  if (FT_New_Face(face_->library, file.string().c_str(), face_index, &face_->face) != 0) {
    throw std::runtime_error("cannot load the font face " + std::to_string(face_index) + " of " + file.string());
  }
  // CJK faces put the em box's top in the OS/2 typographic ascender.
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_->face, FT_SFNT_OS2));
      os2 != nullptr && os2->sTypoAscender > 0) {
    // Font units become ems here, so an ascender of 880 in a 1000-unit em gives 0.88. Without a
    // usable table the default stays.
    face_->em_ascent = static_cast<double>(os2->sTypoAscender) / face_->face->units_per_EM;
  }
}

Typeface::~Typeface() = default;

const Typeface& Typeface::noto_sans_cjk_bold() {
  // Initialisation of a local static is thread-safe, and if loading throws, the next call tries
  // again.
  static const Typeface typeface(NOTO_SANS_CJK_BOLD, 0);  // face 0: the Japanese one
  return typeface;
}

// Adds up the same rounded advances as draw, so text can be measured first and placed afterwards.
// The mutex is not recursive, so neither method may call the other while holding it.
int Typeface::width(std::string_view text, int pixel_size) const {
  std::scoped_lock lock(face_->mutex);
  face_->set_size(pixel_size);
  int width = 0;
  for (char32_t c : support::unicode::to_utf32(text)) {
    if (face_->load(c, false)) width += face_->advance();
  }
  return width;
}

int Typeface::draw(cv::Mat& image, std::string_view text, cv::Point top_left, int pixel_size,
                   const cv::Scalar& colour) const {
  if (image.type() != CV_8UC3) throw std::invalid_argument("Typeface::draw needs an 8-bit BGR image");
  std::scoped_lock lock(face_->mutex);
  face_->set_size(pixel_size);
  // At 30 px with an ascent of 0.88, 26.4 rounds to 26, so text with its top at 949 has its
  // baseline at 975.
  const int baseline = top_left.y + static_cast<int>(face_->em_ascent * pixel_size + 0.5);
  int pen = top_left.x;
  for (char32_t c : support::unicode::to_utf32(text)) {
    if (!face_->load(c, true)) continue;
    const FT_GlyphSlot glyph = face_->face->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    // Blank glyphs such as spaces have an empty bitmap and pass through to the advance below.
    if (bitmap.rows > 0 && bitmap.width > 0 && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      throw std::runtime_error("Typeface::draw: a glyph came without 8-bit coverage");
    }
    const int x0 = pen + glyph->bitmap_left;
    // bitmap_top counts upwards from the baseline while image rows count downwards, hence the
    // subtraction.
    const int y0 = baseline - glyph->bitmap_top;
    for (int row = 0; row < static_cast<int>(bitmap.rows); ++row) {
      const int y = y0 + row;
      if (y < 0 || y >= image.rows) continue;
      // Rows are pitch bytes apart, which may be more than the bitmap's width.
      const unsigned char* coverage = bitmap.buffer + row * bitmap.pitch;
      auto* pixels = image.ptr<cv::Vec3b>(y);
      for (int column = 0; column < static_cast<int>(bitmap.width); ++column) {
        const int x = x0 + column;
        if (x < 0 || x >= image.cols || coverage[column] == 0) continue;
        const double alpha = coverage[column] / 255.0;
        for (int channel = 0; channel < 3; ++channel) {
          // Coverage 128 of colour 248 over a pixel of 50 gives about 149.
          const double blended = pixels[x][channel] * (1.0 - alpha) + colour[channel] * alpha;
          pixels[x][channel] = cv::saturate_cast<unsigned char>(blended);
        }
      }
    }
    // The pen moves even when the glyph was clipped away, so the returned advance does not depend
    // on the image's size.
    pen += face_->advance();
  }
  return pen - top_left.x;
}

support::Region ally_hp_rect(domains::HpScene scene) {
  return scene == domains::HpScene::COMMAND ? support::Region{946, 982, 200, 380}
                                            : support::Region{1002, 1038, 180, 360};
}

// In the COMMAND scene the PP count has its own band below the name (rows 662 to 698 against 610
// to 646); otherwise both share rows 381 to 420 side by side.
support::Region move_name_rect(domains::MoveScene scene, int index) {
  return scene == domains::MoveScene::COMMAND ? slot_region(scene, index, {610, 646, 1480, 1873})
                                              : slot_region(scene, index, {381, 420, 880, 1340});
}

support::Region move_pp_rect(domains::MoveScene scene, int index) {
  return scene == domains::MoveScene::COMMAND ? slot_region(scene, index, {662, 698, 1749, 1873})
                                              : slot_region(scene, index, {381, 420, 1345, 1505});
}

support::Region general_log_rect() { return {811, 941, 535, 1388}; }
support::Region battle_log_rect() { return {782, 912, 285, 1650}; }

cv::Scalar pp_colour(domains::Fraction pp) {
  // Zero must be tested first, as it would also pass the half test.
  if (pp.numerator == 0) return RED_TEXT;
  // Doubling avoids a rounding division: 8/16 is yellow, 9/16 white, 7/15 yellow.
  if (pp.numerator * 2 <= pp.denominator) return YELLOW_TEXT;
  return WHITE_TEXT;
}

void draw_ally_hp(cv::Mat& frame, domains::HpScene scene, domains::Fraction hp, cv::Point offset,
                  const Typeface* typeface) {
  const support::Region region = ally_hp_rect(scene);
  const std::string text = std::to_string(hp.numerator) + "/" + std::to_string(hp.denominator);
  or_default(typeface).draw(frame, text, cv::Point(region.left + 10, region.top + 3) + offset, 30, WHITE_TEXT);
}

void draw_move_name(cv::Mat& frame, domains::MoveScene scene, int index, std::string_view name, bool selected,
                    cv::Point offset, const Typeface* typeface) {
  const support::Region region = move_name_rect(scene, index);
  const bool command = scene == domains::MoveScene::COMMAND;
  const int size = command ? 30 : 32;
  // The selection changes the colour in the COMMAND scene only; elsewhere `selected` has no
  // effect.
  const cv::Scalar& colour = selected && command ? DARK_TEXT : WHITE_TEXT;
  or_default(typeface).draw(
      frame, name, cv::Point(region.left + 60, region.top + (region.height() - size) / 2) + offset, size, colour);
}

void draw_move_pp(cv::Mat& frame, domains::MoveScene scene, int index, domains::Fraction pp, cv::Point offset,
                  const Typeface* face) {
  const support::Region region = move_pp_rect(scene, index);
  const int size = scene == domains::MoveScene::COMMAND ? 28 : 30;
  const std::string text = std::to_string(pp.numerator) + "/" + std::to_string(pp.denominator);
  const Typeface& typeface = or_default(face);
  // The text ends 10 px inside the right edge whatever its length: a count 100 px wide in a region
  // ending at 1873 starts at 1763. The width must be measured at the size it is drawn with.
  const int right_aligned = region.right - 10 - typeface.width(text, size);
  typeface.draw(frame, text, cv::Point(right_aligned, region.top + (region.height() - size) / 2) + offset, size,
                pp_colour(pp));
}

namespace {

// Lines below their ruby bands; the runs of a line are a full-width space apart.
void draw_message_lines(cv::Mat& frame, const support::Region& region, const std::vector<MessageLine>& lines,
                        cv::Point offset, const Typeface& typeface) {
  const int space = typeface.width("\u3000", LOG_PIXEL_SIZE);
  // Lines after the second are silently dropped.
  for (std::size_t i = 0; i < lines.size() && i < 2; ++i) {
    // In the general log the first line's top is 811 + 16 + 2 = 829 and the second's 894, so its
    // 40 px em box ends at 934, inside the region's 941.
    const int top = region.top + MAX_RUBY_HEIGHT + 2 + static_cast<int>(i) * LOG_LINE_HEIGHT + offset.y;
    const int left = region.left + 12 + offset.x;
    int pen = left;
    for (const TextRun& run : lines[i].runs) {
      // The space depends on the pen having moved, not on the run's index, so an empty first run
      // leaves no gap before the next.
      if (pen != left) pen += space;
      pen += typeface.draw(frame, run.text, {pen, top}, LOG_PIXEL_SIZE, run.colour);
    }
    if (!lines[i].ruby.empty()) {
      // The 13 px ruby starts 16 rows above its line, which leaves 3 rows between their em boxes.
      typeface.draw(frame, lines[i].ruby, {left, top - MAX_RUBY_HEIGHT}, RUBY_PIXEL_SIZE, WHITE_TEXT);
    }
  }
}

}  // namespace

void draw_general_log(cv::Mat& frame, const std::vector<MessageLine>& lines, cv::Point offset,
                      const Typeface* typeface) {
  draw_message_lines(frame, general_log_rect(), lines, offset, or_default(typeface));
}

void draw_battle_log(cv::Mat& frame, const std::vector<MessageLine>& lines, cv::Point offset,
                     const Typeface* typeface) {
  draw_message_lines(frame, battle_log_rect(), lines, offset, or_default(typeface));
}

int message_line_width(const TextLine& line, const Typeface* typeface) {
  const Typeface& face = or_default(typeface);
  const int space = face.width("\u3000", LOG_PIXEL_SIZE);
  int width = 0;
  // Testing for a width above zero mirrors the pen test in draw_message_lines, so both place the
  // spaces alike.
  for (const TextRun& run : line) width += (width > 0 ? space : 0) + face.width(run.text, LOG_PIXEL_SIZE);
  return width;
}

void fill_panel(cv::Mat& frame, const support::Region& region, const cv::Scalar& base, unsigned seed) {
  // Intersecting with the frame keeps the writes in bounds; a region wholly outside paints
  // nothing. Pixels are accessed as cv::Vec3b, so the frame must be 8-bit with three channels.
  const cv::Rect clipped = region.rect() & cv::Rect(0, 0, frame.cols, frame.rows);
  // The standard fixes this generator's sequence, and one number is drawn per pixel in row order,
  // so changing the loop order or the clipping changes the texture.
  std::minstd_rand random(seed);
  for (int y = clipped.y; y < clipped.y + clipped.height; ++y) {
    auto* pixels = frame.ptr<cv::Vec3b>(y);
    // A slow diagonal shade plus grain, so no two rows are alike.
    for (int x = clipped.x; x < clipped.x + clipped.width; ++x) {
      // Shade runs from -4 to 4: at x = 100, y = 10, 120 % 97 = 23, 23 / 12 = 1, giving -3.
      const int shade = ((x + 2 * y) % 97) / 12 - 4;
      const int grain = static_cast<int>(random() % 13) - 6;
      for (int channel = 0; channel < 3; ++channel) {
        // Shade and grain together shift a pixel by at most 10, equally in all channels, and a
        // bright base such as 246 can reach 256, which saturate_cast holds at 255.
        pixels[x][channel] = cv::saturate_cast<unsigned char>(base[channel] + shade + grain);
      }
    }
  }
}

}  // namespace arenavox::sim
