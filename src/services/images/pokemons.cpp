#include "services/images/pokemons.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "services/images/common.hpp"
#include "services/images/match_bounds.hpp"
#include "support/region.hpp"

namespace arenavox::services::images {

namespace {

using repository::images::OpponentIcon;
using Category = PokemonImageRecognizer::Category;

// The top one of the opponent's six icon places at team preview; each next one lies a place and
// a margin of 12 pixels lower.
constexpr support::Region OPPONENT_FIRST_PLACE = {236, 326, 1240, 1342};
constexpr int OPPONENT_PLACE_STEP = OPPONENT_FIRST_PLACE.height() + 12;
constexpr std::array<double, 3> OPPONENT_RESIZE_RATIOS = {0.86, 0.69, 0.56};
constexpr int BACKGROUND_MIN = 208;
constexpr int BACKGROUND_MAX = 240;
// Rows at the top and bottom of a place that the empty test ignores.
constexpr int EMPTY_TEST_INSET = 3;

constexpr int RATIO_COUNT = static_cast<int>(OPPONENT_RESIZE_RATIOS.size());
// Reference icons whose bounds are computed together before the scan looks at them in order.
constexpr std::size_t CHUNK = 64;
// Until a first score is known every bound is refined down to the floor: a few candidates on their
// own find one soon.
constexpr std::size_t FIRST_CANDIDATES = 4;

bool is_empty_place(const cv::Mat& place) {
  const cv::Mat inner = place.rowRange(EMPTY_TEST_INSET, place.rows - EMPTY_TEST_INSET);
  cv::Mat in_range;
  cv::inRange(inner, cv::Scalar::all(BACKGROUND_MIN), cv::Scalar::all(BACKGROUND_MAX), in_range);
  return cv::countNonZero(in_range) == static_cast<int>(inner.total());
}

cv::Mat scale(const cv::Mat& image, double ratio) {
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(), ratio, ratio);
  return scaled;
}

[[noreturn]] void fail_unreadable(const std::string& id) {
  throw std::runtime_error("opponent reference icon " + id + " could not be read");
}

struct Reference {
  std::string id;
  bool readable = false;
  std::array<BoundedTemplate, RATIO_COUNT> scaled;
};

// A reference icon at one ratio: the grey template that matching uses and what the bound needs
// of it; empty when the scaled icon is larger than an icon place.
BoundedTemplate prepare_scaled(const cv::Mat& icon, double ratio, int held_levels) {
  const cv::Mat grey = to_match_grey(scale(icon, ratio));
  if (grey.rows > OPPONENT_FIRST_PLACE.height() || grey.cols > OPPONENT_FIRST_PLACE.width()) return {};
  return bounded_template(grey, held_levels);
}

Reference prepare(const OpponentIcon& icon, int held_levels) {
  Reference ref{.id = icon.first, .readable = !icon.second.empty(), .scaled = {}};
  if (!ref.readable) return ref;
  for (int r = 0; r < RATIO_COUNT; ++r)
    ref.scaled[r] = prepare_scaled(icon.second, OPPONENT_RESIZE_RATIOS[r], held_levels);
  return ref;
}

}  // namespace

// --- The recognizer's shared state -------------------------------------------------------------

struct PokemonImageRecognizer::Prepared {
  Prepared(const repository::images::PokemonImageLoader& loader, unsigned width, support::CpuPool& pool)
      : width(width), pool(pool) {
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      if (!repository::images::PokemonImageLoader::is_held(category)) continue;
      held[category] = prepare_all(loader.iterate_opponents(category), MOST_HELD_LEVELS);
    }
  }

  // Runs work(i) for i in [0, n) on the calling thread and the pool; rethrows the first error.
  void parallel_for(std::size_t n, const std::function<void(std::size_t)>& work) { pool.parallel_for(n, width, work); }

  // Held references keep the weights of every level the search uses; those read for one scan the
  // weights its search against the thresholds needs, the rest being made only if no icon passes.
  std::vector<Reference> prepare_all(const repository::images::OpponentIcons& icons, int held_levels) {
    std::vector<Reference> refs(icons.size());
    parallel_for(icons.size(), [&](std::size_t i) { refs[i] = prepare(icons[i], held_levels); });
    return refs;
  }

  unsigned width;  // threads that share one recognition; 0 for the whole pool
  support::CpuPool& pool;
  std::map<Category, std::vector<Reference>> held;
};

