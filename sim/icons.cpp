#include "sim/icons.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sim/screens.hpp"
#include "sim/textures.hpp"

namespace arenavox::sim {

namespace {

constexpr int CELL = 6;
constexpr int PALETTE_SIZE = 5;

// SplitMix64: the same sequence on every platform for a seed, unlike the standard
// distributions, so the shipped icons can be regenerated bit for bit.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int uniform(int low, int high) {  // both included
    return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::uint64_t state_;
};

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

// Five colours whose grey levels are spread from dark to light in a random order, so that
// every icon has strong grey contrast between its cells.
std::array<cv::Vec3b, PALETTE_SIZE> palette(SplitMix& rng) {
  std::array<int, PALETTE_SIZE> levels = {25, 75, 125, 175, 225};
  for (int i = PALETTE_SIZE - 1; i > 0; --i) std::swap(levels[i], levels[rng.uniform(0, i)]);
  std::array<cv::Vec3b, PALETTE_SIZE> colours{};
  for (int i = 0; i < PALETTE_SIZE; ++i) {
    const int level = levels[i] + rng.uniform(-12, 12);
    for (int channel = 0; channel < 3; ++channel) {
      colours[i][channel] = cv::saturate_cast<std::uint8_t>(level + rng.uniform(-25, 25));
    }
  }
  return colours;
}

// The light background of an icon place: a faint vertical gradient with a little grain, every
// channel within 212–236 so that it is always read as empty.
void fill_empty_place(cv::Mat& place, SplitMix& rng) {
  for (int y = 0; y < place.rows; ++y) {
    const int base = 216 + (16 * y) / std::max(1, place.rows - 1);
    for (int x = 0; x < place.cols; ++x) {
      const int level = std::clamp(base + rng.uniform(-4, 4), 212, 236);
      place.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level),
                                            static_cast<std::uint8_t>(level + (x % 2 == 0 ? 0 : -1)));
    }
  }
}

}  // namespace

support::Region opponent_icon_place(int index) {
  if (index < 0 || index >= 6) throw std::out_of_range("opponent icon place index");
  return OPPONENT_ICON_PLACES[static_cast<std::size_t>(index)];
}

cv::Mat pokemon_icon(std::string_view id) {
  SplitMix rng(fnv1a(id) + texture_look() * 0x9E3779B97F4A7C15ULL);
  const auto colours = palette(rng);
  cv::Mat icon(POKEMON_ICON_HEIGHT, POKEMON_ICON_WIDTH, CV_8UC3);
  for (int top = 0; top < icon.rows; top += CELL) {
    for (int left = 0; left < icon.cols; left += CELL) {
      const cv::Rect cell(left, top, std::min(CELL, icon.cols - left), std::min(CELL, icon.rows - top));
      icon(cell).setTo(colours[rng.uniform(0, PALETTE_SIZE - 1)]);
    }
  }
  return icon;
}

void draw_opponent_icons(support::Frame& frame, std::span<const cv::Mat> icons, double ratio, std::uint64_t seed) {
  if (icons.size() > 6) throw std::invalid_argument("a team has at most six icons");
  SplitMix rng(seed ^ 0x5EED1C0A5ULL);
  for (int i = 0; i < 6; ++i) {
    cv::Mat place = frame(opponent_icon_place(i).rect());
    fill_empty_place(place, rng);
    if (i >= static_cast<int>(icons.size()) || icons[i].empty()) continue;
    cv::Mat scaled;
    cv::resize(icons[i], scaled, cv::Size(), ratio, ratio, cv::INTER_LINEAR);
    if (scaled.cols > place.cols || scaled.rows > place.rows) {
      throw std::invalid_argument("the scaled icon does not fit its place");
    }
    const int spare_x = place.cols - scaled.cols;
    const int spare_y = place.rows - scaled.rows;
    const int left = std::clamp(spare_x / 2 + rng.uniform(-1, 1), 0, spare_x);
    const int top = std::clamp(spare_y / 2 + rng.uniform(-1, 1), 0, spare_y);
    scaled.copyTo(place(cv::Rect(left, top, scaled.cols, scaled.rows)));
  }
}

support::Frame team_preview_frame(std::span<const cv::Mat> icons, double ratio, std::uint64_t seed, int jpeg_quality) {
  support::Frame frame(1080, 1920, CV_8UC3, cv::Scalar(236, 232, 228));
  // The player's side in a darker panel; the opponent's column is as light as its places, so
  // that the JPEG round trip leaves the empty places within their range, as in the game.
  cv::rectangle(frame, cv::Rect(200, 200, 700, 680), cv::Scalar(90, 140, 200), cv::FILLED);
  cv::rectangle(frame, cv::Rect(1200, 200, 190, 680), cv::Scalar::all(224), cv::FILLED);
  draw_opponent_icons(frame, icons, ratio, seed);
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality});
  return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

}  // namespace arenavox::sim
