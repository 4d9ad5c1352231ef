#include "sim/terastal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sim/capture.hpp"
#include "sim/screens.hpp"
#include "sim/textures.hpp"

namespace arenavox::sim {

namespace {

using domains::TeraType;
using support::Frame;
using support::FRAME_HEIGHT;
using support::FRAME_WIDTH;

// The omen regions are ellipses around one centre; the light of the omen reaches a little past
// the inner one and fades out well before the ring of the outer one begins.
const cv::Point OMEN_CENTRE(960, 520);
const cv::Size INNER_AXES(360, 330);
const cv::Size LIGHT_AXES(390, 360);
constexpr double LIGHT_FADE = 0.12;  // of the light's radius
const cv::Size OUTER_INNER_AXES(470, 430);
const cv::Size OUTER_AXES(600, 500);

// The conventional type colours, RGB.
constexpr std::array<std::uint32_t, 18> TYPE_RGB = {
    0xA8A878,  // normal
    0xF08030,  // fire
    0x6890F0,  // water
    0xF8D030,  // electric
    0x78C850,  // grass
    0x98D8D8,  // ice
    0xC03028,  // fighting
    0xA040A0,  // poison
    0xE0C068,  // ground
    0xA890F0,  // flying
    0xF85888,  // psychic
    0xA8B820,  // bug
    0xB8A038,  // rock
    0x705898,  // ghost
    0x7038F8,  // dragon
    0x705848,  // dark
    0xB8B8D0,  // steel
    0xEE99AC,  // fairy
};

// Stellar's crystal shows the whole rainbow, facet by facet (RGB).
constexpr std::array<std::uint32_t, 8> STELLAR_RGB = {0xFF3838, 0xFF9A1E, 0xFFE032, 0x3CE63C,
                                                      0x28C8FF, 0x3C50FF, 0xA03CFF, 0xFF3CB4};

cv::Scalar bgr(std::uint32_t rgb) { return cv::Scalar(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff); }

double unit(Rng& rng) { return static_cast<double>(rng.next() >> 11) * 0x1.0p-53; }

// Behind the tera colours the backdrop keeps between a tenth of its brightness (too dark to
// count) and a fifth (its brightest parts count), depending on the shot.
double backdrop_dim(const TerastalShot& shot) {
  Rng rng(shot.background_seed * 0x85eb + shot.pokemon_seed);
  return 0.1 + 0.12 * unit(rng);
}

// A triangle wave with period 1 between 0 and 1: uniform values from a uniform phase.
double triangle(double phase) { return 1.0 - std::abs(2.0 * (phase - std::floor(phase)) - 1.0); }

cv::Mat ellipse_mask(cv::Size axes) {
  cv::Mat mask = cv::Mat::zeros(FRAME_HEIGHT, FRAME_WIDTH, CV_8UC1);
  cv::ellipse(mask, OMEN_CENTRE, axes, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  return mask;
}

// The Pokémon of a shot: a body, a head, limbs and a face, drawn in its colours, with its mask.
struct Pokemon {
  cv::Mat mask;
  cv::Point centre;
  cv::Point head;
  cv::Size head_axes;
};

Pokemon draw_pokemon(Frame& frame, std::uint64_t seed) {
  Rng rng(seed * 0x3c6ef372 + 17);
  const cv::Scalar skin(rng.uniform(30, 220), rng.uniform(30, 220), rng.uniform(30, 220));
  const cv::Scalar marking(rng.uniform(30, 230), rng.uniform(30, 230), rng.uniform(30, 230));
  const cv::Point centre(960 + rng.uniform(-40, 40), 610 + rng.uniform(-30, 30));
  const cv::Size body(rng.uniform(200, 280), rng.uniform(170, 220));
  const cv::Size head_axes(rng.uniform(110, 160), rng.uniform(100, 135));
  const cv::Point head(centre.x + rng.uniform(-50, 50), centre.y - body.height - head_axes.height / 3);

  Pokemon pokemon{
      .mask = cv::Mat::zeros(frame.size(), CV_8UC1), .centre = centre, .head = head, .head_axes = head_axes};
  const auto blob = [&](cv::Point at, cv::Size axes, double angle, const cv::Scalar& colour) {
    cv::ellipse(frame, at, axes, angle, 0, 360, colour, cv::FILLED, cv::LINE_AA);
    cv::ellipse(pokemon.mask, at, axes, angle, 0, 360, cv::Scalar(255), cv::FILLED);
  };
  // Limbs first, so that the body covers their roots.
  const int limbs = rng.uniform(2, 4);
  for (int limb = 0; limb < limbs; ++limb) {
    const int side = limb % 2 == 0 ? -1 : 1;
    const bool leg = limb >= 2;
    const cv::Point at(centre.x + side * (body.width - rng.uniform(10, 50)),
                       centre.y + (leg ? body.height - 20 : rng.uniform(-60, 30)));
    blob(at, {rng.uniform(45, 80), rng.uniform(80, 130)}, side * rng.uniform(10, 50), skin * 0.85);
  }
  blob(centre, body, rng.uniform(-8, 8), skin);
  blob(head, head_axes, rng.uniform(-10, 10), skin);
  // Ears or horns.
  for (const int side : {-1, 1}) {
    const cv::Point at(head.x + side * head_axes.width * 2 / 3, head.y - head_axes.height + 10);
    blob(at, {rng.uniform(20, 40), rng.uniform(40, 70)}, side * 25, marking);
  }
  // A belly patch and the face.
  cv::ellipse(frame, {centre.x, centre.y + body.height / 4}, {body.width / 2, body.height / 2}, 0, 0, 360, marking,
              cv::FILLED, cv::LINE_AA);
  for (const int side : {-1, 1}) {
    const cv::Point eye(head.x + side * head_axes.width / 3, head.y - head_axes.height / 8);
    cv::ellipse(frame, eye, {16, 22}, 0, 0, 360, cv::Scalar(245, 245, 245), cv::FILLED, cv::LINE_AA);
    cv::circle(frame, eye + cv::Point(side * 3, 4), 9, cv::Scalar(30, 25, 25), cv::FILLED, cv::LINE_AA);
  }
  return pokemon;
}

// The omen's light at one pixel in OpenCV's 8-bit HSV: a blue hue (H 92 to 120, a third of it
// in 100 to 114), bright (V 231 to 255) and pale, its saturations spread evenly: four
// fifths of the light below S 88, the rest up to 144. The fields are smooth, so that JPEG's
// halved colour resolution keeps them.
cv::Vec3b omen_light(int x, int y, int index) {
  const double t = index;
  const double s_phase = (x * 0.6 + y * 0.8) / 83.0 + 0.25 * std::sin(y / 57.0 + t * 0.4) + t * 0.11;
  const double u = triangle(s_phase);
  const double s = u < 0.8 ? u / 0.8 * 88.0 : 88.0 + (u - 0.8) / 0.2 * 56.0;
  const double h = 106.0 + 14.0 * std::sin((x * 0.9 - y * 0.4) / 61.0 + t * 0.3);
  const double v = 243.0 + 12.0 * std::sin((x * 0.3 + y * 0.7) / 37.0 + t * 0.5 + 0.6 * std::sin(x / 45.0));
  return {cv::saturate_cast<std::uint8_t>(h), cv::saturate_cast<std::uint8_t>(s), cv::saturate_cast<std::uint8_t>(v)};
}

// Paints the omen's light over `area` of `frame`, blended with what is there by `alpha(x, y)`.
template <typename Alpha>
void paint_light(Frame& frame, const cv::Rect& area, int index, Alpha alpha) {
  cv::Mat hsv(area.size(), CV_8UC3);
  for (int y = 0; y < area.height; ++y) {
    auto* row = hsv.ptr<cv::Vec3b>(y);
    for (int x = 0; x < area.width; ++x) row[x] = omen_light(area.x + x, area.y + y, index);
  }
  cv::Mat light;
  cv::cvtColor(hsv, light, cv::COLOR_HSV2BGR);
  for (int y = 0; y < area.height; ++y) {
    auto* out = frame.ptr<cv::Vec3b>(area.y + y) + area.x;
    const auto* in = light.ptr<cv::Vec3b>(y);
    for (int x = 0; x < area.width; ++x) {
      const double a = alpha(area.x + x, area.y + y);
      if (a <= 0.0) continue;
      for (int c = 0; c < 3; ++c) out[x][c] = cv::saturate_cast<std::uint8_t>(a * in[x][c] + (1.0 - a) * out[x][c]);
    }
  }
}

void draw_star(Frame& frame, cv::Point at, int radius, const cv::Scalar& colour) {
  cv::line(frame, at - cv::Point(radius, 0), at + cv::Point(radius, 0), colour, 3, cv::LINE_AA);
  cv::line(frame, at - cv::Point(0, radius), at + cv::Point(0, radius), colour, 3, cv::LINE_AA);
  cv::circle(frame, at, std::max(2, radius / 4), colour, cv::FILLED, cv::LINE_AA);
}

// A facet's colour: the type's colour lit more or less (which keeps its hue and saturation) and
// a little paler now and then; stellar facets take the rainbow's colours in turn.
cv::Scalar facet_colour(TeraType type, Rng& rng, int facet) {
  const cv::Scalar base = type == TeraType::STELLA
                              ? bgr(STELLAR_RGB[static_cast<std::size_t>(facet) % STELLAR_RGB.size()])
                              : tera_type_colour(type);
  const double light = 0.72 + 0.4 * unit(rng);
  const double pale = 0.12 * unit(rng);
  cv::Scalar colour;
  for (int c = 0; c < 3; ++c) colour[c] = std::min(255.0, base[c] * light) * (1.0 - pale) + 255.0 * pale;
  return colour;
}

// Covers the Pokémon in crystal facets: a jittered grid of triangles clipped to its shape.
void draw_crystal(Frame& frame, const Pokemon& pokemon, TeraType type, Rng& rng) {
  const cv::Rect bounds = cv::boundingRect(pokemon.mask);
  constexpr int STEP = 52;
  const int columns = bounds.width / STEP + 2;
  const int rows = bounds.height / STEP + 2;
  std::vector<cv::Point> grid;
  for (int row = 0; row <= rows; ++row) {
    for (int column = 0; column <= columns; ++column) {
      grid.emplace_back(bounds.x + column * STEP + rng.uniform(-18, 18), bounds.y + row * STEP + rng.uniform(-18, 18));
    }
  }
  cv::Mat crystal = frame.clone();
  const auto at = [&](int row, int column) { return grid[static_cast<std::size_t>(row * (columns + 1) + column)]; };
  int facet = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const std::array<cv::Point, 3> first = {at(row, column), at(row, column + 1), at(row + 1, column)};
      const std::array<cv::Point, 3> second = {at(row, column + 1), at(row + 1, column + 1), at(row + 1, column)};
      for (const auto& triangle : {first, second}) {
        cv::fillConvexPoly(crystal, triangle.data(), 3, facet_colour(type, rng, facet++), cv::LINE_AA);
        const cv::Scalar edge = facet_colour(type, rng, facet) * 0.6 + cv::Scalar::all(255 * 0.4);
        cv::polylines(crystal, std::vector<cv::Point>(triangle.begin(), triangle.end()), true, edge, 2, cv::LINE_AA);
      }
    }
  }
  crystal.copyTo(frame, pokemon.mask);
  // The eyes stay visible through the crystal.
  for (const int side : {-1, 1}) {
    const cv::Point eye(pokemon.head.x + side * pokemon.head_axes.width / 3,
                        pokemon.head.y - pokemon.head_axes.height / 8);
    cv::ellipse(frame, eye, {14, 20}, 0, 0, 360, cv::Scalar(250, 250, 250), cv::FILLED, cv::LINE_AA);
  }
}

// The tera jewel above the head: a cut stone of the type's colour with bright facets.
void draw_jewel(Frame& frame, const Pokemon& pokemon, TeraType type, Rng& rng) {
  const cv::Point top(pokemon.head.x, pokemon.head.y - pokemon.head_axes.height - 40);
  const int w = 120;
  const std::array<cv::Point, 6> outline = {top + cv::Point(-w, 0),      top + cv::Point(-w / 2, -70),
                                            top + cv::Point(w / 2, -70), top + cv::Point(w, 0),
                                            top + cv::Point(0, 110),     top + cv::Point(-w, 0)};
  for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
    const std::array<cv::Point, 3> facet = {top + cv::Point(0, -10), outline[i], outline[i + 1]};
    cv::fillConvexPoly(frame, facet.data(), 3, facet_colour(type, rng, static_cast<int>(i)), cv::LINE_AA);
  }
}

}  // namespace