// One recognition of a team (or of one icon): the categories that are not held are read at
// most once, when the search first reaches them.
class PokemonImageRecognizer::Scan {
 public:
  explicit Scan(const PokemonImageRecognizer& recognizer) : recognizer_(recognizer) {}

  std::optional<std::pair<ImageId, double>> closest_other(const cv::Mat& icon, std::string_view excluded,
                                                          double floor) {
    const cv::Mat grey = to_match_grey(icon);
    IconBounds bounds(grey);
    std::vector<Candidate> candidates;
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      const std::vector<Reference>& refs = references(category);
      for (const auto& ref : refs) {
        if (!ref.readable) fail_unreadable(ref.id);
      }
      prepare_sizes(bounds, refs);
      const std::size_t first = candidates.size();
      candidates.resize(first + refs.size());
      recognizer_.prepared_->parallel_for(refs.size(), [&](std::size_t i) {
        Candidate& candidate = candidates[first + i];
        candidate.ref = &refs[i];
        for (int r = 0; r < RATIO_COUNT; ++r) {
          candidate.bounds[r] = refs[i].scaled[r].fits() ? bounds.bound(refs[i].scaled[r], floor) : 0.0;
        }
      });
    }
    std::erase_if(candidates, [&](const Candidate& c) { return c.ref->id == excluded; });
    const auto best = best_scored(grey, bounds, candidates, floor);
    if (!best) return std::nullopt;
    return std::pair(candidates[best->first].ref->id, best->second);
  }

  IconMatch recognize(const cv::Mat& icon) {
    const cv::Mat grey = to_match_grey(icon);
    IconBounds bounds(grey);
    std::vector<Candidate> candidates;
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      const std::vector<Reference>& refs = references(category);
      prepare_sizes(bounds, refs);
      for (std::size_t start = 0; start < refs.size(); start += CHUNK) {
        const std::size_t end = std::min(refs.size(), start + CHUNK);
        // Bounds, and matchings where they leave a doubt, on every thread; then the decision in
        // scan order: the first reference whose score passes its threshold is the result.
        std::vector<Candidate> chunk(end - start);
        recognizer_.prepared_->parallel_for(chunk.size(),
                                            [&](std::size_t i) { chunk[i] = assess(grey, bounds, refs[start + i]); });
        for (const Candidate& candidate : chunk) {
          if (!candidate.ref->readable) fail_unreadable(candidate.ref->id);
          if (candidate.passes) return {candidate.ref->id, candidate.passing_score, true};
          candidates.push_back(candidate);
        }
      }
    }
    return best_candidate(grey, bounds, candidates);
  }

 private:
  struct Candidate {
    const Reference* ref = nullptr;
    std::array<double, RATIO_COUNT> bounds{};
    std::array<std::optional<double>, RATIO_COUNT> exact;
    bool passes = false;  // its score is above its threshold
    double passing_score = 0.0;
  };

  static void prepare_sizes(IconBounds& bounds, const std::vector<Reference>& refs) {
    for (const auto& ref : refs) {
      for (const auto& scaled : ref.scaled) {
        if (scaled.fits()) bounds.prepare(scaled.grey.size());
      }
    }
  }

  // The bounds of a reference against its threshold, and its exact score at the ratios where
  // they could pass it, best bound first. Matching here rather than in the in-order decision
  // keeps that decision short: a reference that passes is usually the one looked for.
  static Candidate assess(const cv::Mat& grey, const IconBounds& bounds, const Reference& ref) {
    Candidate candidate;
    candidate.ref = &ref;
    if (!ref.readable) return candidate;
    const double threshold = PokemonImageRecognizer::threshold(ref.id);
    for (int r = 0; r < RATIO_COUNT; ++r) {
      candidate.bounds[r] = ref.scaled[r].fits() ? bounds.bound(ref.scaled[r], threshold) : 0.0;
    }
    for (const int r : by_descending_bound(candidate.bounds)) {
      if (candidate.bounds[r] + BOUND_SLACK <= threshold) break;
      if (const double score = exact(grey, candidate, r); score > threshold) {
        candidate.passes = true;
        candidate.passing_score = score;
        break;
      }
    }
    return candidate;
  }

  static std::array<int, RATIO_COUNT> by_descending_bound(const std::array<double, RATIO_COUNT>& bounds) {
    std::array<int, RATIO_COUNT> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return bounds[a] > bounds[b]; });
    return order;
  }

  static double exact(const cv::Mat& grey, Candidate& candidate, int r) {
    if (!candidate.exact[r]) {
      const BoundedTemplate& scaled = candidate.ref->scaled[r];
      candidate.exact[r] = scaled.fits() ? match_grey_template(grey, scaled.grey) : 0.0;
    }
    return *candidate.exact[r];
  }

  // No reference passed its threshold: the highest score above 0.0, the first in scan order
  // among equals.
  IconMatch best_candidate(const cv::Mat& grey, IconBounds& bounds, std::vector<Candidate>& candidates) {
    const auto best = best_scored(grey, bounds, candidates, 0.0);
    if (!best) return {};
    return {candidates[best->first].ref->id, best->second, false};
  }

  // The index and score of the candidate with the highest score above `floor`, the first in
  // scan order among equals. Candidates are taken by falling bound, two at a time on every
  // thread, and each pair's bounds are refined down to the best score known when it starts; it
  // is matched where they still leave a doubt. The result does not depend on which thread gets
  // there first: the best score known is never above the highest one, so the candidate that
  // has it is always matched, and only a score above the best, or equal to it and earlier in
  // scan order, replaces it. A pair may be matched where a score found meanwhile would have
  // spared it, which costs time but changes nothing.
  std::optional<std::pair<std::size_t, double>> best_scored(const cv::Mat& grey, IconBounds& bounds,
                                                            std::vector<Candidate>& candidates, double floor) {
    bounds.prepare_blockwise();
    const auto upper = [](const Candidate& c) { return *std::max_element(c.bounds.begin(), c.bounds.end()); };
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return upper(candidates[a]) > upper(candidates[b]); });
    // The finer weights of every candidate that it does not hold, made once for the whole team
    // where needed: the entries exist before the threads fill them, each thread its own
    // candidates'.
    for (const Candidate& candidate : candidates) {
      for (const auto& scaled : candidate.ref->scaled) finer_.try_emplace(&scaled);
    }
    double best_score = floor;
    std::optional<std::size_t> best;
    std::mutex mutex;  // guards the two above
    const auto offer = [&](std::size_t index, const std::optional<double>& score) {
      if (score && (*score > best_score || (best && *score == best_score && index < *best))) {
        best_score = *score;
        best = index;
      }
    };
    const auto pairs_in = [&](std::size_t start, std::size_t end) {
      recognizer_.prepared_->parallel_for((end - start + 1) / 2, [&](std::size_t pair) {
        const std::size_t i = start + 2 * pair;
        double pair_floor;
        {
          const std::lock_guard lock(mutex);
          pair_floor = best_score;
        }
        Candidate& first = candidates[order[i]];
        // The second's bound is not above the first's.
        if (upper(first) + BOUND_SLACK < pair_floor) return;
        Candidate* second = i + 1 < end ? &candidates[order[i + 1]] : nullptr;
        if (second && upper(*second) + BOUND_SLACK < pair_floor) second = nullptr;
        const auto [first_score, second_score] = scores_if_in_doubt(grey, bounds, first, second, pair_floor, finer_);
        const std::lock_guard lock(mutex);
        offer(order[i], first_score);
        if (second) offer(order[i + 1], second_score);
      });
    };
    // A few candidates first, refined down to `floor` for want of a score, so that the others
    // start from one.
    const std::size_t first_ones = std::min(order.size(), FIRST_CANDIDATES);
    pairs_in(0, first_ones);
    pairs_in(first_ones, order.size());
    if (!best) return std::nullopt;
    return std::pair(*best, best_score);
  }

  // The candidate's score, unless its bounds, refined down to `floor`, show that it stays below
  // it: the best exact score of the ratios whose bounds may reach `floor`. Another ratio scores
  // below `floor`, so it could only raise a score that stays below `floor` too, which replaces
  // no best score of at least `floor`. The same for `second`, when given, whose bounds are
  // refined in the same passes where the two templates have one size.
  static std::pair<std::optional<double>, std::optional<double>> scores_if_in_doubt(
      const cv::Mat& grey, const IconBounds& bounds, Candidate& first, Candidate* second, double floor,
      std::map<const BoundedTemplate*, FinerWeights>& finer) {
    std::optional<double> first_score;
    std::optional<double> second_score;
    const auto finer_of = [&finer](const BoundedTemplate& scaled) { return &finer.find(&scaled)->second; };
    // Whether a ratio's score may reach the floor where that is known without a bound (a score
    // matched already, a template that does not fit); none where its bound has to tell.
    const auto known = [floor](const Candidate& c, int r) -> std::optional<bool> {
      if (c.exact[r]) return *c.exact[r] >= floor;
      if (!c.ref->scaled[r].fits()) return false;
      return std::nullopt;
    };
    for (int r = 0; r < RATIO_COUNT; ++r) {
      const BoundedTemplate& a = first.ref->scaled[r];
      std::optional<bool> doubt_first = known(first, r);
      std::optional<bool> doubt_second = second ? known(*second, r) : std::optional<bool>(false);
      if (!doubt_first && !doubt_second) {
        const BoundedTemplate& b = second->ref->scaled[r];
        std::tie(doubt_first, doubt_second) = bounds.both_may_reach(a, b, floor, finer_of(a), finer_of(b));
      }
      if (!doubt_first) doubt_first = bounds.may_reach(a, floor, finer_of(a));
      if (!doubt_second)
        doubt_second = bounds.may_reach(second->ref->scaled[r], floor, finer_of(second->ref->scaled[r]));
      if (*doubt_first) first_score = std::max(first_score.value_or(0.0), exact(grey, first, r));
      if (*doubt_second) second_score = std::max(second_score.value_or(0.0), exact(grey, *second, r));
    }
    return {first_score, second_score};
  }

  const std::vector<Reference>& references(Category category) {
    if (const auto held = recognizer_.prepared_->held.find(category); held != recognizer_.prepared_->held.end()) {
      return held->second;
    }
    const std::lock_guard lock(mutex_);
    auto& loaded = loaded_[category];
    if (!loaded)
      loaded = recognizer_.prepared_->prepare_all(recognizer_.loader_.iterate_opponents(category), THRESHOLD_LEVELS);
    return *loaded;
  }

  const PokemonImageRecognizer& recognizer_;
  std::mutex mutex_;
  std::map<Category, std::optional<std::vector<Reference>>> loaded_;
  // The finer weights of each candidate template, kept for the team's next icons. Every entry
  // is made before a parallel pass (best_scored), so that the threads only find them; in a pass
  // each candidate, and so each entry, is refined by one thread alone.
  std::map<const BoundedTemplate*, FinerWeights> finer_;
};

