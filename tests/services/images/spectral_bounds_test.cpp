/*
 * Compares the frequency-domain bound on an icon's matching score with the exact score, mostly on
 * grey pictures built with a known best position. A call needs its pieces in order: IconBounds
 * prepared for the template's size before its statistics are read, and the template transformed
 * before `bound` combines both with the icon's spectrum. The tests share one SpectralBounds
 * object, so one of them uses it from several threads at once and asks for identical results.
 */
#include "services/images/spectral_bounds.hpp"

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exact_score.hpp"
#include "services/images/common.hpp"
#include "sim/icons.hpp"

namespace arenavox::services::images {
namespace {

using testing::exact_best_score;
using testing::grey_place_with;
using testing::grey_scaled;

struct Case {
  std::string name;
  cv::Mat icon;
  cv::Mat templ;
};

// The icons differ in where the best position lies: the first, the last at (102 - width, 90 -
// height), or one in between. The inverted icon has a strongly negative correlation where the
// template was drawn.
std::vector<Case> cases() {
  const cv::Mat pikachu = grey_scaled(sim::pokemon_icon("0025-00"), 0.56);
  const cv::Mat mewtwo = grey_scaled(sim::pokemon_icon("0150-00"), 0.69);
  const cv::Mat unrelated = to_match_grey(sim::pokemon_icon("0004-00"))(cv::Rect(8, 7, 102, 90)).clone();
  cv::Mat inverted;
  cv::bitwise_not(grey_place_with(pikachu, 17, 13), inverted);
  cv::Mat noisy = grey_place_with(mewtwo, 15, 10);
  cv::Mat noise(noisy.size(), CV_8UC1);
  cv::randu(noise, 0, 60);
  noisy += noise;
  return {
      {"an unrelated icon, the smallest ratio", unrelated, pikachu},
      {"an unrelated icon, the middle ratio", unrelated, mewtwo},
      {"the template itself, in the corner", grey_place_with(pikachu, 0, 0), pikachu},
      {"the template itself, at the far end", grey_place_with(pikachu, 102 - pikachu.cols, 90 - pikachu.rows), pikachu},
      {"the template with noise", noisy, mewtwo},
      {"the template inverted", inverted, pikachu},
      {"a small template with many positions", unrelated, grey_scaled(sim::pokemon_icon("0001-00"), 0.25)},
  };
}

// The bound is never below the score, whichever position holds it (a correlation taken the wrong
// way round, or wrapping around the transform, would miss the template's own position), and close
// to it: the transforms' rounding allowance adds some 0.006 at the team-preview ratios, 0.01 for a
// template of a quarter of an icon.
TEST(SpectralBounds, AreNeverBelowTheScoreAndCloseToIt) {
  const SpectralBounds& spectra = SpectralBounds::shared();
  for (const Case& c : cases()) {
    IconBounds bounds(c.icon);
    bounds.prepare(c.templ.size());
    const BoundedTemplate ref = bounded_template(c.templ);
    SpectralBounds::Spectrum transformed;
    spectra.transform(ref, transformed);
    const double bound = spectra.bound(spectra.icon(c.icon), ref, transformed, bounds.stats(c.templ.size()));
    const double exact = exact_best_score(c.icon, c.templ);
    // Rounding can lift the exact score a little above 1.0, so it is capped at the largest value a
    // correlation can have before the bound is held against it.
    EXPECT_GE(bound, std::min(exact, 1.0)) << c.name;
    EXPECT_LE(bound, exact + 0.015) << c.name;
    // matchTemplate agrees with the exact score within the search's slack.
    EXPECT_NEAR(match_grey_template(c.icon, c.templ), exact, BOUND_SLACK) << c.name;
  }
}

TEST(SpectralBounds, FlatTemplatesOrWindowsAreNotBounded) {
  const SpectralBounds& spectra = SpectralBounds::shared();
  const cv::Mat textured = grey_scaled(sim::pokemon_icon("0025-00"), 0.56);
  const cv::Mat flat(textured.size(), CV_8UC1, cv::Scalar(180));
  const cv::Mat flat_place(90, 102, CV_8UC1, cv::Scalar(222));
  // With no variance in the template or in the window, the correlation is undefined. The bound
  // must then be 1.0, the largest score, so that nothing is pruned on the strength of it.
  for (const auto& [icon, templ] :
       {std::pair(grey_place_with(textured, 10, 10), flat), std::pair(flat_place, textured)}) {
    IconBounds bounds(icon);
    bounds.prepare(templ.size());
    const BoundedTemplate ref = bounded_template(templ);
    SpectralBounds::Spectrum transformed;
    spectra.transform(ref, transformed);
    EXPECT_EQ(spectra.bound(spectra.icon(icon), ref, transformed, bounds.stats(templ.size())), 1.0);
  }
}

TEST(SpectralBounds, TheSameFromSeveralThreads) {
  const SpectralBounds& spectra = SpectralBounds::shared();
  const std::vector<Case> all = cases();
  std::vector<double> alone;
  // Sized before the threads start, so each thread holds a reference to a vector of its own that
  // never moves. The cases and the shared object are reached through const references, and the
  // results must equal the single-threaded ones exactly, without a tolerance.
  std::vector<std::vector<double>> threaded(4);
  const auto bound_all = [&](std::vector<double>& target) {
    for (const Case& c : all) {
      IconBounds bounds(c.icon);
      bounds.prepare(c.templ.size());
      const BoundedTemplate ref = bounded_template(c.templ);
      SpectralBounds::Spectrum transformed;
      spectra.transform(ref, transformed);
      target.push_back(spectra.bound(spectra.icon(c.icon), ref, transformed, bounds.stats(c.templ.size())));
    }
  };
  bound_all(alone);
  std::vector<std::thread> threads;
  for (auto& target : threaded) threads.emplace_back([&] { bound_all(target); });
  for (auto& thread : threads) thread.join();
  for (const auto& values : threaded) EXPECT_EQ(values, alone);
}

TEST(SpectralBounds, RefuseIconsLargerThanAPlace) {
  // One row more than a place of 102 × 90, then the right size with three channels instead of one.
  EXPECT_THROW(SpectralBounds::shared().icon(cv::Mat(91, 102, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
  EXPECT_THROW(SpectralBounds::shared().icon(cv::Mat(90, 102, CV_8UC3, cv::Scalar(0))), std::invalid_argument);
}

}  // namespace
}  // namespace arenavox::services::images