cv::Scalar tera_type_colour(TeraType type) {
  if (type == TeraType::STELLA) return cv::Scalar::all(255);
  return bgr(TYPE_RGB[static_cast<std::size_t>(type) - 1]);
}

cv::Mat omen_inner_region() { return ellipse_mask(INNER_AXES); }

cv::Mat omen_outer_region() {
  cv::Mat mask = ellipse_mask(OUTER_AXES);
  cv::ellipse(mask, OMEN_CENTRE, OUTER_INNER_AXES, 0, 0, 360, cv::Scalar(0), cv::FILLED);
  return mask;
}

Frame terastal_shot_frame(const TerastalShot& shot) {
  Frame frame = battle_background(shot.background_seed);
  draw_pokemon(frame, shot.pokemon_seed);
  return frame;
}

Frame terastal_omen_frame(const TerastalShot& shot, int index) {
  Frame frame = terastal_shot_frame(shot);
  const double outer = 1.0 + LIGHT_FADE;
  const cv::Rect area(OMEN_CENTRE.x - static_cast<int>(LIGHT_AXES.width * outer),
                      OMEN_CENTRE.y - static_cast<int>(LIGHT_AXES.height * outer),
                      static_cast<int>(2 * LIGHT_AXES.width * outer) + 1,
                      static_cast<int>(2 * LIGHT_AXES.height * outer) + 1);
  paint_light(frame, area & cv::Rect(0, 0, FRAME_WIDTH, FRAME_HEIGHT), index, [](int x, int y) {
    const double dx = static_cast<double>(x - OMEN_CENTRE.x) / LIGHT_AXES.width;
    const double dy = static_cast<double>(y - OMEN_CENTRE.y) / LIGHT_AXES.height;
    const double r = std::sqrt(dx * dx + dy * dy);
    // The Pokémon shows faintly through the light.
    return r <= 1.0 ? 0.94 : std::max(0.0, 0.94 * (1.0 - (r - 1.0) / LIGHT_FADE));
  });
  Rng rng(shot.pokemon_seed * 0x2f + static_cast<std::uint64_t>(index));
  for (int star = 0; star < 24; ++star) {
    const double angle = unit(rng) * 2 * CV_PI;
    const double r = std::sqrt(unit(rng)) * 0.9;
    const cv::Point at(OMEN_CENTRE.x + static_cast<int>(r * INNER_AXES.width * std::cos(angle)),
                       OMEN_CENTRE.y + static_cast<int>(r * INNER_AXES.height * std::sin(angle)));
    draw_star(frame, at, rng.uniform(6, 16), cv::Scalar::all(255));
  }
  return frame;
}