// --- Public operations ---------------------------------------------------------------------------

std::vector<std::optional<ImageId>> map_in_turn(const IconRecognizer& recognize, const std::vector<cv::Mat>& icons) {
  std::vector<std::optional<ImageId>> results;
  results.reserve(icons.size());
  for (const auto& icon : icons) results.push_back(recognize(icon));
  return results;
}

support::Region opponent_place_region(int place) { return OPPONENT_FIRST_PLACE.moved(OPPONENT_PLACE_STEP * place); }

std::vector<PlacedIcon> split_opponent_places(const support::Frame& frame) {
  std::vector<PlacedIcon> icons;
  for (int i = 0; i < 6; ++i) {
    const cv::Mat icon = frame(opponent_place_region(i).rect());
    if (!is_empty_place(icon)) icons.push_back({i, icon});
  }
  return icons;
}

std::vector<cv::Mat> split_opponent_team(const support::Frame& frame) {
  std::vector<cv::Mat> icons;
  for (PlacedIcon& placed : split_opponent_places(frame)) icons.push_back(std::move(placed.icon));
  return icons;
}

PokemonImageRecognizer::PokemonImageRecognizer(repository::images::PokemonImageLoader loader, unsigned threads,
                                               support::CpuPool& pool)
    : loader_(std::move(loader)), prepared_(std::make_unique<Prepared>(loader_, threads, pool)) {}

