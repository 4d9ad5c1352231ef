#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <opencv2/core.hpp>

#include "repository/pokemon_images.hpp"
#include "support/cpu_pool.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::services::images {

namespace asio = boost::asio;

using ImageId = std::string;
// Recognises one icon: the image id of the reference icon it shows, or absent.
using IconRecognizer = std::function<std::optional<ImageId>(const cv::Mat&)>;
// Applies an icon recogniser to every icon and gives the results in the same order.
using MapFunc = std::function<std::vector<std::optional<ImageId>>(const IconRecognizer&, const std::vector<cv::Mat>&)>;

// The default strategy: one icon after the other, on the calling thread.
std::vector<std::optional<ImageId>> map_in_turn(const IconRecognizer& recognize, const std::vector<cv::Mat>& icons);

// The 90 × 102 cut-outs of the opponent's icon places at team preview that are not empty, in
// place order (top to bottom); between zero and six.
std::vector<cv::Mat> split_opponent_team(const support::Frame& frame);

// An icon place that is not empty: its number (0 at the top to 5) and its cut-out.
struct PlacedIcon {
  int place;
  cv::Mat icon;
};

// split_opponent_team with the number of each place.
std::vector<PlacedIcon> split_opponent_places(const support::Frame& frame);

// The region of icon place `place` (0 to 5).
support::Region opponent_place_region(int place);

// What the search found for one icon: the id and its score, and whether that score passed the
// id's threshold; when none did, the id is only the best candidate (absent when no score was
// above 0.0).
struct IconMatch {
  std::optional<ImageId> id;
  double score = 0.0;  // of an accepted id, the score of the first scale found to pass
  bool accepted = false;
};

// One icon place of a team and what the search found for it.
struct PlaceMatch {
  PlacedIcon placed;
  IconMatch match;
};

// Finds which reference icon each of the opponent's icons at team preview shows.
//
// The result is defined by a plain scan: every reference icon in category priority and listing
// order, scored as the best match_template over three scales; the first whose score passes its
// threshold wins, else the best score above 0.0 (the first met among equals). A scan that only
// finds its icon in the last category costs some 24,000 template matchings, so the search
// computes, for each reference icon, a cheap upper bound of its score first (the correlation
// of block means, 6 × 6 and finer where in doubt, plus a Cauchy–Schwarz bound on what the
// blocks leave out) and runs the matching only where the bound leaves a doubt. The grey,
// scaled references of the held categories and their block weights are prepared at
// construction; bounds and matchings are spread over the CPU pool's workers, and the decision is
// taken in scan order. The icons of a team that no reference passes are then bounded together,
// within a few thousandths of their scores (by FFT, or directly where a template has few
// positions), and matched where the best candidate is in doubt. The result is the plain scan's
// in every case, ties and errors included.
class PokemonImageRecognizer {
 public:
  using Category = repository::images::PokemonImageLoader::Name;

  static constexpr double MATCH_RATE_DEFAULT = 0.8;
  static constexpr std::array<std::pair<std::string_view, double>, 5> MATCH_RATE_SPECIAL = {{
      {"0050-00", 0.85},
      {"0128-00", 0.85},
      {"0211-00", 0.9},
      {"1017-00", 0.85},
      {"1017-02", 0.85},
  }};
  static constexpr std::array<Category, 6> DIR_NAMES_IN_PRIORITY = {Category::VERY_MAJOR, Category::MAJOR,
                                                                    Category::LEGEND,     Category::NORMAL,
                                                                    Category::EVOLVING,   Category::NOT_EVOLVED};

  // `threads`: how many threads share the work of one recognition (the calling one included);
  // 0 for the calling one and every worker of `pool`.
  explicit PokemonImageRecognizer(repository::images::PokemonImageLoader loader, unsigned threads = 0,
                                  support::CpuPool& pool = support::CpuPool::shared());
  ~PokemonImageRecognizer();
  PokemonImageRecognizer(const PokemonImageRecognizer&) = delete;
  PokemonImageRecognizer& operator=(const PokemonImageRecognizer&) = delete;

  // One optional id per non-empty icon place, in place order:
  // map_func(recognize_opponent_pokemon, split_opponent_team(frame)). The two categories that
  // are not held are read from disk at most once per call, when the search first reaches them.
  // With the default strategy the icons are searched as a team, with the same results.
  std::vector<std::optional<ImageId>> recognize_opponent_team(const support::Frame& frame,
                                                              const MapFunc& map_func = map_in_turn) const;

  // The id of the reference icon that `icon` shows, or absent.
  std::optional<ImageId> recognize_opponent_pokemon(const cv::Mat& icon) const;

  // recognize_opponent_team and recognize_opponent_pokemon with what decided each id: the same
  // ids, with their scores, places and cut-outs.
  std::vector<PlaceMatch> match_opponent_team(const support::Frame& frame) const;
  // match_opponent_team on a worker of the pool, for a coroutine: it resumes on its own executor
  // with the result or the error, and its thread is free meanwhile.
  asio::awaitable<std::vector<PlaceMatch>> match_opponent_team_async(support::Frame frame) const;
  IconMatch match_opponent_pokemon(const cv::Mat& icon) const;

  // The plain scan that defines the result, one matching after the other: slow, kept to check
  // and measure the search against.
  std::optional<ImageId> recognize_opponent_pokemon_plainly(const cv::Mat& icon) const;

  // The reference icon other than `excluded` that scores highest for `icon`, with its score,
  // if that score is above `floor`: how close the nearest other icon comes. For the developer
  // benchmark; a high floor keeps it quick.
  std::optional<std::pair<ImageId, double>> closest_other(const cv::Mat& icon, std::string_view excluded,
                                                          double floor = -1.0) const;

  // What the search takes as the most that `reference` (a BGR icon) scaled by `ratio` can score
  // for `icon`: never below that score, and as tight as the bound gets wherever it could reach
  // `floor`. For tests and the developer benchmark.
  static double score_limit(const cv::Mat& icon, const cv::Mat& reference, double ratio, double floor);

  // The threshold above which a reference icon of `id` is accepted at once.
  static double threshold(std::string_view id);

  // Bytes held for the prepared references of the held categories (not the loader's images).
  std::size_t prepared_bytes() const;

 private:
  struct Prepared;
  class Scan;

  repository::images::PokemonImageLoader loader_;
  std::unique_ptr<Prepared> prepared_;
};

}  // namespace arenavox::services::images