Frame tera_type_frame(const TerastalShot& shot, TeraType type, int index) {
  Frame frame = battle_background(shot.background_seed) * backdrop_dim(shot);
  const cv::Scalar colour = type == TeraType::STELLA ? bgr(STELLAR_RGB[0]) : tera_type_colour(type);
  Rng rng(shot.pokemon_seed * 0x9e3779b9 + static_cast<std::uint64_t>(type) * 131 + static_cast<std::uint64_t>(index));
  Frame pokemon_layer = battle_background(shot.background_seed);
  const Pokemon pokemon = draw_pokemon(pokemon_layer, shot.pokemon_seed);

  // Rays of the type's light from behind the Pokémon, turning a little from frame to frame.
  cv::Mat rays = frame.clone();
  const int ray_count = 12;
  for (int ray = 0; ray < ray_count; ++ray) {
    const double angle = (ray + 0.15 * index) * 2 * CV_PI / ray_count;
    const double spread = 0.09;
    const std::array<cv::Point, 3> wedge = {
        pokemon.centre,
        pokemon.centre + cv::Point(static_cast<int>(2200 * std::cos(angle - spread)),
                                   static_cast<int>(2200 * std::sin(angle - spread))),
        pokemon.centre + cv::Point(static_cast<int>(2200 * std::cos(angle + spread)),
                                   static_cast<int>(2200 * std::sin(angle + spread)))};
    const cv::Scalar ray_colour =
        type == TeraType::STELLA ? bgr(STELLAR_RGB[static_cast<std::size_t>(ray) % STELLAR_RGB.size()]) : colour;
    cv::fillConvexPoly(rays, wedge.data(), 3, ray_colour, cv::LINE_AA);
  }
  cv::addWeighted(rays, 0.7, frame, 0.3, 0.0, frame);
  for (int sparkle = 0; sparkle < 60; ++sparkle) {
    const cv::Point at(rng.uniform(0, FRAME_WIDTH - 1), rng.uniform(0, FRAME_HEIGHT - 1));
    draw_star(frame, at, rng.uniform(4, 12), sparkle % 3 == 0 ? cv::Scalar::all(255) : colour);
  }
  pokemon_layer.copyTo(frame, pokemon.mask);
  draw_crystal(frame, pokemon, type, rng);
  draw_jewel(frame, pokemon, type, rng);
  return frame;
}

