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
#include "services/images/spectral_bounds.hpp"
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
// Until a first score is known every bound is refined down to the floor: the likeliest candidate on
// its own finds one.
constexpr std::size_t FIRST_CANDIDATES = 1;
// From how many positions a template's best-candidate bound comes from the spectral correlation
// (a fixed cost of some 12 µs) rather than from the direct one (which grows with the positions):
// the two smaller ratios of a reference icon, not the largest, which has four positions.
constexpr int SPECTRAL_POSITIONS = 128;

// The rows of positions of a template in an icon of `icon`, where its best-candidate bound is
// spectral; absent where it is not.
std::optional<int> spectral_rows(const BoundedTemplate& scaled, cv::Size icon) {
  if (!scaled.fits() || icon.height > SpectralBounds::ICON_ROWS || icon.width > SpectralBounds::ICON_COLS) return {};
  const int rows = icon.height - scaled.grey.rows + 1;
  const int cols = icon.width - scaled.grey.cols + 1;
  if (rows < 1 || cols < 1 || rows * cols < SPECTRAL_POSITIONS) return {};
  return rows;
}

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
    // The transforms' plans now rather than at the first team that no reference passes.
    const SpectralBounds& spectra = SpectralBounds::shared();
    for (const auto& [category, refs] : held) {
      for (const Reference& ref : refs) {
        for (const BoundedTemplate& scaled : ref.scaled) {
          if (const auto rows = spectral_rows(scaled, OPPONENT_FIRST_PLACE.rect().size())) spectra.prepare(*rows);
        }
      }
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

  std::optional<std::pair<ImageId, double>> closest_other(const cv::Mat& image, std::string_view excluded,
                                                          double floor) {
    std::vector<Unmatched> icon(1);
    icon.front().grey = to_match_grey(image);
    IconBounds& bounds = icon.front().bounds.emplace(icon.front().grey);
    std::vector<Candidate>& candidates = icon.front().candidates;
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      const std::vector<Reference>& refs = references(category);
      for (const auto& ref : refs) {
        if (!ref.readable) fail_unreadable(ref.id);
      }
      prepare_sizes(bounds, refs);
      for (const Reference& ref : refs) {
        if (ref.id == excluded) continue;
        candidates.emplace_back().ref = &ref;
      }
    }
    if (floor < COARSE_FLOOR) {
      bound_closely(icon);
    } else {
      // Block bounds settle high floors at their coarsest level, far sooner.
      recognizer_.prepared_->parallel_for(candidates.size(), [&](std::size_t i) {
        Candidate& candidate = candidates[i];
        for (int r = 0; r < RATIO_COUNT; ++r) {
          const BoundedTemplate& scaled = candidate.ref->scaled[r];
          candidate.bounds[r] = scaled.fits() ? bounds.bound(scaled, floor) : 0.0;
        }
      });
    }
    const auto best = best_scored(icon.front().grey, bounds, candidates, floor);
    if (!best) return std::nullopt;
    return std::pair(candidates[best->first].ref->id, best->second);
  }

  // The icons in turn against the thresholds; then, for those that no reference passed, the best
  // candidates, whose bounds are computed for all those icons together: each reference's
  // transforms serve every icon.
  std::vector<IconMatch> recognize_all(const std::vector<cv::Mat>& icons) {
    std::vector<IconMatch> results(icons.size());
    std::vector<Unmatched> unmatched;
    for (std::size_t i = 0; i < icons.size(); ++i) {
      Unmatched icon{.index = i, .grey = to_match_grey(icons[i]), .bounds = {}, .candidates = {}, .spectrum = {}};
      icon.bounds.emplace(icon.grey);
      if (auto match = search_thresholds(icon.grey, *icon.bounds, icon.candidates)) {
        results[i] = std::move(*match);
      } else {
        unmatched.push_back(std::move(icon));
      }
    }
    bound_closely(unmatched);
    for (Unmatched& icon : unmatched) results[icon.index] = best_candidate(icon.grey, *icon.bounds, icon.candidates);
    return results;
  }

  IconMatch recognize(const cv::Mat& icon) { return std::move(recognize_all({icon}).front()); }

 private:
  struct Candidate {
    const Reference* ref = nullptr;
    std::array<double, RATIO_COUNT> bounds{};
    // Where the bound is within a few thousandths of the score (bound_closely): whether it may
    // reach a floor needs no refinement.
    std::array<bool, RATIO_COUNT> close{};
    std::array<std::optional<double>, RATIO_COUNT> exact;
    bool passes = false;  // its score is above its threshold
    double passing_score = 0.0;
  };

  // An icon that no reference passed, with what its search for the best candidate needs.
  struct Unmatched {
    std::size_t index = 0;
    cv::Mat grey;
    std::optional<IconBounds> bounds;
    std::vector<Candidate> candidates;
    SpectralBounds::Spectrum spectrum;
  };

  // Every reference in scan order, bounded against its threshold on every thread, and matched
  // where the bound leaves a doubt; then the decision in scan order: the first reference whose
  // score passes its threshold is the result. Absent when none does; `candidates` then holds
  // them all.
  std::optional<IconMatch> search_thresholds(const cv::Mat& grey, IconBounds& bounds,
                                             std::vector<Candidate>& candidates) {
    for (const Category category : DIR_NAMES_IN_PRIORITY) {
      const std::vector<Reference>& refs = references(category);
      prepare_sizes(bounds, refs);
      for (std::size_t start = 0; start < refs.size(); start += CHUNK) {
        const std::size_t end = std::min(refs.size(), start + CHUNK);
        std::vector<Candidate> chunk(end - start);
        recognizer_.prepared_->parallel_for(chunk.size(),
                                            [&](std::size_t i) { chunk[i] = assess(grey, bounds, refs[start + i]); });
        for (const Candidate& candidate : chunk) {
          if (!candidate.ref->readable) fail_unreadable(candidate.ref->id);
          if (candidate.passes) return IconMatch{candidate.ref->id, candidate.passing_score, true};
          candidates.push_back(candidate);
        }
      }
    }
    return std::nullopt;
  }

  // Bounds within a few thousandths of the scores for every candidate at every ratio, for icons of
  // one size whose candidates are the same references in the same order: spectral where a
  // template has many positions, direct where it has few. On every thread, one reference at a
  // time, its transforms made once for all the icons. Icons of another size keep the bounds they
  // have, which the search refines.
  void bound_closely(std::vector<Unmatched>& icons) {
    std::vector<Unmatched*> together;
    for (Unmatched& icon : icons) {
      if (together.empty() || (icon.grey.size() == together.front()->grey.size() &&
                               icon.candidates.size() == together.front()->candidates.size())) {
        together.push_back(&icon);
      }
    }
    if (together.empty()) return;
    const cv::Size size = together.front()->grey.size();
    const SpectralBounds& spectra = SpectralBounds::shared();
    if (size.height <= SpectralBounds::ICON_ROWS && size.width <= SpectralBounds::ICON_COLS) {
      for (Unmatched* icon : together) icon->spectrum = spectra.icon(icon->grey);
    }
    const std::vector<Candidate>& first = together.front()->candidates;
    recognizer_.prepared_->parallel_for(first.size(), [&](std::size_t i) {
      const Reference& ref = *first[i].ref;
      thread_local SpectralBounds::Spectrum transformed;
      thread_local WidenedTemplate widened;
      for (int r = 0; r < RATIO_COUNT; ++r) {
        const BoundedTemplate& scaled = ref.scaled[r];
        if (!scaled.fits()) continue;
        const bool by_transform = spectral_rows(scaled, size).has_value();
        if (by_transform) {
          spectra.transform(scaled, transformed);
        } else {
          widen(scaled, widened);
        }
        for (Unmatched* icon : together) {
          Candidate& candidate = icon->candidates[i];
          if (candidate.ref != &ref) throw std::logic_error("icons bounded together have other candidates");
          const WindowStats& stats = icon->bounds->stats(scaled.grey.size());
          candidate.bounds[r] = by_transform ? spectra.bound(icon->spectrum, scaled, transformed, stats)
                                             : icon->bounds->direct_bound(scaled, widened);
          candidate.close[r] = true;
        }
      }
    });
  }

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
  // scan order among equals. Candidates are taken by falling bound on every thread, each against
  // the best score known when it starts, and matched where its bounds still leave a doubt. The
  // result does not depend on which thread gets there first: the best score known is never above
  // the highest one, so the candidate that has it is always matched, and only a score above the
  // best, or equal to it and earlier in scan order, replaces it. A candidate may be matched where
  // a score found meanwhile would have spared it, which costs time but changes nothing.
  std::optional<std::pair<std::size_t, double>> best_scored(const cv::Mat& grey, IconBounds& bounds,
                                                            std::vector<Candidate>& candidates, double floor) {
    // The block bounds are refined only where a bound is not close to its score already.
    const auto refined = [](const Candidate& c) {
      for (int r = 0; r < RATIO_COUNT; ++r) {
        if (c.ref->scaled[r].fits() && !c.close[r]) return true;
      }
      return false;
    };
    if (std::ranges::any_of(candidates, refined)) bounds.prepare_blockwise();
    // With close bounds the candidate with the highest is the likely result, and taking it first
    // gives the others a floor near the final one.
    const auto upper = [](const Candidate& c) { return *std::max_element(c.bounds.begin(), c.bounds.end()); };
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return upper(candidates[a]) > upper(candidates[b]); });
    // The finer weights of every candidate that it does not hold, made once for the whole team
    // where needed: the entries exist before the threads fill them, each thread its own
    // candidates'.
    for (const Candidate& candidate : candidates) {
      for (int r = 0; r < RATIO_COUNT; ++r) {
        if (!candidate.close[r]) finer_.try_emplace(&candidate.ref->scaled[r]);
      }
    }
    double best_score = floor;
    std::optional<std::size_t> best;
    std::mutex mutex;  // guards the two above
    const auto candidates_in = [&](std::size_t start, std::size_t end) {
      recognizer_.prepared_->parallel_for(end - start, [&](std::size_t k) {
        const std::size_t index = order[start + k];
        double known_best;
        {
          const std::lock_guard lock(mutex);
          known_best = best_score;
        }
        Candidate& candidate = candidates[index];
        if (upper(candidate) + BOUND_SLACK < known_best) return;
        const std::optional<double> score = score_if_in_doubt(grey, bounds, candidate, known_best, finer_);
        const std::lock_guard lock(mutex);
        if (score && (*score > best_score || (best && *score == best_score && index < *best))) {
          best_score = *score;
          best = index;
        }
      });
    };
    // The likely result first, refined down to `floor` for want of a score, so that the others
    // start from one.
    const std::size_t first_ones = std::min(order.size(), FIRST_CANDIDATES);
    candidates_in(0, first_ones);
    candidates_in(first_ones, order.size());
    if (!best) return std::nullopt;
    return std::pair(*best, best_score);
  }

  // The candidate's score, unless its bounds, refined down to `floor`, show that it stays below
  // it: the best exact score of the ratios whose bounds may reach the floor, raised by each
  // score found (a ratio that stays below the candidate's own score cannot change it). Another
  // ratio scores below that, so it could only raise a score that stays below `floor` too, which
  // replaces no best score of at least `floor`.
  static std::optional<double> score_if_in_doubt(const cv::Mat& grey, const IconBounds& bounds, Candidate& candidate,
                                                 double floor, std::map<const BoundedTemplate*, FinerWeights>& finer) {
    std::optional<double> score;
    for (const int r : by_descending_bound(candidate.bounds)) {
      const BoundedTemplate& scaled = candidate.ref->scaled[r];
      bool doubt;
      if (candidate.exact[r]) {
        doubt = *candidate.exact[r] >= floor;
      } else if (!scaled.fits()) {
        doubt = false;
      } else if (candidate.close[r]) {
        doubt = candidate.bounds[r] + BOUND_SLACK >= floor;
      } else {
        doubt = bounds.may_reach(scaled, floor, &finer.find(&scaled)->second);
      }
      if (!doubt) continue;
      const double found = exact(grey, candidate, r);
      score = std::max(score.value_or(0.0), found);
      floor = std::max(floor, found);
    }
    return score;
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
  // The default strategy's results, one icon after the other, are those of the whole team at
  // once, which shares the work of the icons that no reference passes.
  using Strategy = std::vector<std::optional<ImageId>> (*)(const IconRecognizer&, const std::vector<cv::Mat>&);
  if (const Strategy* strategy = map_func.target<Strategy>(); strategy && *strategy == &map_in_turn) {
    std::vector<std::optional<ImageId>> ids;
    for (IconMatch& match : scan.recognize_all(split_opponent_team(frame))) ids.push_back(std::move(match.id));
    return ids;
  }
  return map_func([&scan](const cv::Mat& icon) { return scan.recognize(icon).id; }, split_opponent_team(frame));
}

std::optional<ImageId> PokemonImageRecognizer::recognize_opponent_pokemon(const cv::Mat& icon) const {
  return Scan(*this).recognize(icon).id;
}

std::vector<PlaceMatch> PokemonImageRecognizer::match_opponent_team(const support::Frame& frame) const {
  std::vector<PlacedIcon> places = split_opponent_places(frame);
  std::vector<cv::Mat> icons;
  for (const PlacedIcon& placed : places) icons.push_back(placed.icon);
  std::vector<IconMatch> found = Scan(*this).recognize_all(icons);
  std::vector<PlaceMatch> matches;
  for (std::size_t i = 0; i < places.size(); ++i) matches.push_back({std::move(places[i]), std::move(found[i])});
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