PokemonImageRecognizer::~PokemonImageRecognizer() = default;

std::vector<std::optional<ImageId>> PokemonImageRecognizer::recognize_opponent_team(const support::Frame& frame,
                                                                                    const MapFunc& map_func) const {
  Scan scan(*this);
  return map_func([&scan](const cv::Mat& icon) { return scan.recognize(icon).id; }, split_opponent_team(frame));
}

std::optional<ImageId> PokemonImageRecognizer::recognize_opponent_pokemon(const cv::Mat& icon) const {
  return Scan(*this).recognize(icon).id;
}

std::vector<PlaceMatch> PokemonImageRecognizer::match_opponent_team(const support::Frame& frame) const {
  Scan scan(*this);
  std::vector<PlaceMatch> matches;
  for (PlacedIcon& placed : split_opponent_places(frame)) {
    IconMatch match = scan.recognize(placed.icon);
    matches.push_back({std::move(placed), std::move(match)});
  }
  return matches;
}

asio::awaitable<std::vector<PlaceMatch>> PokemonImageRecognizer::match_opponent_team_async(support::Frame frame) const {
  return prepared_->pool.run([this, frame = std::move(frame)] { return match_opponent_team(frame); });
}

IconMatch PokemonImageRecognizer::match_opponent_pokemon(const cv::Mat& icon) const {
  return Scan(*this).recognize(icon);
}