Frame omen_lookalike_frame(std::uint64_t seed) {
  Frame frame = battle_background(seed);
  paint_light(frame, cv::Rect(0, 0, FRAME_WIDTH, FRAME_HEIGHT), static_cast<int>(seed % 7),
              [](int, int) { return 0.94; });
  return frame;
}

std::vector<Frame> terastallisation_frames(const TerastalShot& shot, TeraType type, int before, int omen, int after) {
  std::vector<Frame> frames;
  const Frame still = jpeg_round_trip(terastal_shot_frame(shot));
  for (int i = 0; i < before; ++i) frames.push_back(still);
  for (int i = 0; i < omen; ++i) frames.push_back(jpeg_round_trip(terastal_omen_frame(shot, i)));
  for (int i = 0; i < after; ++i) frames.push_back(jpeg_round_trip(tera_type_frame(shot, type, i)));
  return frames;
}

TerastalShot training_shot(TeraType type, int index) {
  const auto slot = static_cast<std::uint64_t>(type) * 16 + static_cast<std::uint64_t>(index);
  return {.background_seed = 1000 + slot, .pokemon_seed = 3000 + slot};
}

TerastalShot evaluation_shot(TeraType type, int index) {
  const auto slot = static_cast<std::uint64_t>(type) * 1000 + static_cast<std::uint64_t>(index);
  return {.background_seed = 100000 + slot, .pokemon_seed = 200000 + slot};
}

