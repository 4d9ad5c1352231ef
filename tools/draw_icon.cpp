// Draws the window icon, a loudspeaker sending two waves on a rounded indigo-to-teal square,
// and writes it as a Windows icon file in the sizes a desktop asks for: the resource root's
// arenavox.ico (from the build tree, the source tree's resources/arenavox.ico), or the file
// given as the only argument. The shapes are measured on the unit square and every pixel is
// averaged over a grid of samples, in plain arithmetic, so a second run gives the same bytes.
// Sizes up to 64 are stored as 32-bit bitmaps with their transparency mask, 256 as a PNG, as
// the icon format defines both.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "repository/resources.hpp"
#include "tools/common/command_line.hpp"

namespace {

constexpr std::array<int, 6> SIZES = {16, 24, 32, 48, 64, 256};
// Up to this size an entry is a bitmap; larger ones are PNG.
constexpr int LARGEST_BITMAP = 64;

struct Point {
  double x;
  double y;
};

// Straight (not premultiplied) colour, each channel 0..1.
struct Colour {
  double r;
  double g;
  double b;
};

constexpr Colour INDIGO{0x39 / 255.0, 0x49 / 255.0, 0xAB / 255.0};
constexpr Colour TEAL{0x00 / 255.0, 0x89 / 255.0, 0x7B / 255.0};
constexpr Colour WHITE{1.0, 1.0, 1.0};
constexpr Colour AMBER{0xFF / 255.0, 0xD5 / 255.0, 0x4F / 255.0};

// The square with rounded corners that carries everything.
bool in_background(Point p) {
  constexpr double INSET = 0.03;
  constexpr double RADIUS = 0.2;
  const double left = INSET + RADIUS;
  const double right = 1.0 - INSET - RADIUS;
  const double dx = std::max({left - p.x, 0.0, p.x - right});
  const double dy = std::max({left - p.y, 0.0, p.y - right});
  if (p.x < INSET || p.x > 1.0 - INSET || p.y < INSET || p.y > 1.0 - INSET) return false;
  return dx * dx + dy * dy <= RADIUS * RADIUS;
}

// Even-odd rule: a point is inside when a ray from it crosses the outline an odd number of times.
bool in_polygon(Point p, const std::vector<Point>& outline) {
  bool inside = false;
  for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
    const Point a = outline[i];
    const Point b = outline[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// The loudspeaker: a box and its cone, facing right.
bool in_speaker(Point p) {
  static const std::vector<Point> outline = {{0.17, 0.39}, {0.31, 0.39}, {0.49, 0.23},
                                             {0.49, 0.77}, {0.31, 0.61}, {0.17, 0.61}};
  return in_polygon(p, outline);
}

// Two arcs around the cone's mouth, each a ring cut to ±48° about the horizontal.
bool in_waves(Point p) {
  constexpr Point CENTRE{0.50, 0.50};
  constexpr double HALF_THICKNESS = 0.035;
  constexpr std::array<double, 2> RADII = {0.16, 0.29};
  const double dx = p.x - CENTRE.x;
  const double dy = p.y - CENTRE.y;
  if (dx <= 0.0 || std::abs(std::atan2(dy, dx)) > 48.0 * std::numbers::pi / 180.0) return false;
  const double distance = std::sqrt(dx * dx + dy * dy);
  return std::any_of(RADII.begin(), RADII.end(),
                     [distance](double radius) { return std::abs(distance - radius) <= HALF_THICKNESS; });
}

// The colour at a point, or nothing outside the icon.
bool colour_at(Point p, Colour& colour) {
  if (!in_background(p)) return false;
  if (in_speaker(p)) {
    colour = WHITE;
  } else if (in_waves(p)) {
    colour = AMBER;
  } else {
    // Top to bottom, indigo to teal.
    const double t = std::clamp((p.y - 0.03) / 0.94, 0.0, 1.0);
    colour = {INDIGO.r + (TEAL.r - INDIGO.r) * t, INDIGO.g + (TEAL.g - INDIGO.g) * t,
              INDIGO.b + (TEAL.b - INDIGO.b) * t};
  }
  return true;
}

std::uint8_t to_byte(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// The icon at `size` pixels square, 8-bit BGRA with straight alpha.
cv::Mat draw(int size) {
  constexpr int SAMPLES = 8;  // per pixel and direction
  cv::Mat image(size, size, CV_8UC4);
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      double r = 0.0;
      double g = 0.0;
      double b = 0.0;
      int covered = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          const Point p{(col + (sx + 0.5) / SAMPLES) / size, (row + (sy + 0.5) / SAMPLES) / size};
          Colour colour{};
          if (!colour_at(p, colour)) continue;
          r += colour.r;
          g += colour.g;
          b += colour.b;
          ++covered;
        }
      }
      auto& pixel = image.at<cv::Vec4b>(row, col);
      if (covered == 0) {
        pixel = {0, 0, 0, 0};
        continue;
      }
      pixel = {to_byte(b / covered), to_byte(g / covered), to_byte(r / covered),
               to_byte(static_cast<double>(covered) / (SAMPLES * SAMPLES))};
    }
  }
  return image;
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// A bitmap entry: the header of a device-independent bitmap of twice the height (the colour
// rows and the mask rows), the BGRA rows bottom up, then the 1-bit mask (1 = transparent) with
// rows padded to four bytes.
std::vector<std::uint8_t> bitmap_entry(const cv::Mat& image) {
  const int size = image.rows;
  const int mask_stride = (size + 31) / 32 * 4;
  std::vector<std::uint8_t> out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, static_cast<std::uint32_t>(size * 2));
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // uncompressed
  put32(out, static_cast<std::uint32_t>(size * size * 4 + mask_stride * size));
  for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution and palette: unused
  for (int row = size - 1; row >= 0; --row) {
    for (int col = 0; col < size; ++col) {
      const auto& pixel = image.at<cv::Vec4b>(row, col);
      out.insert(out.end(), {pixel[0], pixel[1], pixel[2], pixel[3]});
    }
  }
  for (int row = size - 1; row >= 0; --row) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(mask_stride), 0);
    for (int col = 0; col < size; ++col) {
      if (image.at<cv::Vec4b>(row, col)[3] == 0) mask[static_cast<std::size_t>(col / 8)] |= 0x80 >> (col % 8);
    }
    out.insert(out.end(), mask.begin(), mask.end());
  }
  return out;
}