std::optional<ImageId> PokemonImageRecognizer::recognize_opponent_pokemon_plainly(const cv::Mat& icon) const {
  std::optional<ImageId> best;
  double best_score = 0.0;
  for (const Category category : DIR_NAMES_IN_PRIORITY) {
    for (const auto& [id, reference] : loader_.iterate_opponents(category)) {
      if (reference.empty()) fail_unreadable(id);
      double score = 0.0;
      for (const double ratio : OPPONENT_RESIZE_RATIOS)
        score = std::max(score, match_template(icon, scale(reference, ratio)));
      const double threshold = PokemonImageRecognizer::threshold(id);
      if (score > threshold) return id;
      if (score > best_score) {
        best = id;
        best_score = score;
      }
    }
  }
  return best;
}

std::optional<std::pair<ImageId, double>> PokemonImageRecognizer::closest_other(const cv::Mat& icon,
                                                                                std::string_view excluded,
                                                                                double floor) const {
  return Scan(*this).closest_other(icon, excluded, floor);
}

double PokemonImageRecognizer::score_limit(const cv::Mat& icon, const cv::Mat& reference, double ratio, double floor) {
  const BoundedTemplate scaled = prepare_scaled(reference, ratio, MOST_HELD_LEVELS);
  if (!scaled.fits()) return 0.0;
  IconBounds bounds(to_match_grey(icon));
  bounds.prepare(scaled.grey.size());
  bounds.prepare_blockwise();
  return bounds.bound(scaled, floor) + BOUND_SLACK;
}

double PokemonImageRecognizer::threshold(std::string_view id) {
  for (const auto& [special, rate] : MATCH_RATE_SPECIAL) {
    if (special == id) return rate;
  }
  return MATCH_RATE_DEFAULT;
}

std::size_t PokemonImageRecognizer::prepared_bytes() const {
  std::size_t bytes = 0;
  for (const auto& [category, refs] : prepared_->held) {
    for (const auto& ref : refs) {
      bytes += sizeof(Reference) + ref.id.capacity();
      for (const auto& scaled : ref.scaled) bytes += scaled.bytes();
    }
  }
  return bytes;
}

}  // namespace arenavox::services::images