namespace {

void write_png(const std::filesystem::path& file, const cv::Mat& image) {
  std::filesystem::create_directories(file.parent_path());
  if (!cv::imwrite(file.string(), image, {cv::IMWRITE_PNG_COMPRESSION, 3})) {
    throw std::runtime_error("Cannot write " + file.string());
  }
}

}  // namespace

void write_terastal_training(const std::filesystem::path& root, int frames_per_type, std::span<const TeraType> types) {
  const Frame omen = jpeg_round_trip(terastal_omen_frame(training_shot(TeraType::NORMAL, 0), 0));
  for (const auto& [name, region] :
       {std::pair{"inner", omen_inner_region()}, std::pair{"outer", omen_outer_region()}}) {
    Frame painted = omen.clone();
    painted.setTo(cv::Scalar(0, 0, 255), ~region);
    write_png(root / "omen" / fmt::format("terastal-omen-{}.png", name), painted);
  }
  for (const TeraType type : types) {
    for (int index = 0; index < frames_per_type; ++index) {
      const Frame frame = jpeg_round_trip(tera_type_frame(training_shot(type, index), type, index));
      write_png(root / std::string(domains::value_of(type)) / fmt::format("{:03d}.png", index), frame);
    }
  }
}

}  // namespace arenavox::sim