std::vector<std::uint8_t> png_entry(const cv::Mat& image) {
  std::vector<std::uint8_t> out;
  if (!cv::imencode(".png", image, out, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
    throw std::runtime_error("the PNG encoder failed");
  }
  return out;
}

// The icon file: its directory, one entry per size, then the entries' data in the same order.
std::vector<std::uint8_t> icon_file() {
  std::vector<std::vector<std::uint8_t>> entries;
  for (const int size : SIZES) {
    const cv::Mat image = draw(size);
    entries.push_back(size <= LARGEST_BITMAP ? bitmap_entry(image) : png_entry(image));
  }
  std::vector<std::uint8_t> out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(SIZES.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(SIZES.size());
  for (std::size_t i = 0; i < SIZES.size(); ++i) {
    const auto side = static_cast<std::uint8_t>(SIZES[i] == 256 ? 0 : SIZES[i]);  // 0 stands for 256
    out.insert(out.end(), {side, side, 0, 0});                                    // width, height, no palette, reserved
    put16(out, 1);                                                                // planes
    put16(out, 32);                                                               // bits per pixel
    put32(out, static_cast<std::uint32_t>(entries[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path file = arenavox::repository::resources::get_resources_path() / "arenavox.ico";
  CLI::App app("Draws the window icon and writes it as a Windows icon file.", "arenavox-sv-draw-icon");
  app.add_option("FILE", file, "the icon file to write")->capture_default_str();
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  try {
    const std::vector<std::uint8_t> bytes = icon_file();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    std::cout << file.string() << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "draw-icon: " << error.what() << '\n';
    return 1;
  }
}
