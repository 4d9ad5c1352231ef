/*
 * Checks that the pruned, threaded search for opponent icons names the same id as a plain scan of
 * the references. Drawn icons are placed in simulated team previews, cut out again, in some tests
 * disturbed by noise, and handed to a recogniser that reads its references from a directory. Some
 * tests use the shipped references, others small directories built so that thresholds, ties,
 * oversized pictures or unreadable files decide the answer. Random choices and noise come from
 * fixed seeds, so a failure can be repeated.
 */
#include "services/images/pokemons.hpp"

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "repository/resources.hpp"
#include "services/images/common.hpp"
#include "sim/icons.hpp"
#include "support/cpu_pool.hpp"
#include "support/frame.hpp"
#include "support/icon_directory.hpp"

namespace arenavox::services::images {
namespace {

using repository::images::PokemonImageLoader;
using Ids = std::vector<std::optional<std::string>>;

// An empty id becomes an empty Mat instead of being dropped, because the position in the list is
// the place in the preview. {"0025-00", "", "0001-00"} therefore fills places 0 and 2 and leaves
// place 1 empty.
std::vector<cv::Mat> icons_of(const std::vector<std::string>& ids) {
  std::vector<cv::Mat> icons;
  for (const auto& id : ids) icons.push_back(id.empty() ? cv::Mat() : sim::pokemon_icon(id));
  return icons;
}

// The icon place cut out of a team preview with `icon` drawn in the first place.
cv::Mat cut_out(const cv::Mat& icon, double ratio, std::uint64_t seed = 0) {
  const std::vector<cv::Mat> icons = {icon};
  return sim::team_preview_frame(icons, ratio, seed)(sim::opponent_icon_place(0).rect()).clone();
}

// The sum is made in signed 16-bit values because noise can be negative and can push a channel
// past 255. The conversion back to 8 bits then clamps: 250 + 40 becomes 255 and 10 - 30 becomes 0.
// A sigma of 0 leaves the image as it was, and the same seed gives the same noise.
cv::Mat with_noise(const cv::Mat& image, double sigma, std::uint64_t seed) {
  cv::Mat noise(image.size(), CV_16SC3);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  cv::Mat noisy;
  image.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(noisy, CV_8UC3);
  return noisy;
}

// The best match of one reference over the team-preview ratios, worked out apart from the
// recogniser so that a test can confirm on which side of a threshold its icon lies. Starting from
// 0.0 means that a reference with only negative correlations scores 0.0.
double score(const cv::Mat& icon, const cv::Mat& reference) {
  double best = 0.0;
  for (const double ratio : sim::TEAM_PREVIEW_RATIOS) {
    cv::Mat scaled;
    cv::resize(reference, scaled, cv::Size(), ratio, ratio);
    best = std::max(best, match_template(icon, scaled));
  }
  return best;
}

TEST(SplitOpponentTeam, KeepsTheFilledPlacesInPlaceOrder) {
  EXPECT_TRUE(split_opponent_team(sim::team_preview_frame({}, 0.86)).empty());

  // The third id is empty, so three icons come back for four listed places and icon 2 is the one
  // from place 3. A maximum difference of 0.0 below means that the icons are the frame's own
  // pixels, not rescaled or converted.
  const auto frame = sim::team_preview_frame(icons_of({"0001-00", "0004-00", "", "0007-00"}), 0.56, 3, 90);
  const auto icons = split_opponent_team(frame);
  ASSERT_EQ(icons.size(), 3U);
  for (const auto& [icon, place] : {std::pair{0, 0}, {1, 1}, {2, 3}}) {
    EXPECT_EQ(icons[icon].size(), cv::Size(102, 90));
    EXPECT_EQ(cv::norm(icons[icon], frame(sim::opponent_icon_place(place).rect()), cv::NORM_INF), 0.0) << icon;
  }
}

// The shipped reference icons, recognised in simulated team previews at every ratio.
class ShippedIcons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto path = repository::resources::get_resources_path() / "image" / "pokemon";
    recognizer_ = new PokemonImageRecognizer(PokemonImageLoader(path), 2);
    const PokemonImageLoader loader(path);
    for (const auto category : PokemonImageLoader::NAMES) {
      for (const auto& [id, image] : loader.iterate_opponents(category)) all_ids_.push_back(id);
    }
  }
  static void TearDownTestSuite() { delete recognizer_; }

  static PokemonImageRecognizer* recognizer_;
  static std::vector<std::string> all_ids_;
};
PokemonImageRecognizer* ShippedIcons::recognizer_ = nullptr;
std::vector<std::string> ShippedIcons::all_ids_;

// The search runs unoptimised under the sanitizers: fewer previews keep that run short.
#ifdef __SANITIZE_ADDRESS__
constexpr int PREVIEWS = 1;
#else
constexpr int PREVIEWS = 6;
#endif

TEST_F(ShippedIcons, RecognisesEveryIconOfSimulatedPreviews) {
  std::mt19937 random(20240611);
  for (int seed = 0; seed < PREVIEWS; ++seed) {
    const double ratio = sim::TEAM_PREVIEW_RATIOS[seed % 3];
    std::vector<std::string> ids;
    // Drawn with replacement, so one id can fill two places. mt19937 gives the same sequence with
    // any standard library, which makes the choice depend only on the listing of the references.
    for (int i = 0; i < 6; ++i) ids.push_back(all_ids_[random() % all_ids_.size()]);
    const auto frame = sim::team_preview_frame(icons_of(ids), ratio, static_cast<std::uint64_t>(seed));
    const Ids found = recognizer_->recognize_opponent_team(frame);
    EXPECT_EQ(found, Ids(ids.begin(), ids.end())) << "ratio " << ratio << ", seed " << seed;
  }
}

TEST_F(ShippedIcons, EmptyPlacesAreLeftOutAndLossyCapturesStillMatch) {
  const auto frame =
      sim::team_preview_frame(icons_of({"", "0727-00", "", "0987-00", "1017-02", "0892-01"}), 0.69, 5, 75);
  EXPECT_EQ(recognizer_->recognize_opponent_team(frame), (Ids{"0727-00", "0987-00", "1017-02", "0892-01"}));
}

// A small icon set built to exercise the rules of the search, checked against the plain scan.
class SearchRules : public ::testing::Test {
 protected:
  // The pictures a_ and b_ are stored under several ids, so the copies score equally and just the
  // threshold or the scan order can decide between them. 0005-00 has the smallest id of the three
  // copies of b_ but the latest category, so an answer chosen by id would show up as wrong.
  void SetUp() override {
    icons_.add("very-major", "0211-00", a_);
    icons_.add("major", "0025-00", sim::pokemon_icon("0025-00"));
    icons_.add("legend", "0300-00", a_);  // the same picture as 0211-00
    icons_.add("legend", "0400-00", big_);
    icons_.add("normal", "0010-00", b_);
    icons_.add("normal", "0020-00", b_);  // the same picture, later in listing order
    icons_.add("normal", "0033-00", sim::pokemon_icon("0033-00"));
    icons_.add("evolving", "0005-00", b_);  // the same picture, later category, smaller id
    icons_.add("evolving", "0044-00", sim::pokemon_icon("0044-00"));
    icons_.add("not-evolved", "0001-00", sim::pokemon_icon("0001-00"));
    icons_.add("not-evolved", "0002-00", sim::pokemon_icon("0002-00"));
  }

  // Both searches, which must agree.
  std::optional<std::string> recognize(const PokemonImageRecognizer& recognizer, const cv::Mat& icon) {
    // The plain scan is the yardstick and the pruned search the code under test. EXPECT is needed
    // because ASSERT returns without a value, which a function returning an id cannot do.
    const auto plain = recognizer.recognize_opponent_pokemon_plainly(icon);
    const auto found = recognizer.recognize_opponent_pokemon(icon);
    EXPECT_EQ(found, plain);
    return found;
  }

  testing::IconDirectory icons_;
  cv::Mat a_ = sim::pokemon_icon("a");
  cv::Mat b_ = sim::pokemon_icon("b");
  cv::Mat big_ = [] {
    cv::Mat big;
    cv::resize(sim::pokemon_icon("big"), big, cv::Size(118, 112), 0, 0, cv::INTER_NEAREST);
    return big;
  }();
};

TEST_F(SearchRules, TheFirstIconAboveItsThresholdWinsAndAStricterThresholdDoesNotStop) {
  const PokemonImageRecognizer recognizer(PokemonImageLoader(icons_.path()), 2);
  // 0211-00 needs more than 0.9; a copy of it in a later category needs more than 0.8.
  const cv::Mat icon = with_noise(cut_out(a_, 0.69), 60, 1);
  const double matched = score(icon, a_);
  // These two limits keep the test meaningful: the score must pass 0.8 and miss 0.9. At 0.85, say,
  // the scan goes past 0211-00 and stops at 0300-00, the same picture with the lower threshold.
  // Outside that range the expected ids would prove nothing about the stricter threshold.
  ASSERT_GT(matched, 0.8);
  ASSERT_LE(matched, 0.9);
  EXPECT_EQ(recognize(recognizer, icon), "0300-00");

  testing::IconDirectory without_copy;
  without_copy.add("very-major", "0211-00", a_);
  without_copy.add("normal", "0033-00", sim::pokemon_icon("0033-00"));
  // With no other copy of the picture nothing passes its threshold, so the answer falls back to
  // the best score of the whole scan, which 0211-00 still holds.
  const PokemonImageRecognizer alone(PokemonImageLoader(without_copy.path()), 2);
  EXPECT_EQ(recognize(alone, icon), "0211-00");  // still the best candidate

  EXPECT_EQ(recognize(recognizer, cut_out(sim::pokemon_icon("0001-00"), 0.86)), "0001-00");
  EXPECT_EQ(recognize(recognizer, cut_out(sim::pokemon_icon("0044-00"), 0.56)), "0044-00");
}

TEST_F(SearchRules, EqualBestScoresGoToTheFirstInScanOrder) {
  const PokemonImageRecognizer recognizer(PokemonImageLoader(icons_.path()), 2);
  const cv::Mat icon = with_noise(cut_out(b_, 0.56), 90, 2);
  // The score of b_ must stay at or below 0.8, or the first copy would win by its threshold and
  // the tie would never be reached. The three copies then end level, and a later equal score must
  // not replace an earlier one.
  ASSERT_LE(score(icon, b_), 0.8);
  EXPECT_EQ(recognize(recognizer, icon), "0010-00");
}

TEST_F(SearchRules, AReferenceTooLargeForTheBiggestRatioMatchesAtTheSmallerOnes) {
  const PokemonImageRecognizer recognizer(PokemonImageLoader(icons_.path()), 2);
  EXPECT_EQ(recognize(recognizer, cut_out(big_, 0.69)), "0400-00");
  EXPECT_EQ(recognize(recognizer, cut_out(big_, 0.56)), "0400-00");
}

TEST_F(SearchRules, UnknownIconsGetTheBestCandidateOrNothing) {
  const PokemonImageRecognizer recognizer(PokemonImageLoader(icons_.path()), 2);
  for (const auto* stranger : {"0150-00", "0151-00", "0249-00"}) {
    for (const double ratio : sim::TEAM_PREVIEW_RATIOS) {
      EXPECT_TRUE(recognize(recognizer, cut_out(sim::pokemon_icon(stranger), ratio)).has_value());
    }
  }
  // A flat place correlates with nothing: every score is 0.0.
  EXPECT_EQ(recognize(recognizer, cv::Mat(90, 102, CV_8UC3, cv::Scalar(0, 0, 0))), std::nullopt);
}

TEST_F(SearchRules, TheSameResultWithOneThreadOrFour) {
  const PokemonImageRecognizer one(PokemonImageLoader(icons_.path()), 1);
  const PokemonImageRecognizer four(PokemonImageLoader(icons_.path()), 4);
  for (const auto* id : {"0002-00", "0150-00"}) {
    const cv::Mat icon = cut_out(sim::pokemon_icon(id), 0.56, 9);
    EXPECT_EQ(one.recognize_opponent_pokemon(icon), four.recognize_opponent_pokemon(icon)) << id;
  }
}

// The bound that the search prunes with is never below the score, whatever the floor: icons
// matched with themselves and with others, with noise, faint or flat, templates of odd sizes
// (whose blocks leave a strip), and a checkerboard, whose residuals within blocks are as large as
// they get. Floors just around the score are where a bound too low would prune the best position.
TEST(ScoreLimit, IsNeverBelowTheScore) {
  std::vector<cv::Mat> references;
  for (const auto* id : {"0001-00", "0002-00", "0025-00", "0150-00"}) references.push_back(sim::pokemon_icon(id));
  cv::Mat odd;
  cv::resize(sim::pokemon_icon("odd"), odd, cv::Size(37, 23), 0, 0, cv::INTER_NEAREST);
  references.push_back(odd);
  cv::Mat faint_reference;
  // Values 0 to 255 are squeezed into 100 to 108, which leaves little variance to normalise by, so
  // rounding errors weigh heavily in the score.
  sim::pokemon_icon("0003-00").convertTo(faint_reference, -1, 0.03, 100);
  references.push_back(faint_reference);
  cv::Mat checkerboard(64, 64, CV_8UC3);
  for (int y = 0; y < checkerboard.rows; ++y) {
    for (int x = 0; x < checkerboard.cols; ++x) checkerboard.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x + y) % 2 * 255);
  }
  references.push_back(checkerboard);

  std::vector<cv::Mat> icons;
  for (int i = 0; i < 4; ++i) {
    const double ratio = sim::TEAM_PREVIEW_RATIOS[static_cast<std::size_t>(i % 3)];
    icons.push_back(with_noise(cut_out(references[static_cast<std::size_t>(i)], ratio, static_cast<std::uint64_t>(i)),
                               25.0 * i, i));
  }
  icons.push_back(cut_out(odd, 1.0));
  cv::Mat faint;
  cut_out(references[0], 0.56).convertTo(faint, -1, 0.02, 200);
  icons.push_back(faint);
  icons.push_back(cv::Mat(90, 102, CV_8UC3, cv::Scalar(222, 222, 222)));
  cv::Mat checkered_place(90, 102, CV_8UC3);
  for (int y = 0; y < checkered_place.rows; ++y) {
    for (int x = 0; x < checkered_place.cols; ++x) {
      checkered_place.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x + y) % 2 * 255);
    }
  }
  icons.push_back(checkered_place);
  icons.push_back(with_noise(cut_out(checkerboard, 0.86), 40.0, 9));

  for (std::size_t i = 0; i < icons.size(); ++i) {
    for (std::size_t r = 0; r < references.size(); ++r) {
      for (const double ratio : sim::TEAM_PREVIEW_RATIOS) {
        cv::Mat scaled;
        cv::resize(references[r], scaled, cv::Size(), ratio, ratio);
        const double score = match_template(icons[i], scaled);
        // The limit has to hold for a floor on either side of the score. With a score of 0.70 the
        // list includes 0.65, 0.701, 0.706 and 0.75; even where the floor is above the score, the
        // limit may not drop below 0.70. A floor of -1.0 is the lowest value a correlation
        // coefficient can take.
        for (const double floor : {-1.0, 0.0, 0.5, 0.8, score - 0.05, score + 0.001, score + 0.006, score + 0.05}) {
          EXPECT_GE(PokemonImageRecognizer::score_limit(icons[i], references[r], ratio, floor), score)
              << "icon " << i << ", reference " << r << ", ratio " << ratio << ", floor " << floor;
        }
      }
    }
  }
}

// The search prunes with bounds and must never prune what the plain scan would take: many icons,
// with scores just above and below the thresholds, strangers, ties, a special id and nearly flat
// places, against a set of some fifty references; on two threads, and on eight workers that race
// for the candidates whatever the machine has.
TEST(SearchAgainstPlainScan, AgreesOnManyIcons) {
  testing::IconDirectory icons;
  const std::array<std::string_view, 6> categories = {"very-major", "major",    "legend",
                                                      "normal",     "evolving", "not-evolved"};
  std::vector<std::string> ids;
  for (int i = 0; i < 48; ++i) {
    const std::string id = i == 5 ? "0211-00" : i == 6 ? "0050-00" : "0" + std::to_string(300 + i) + "-00";
    ids.push_back(id);
    icons.add(categories[static_cast<std::size_t>(i % 6)], id, sim::pokemon_icon(id));
  }
  icons.add("normal", "0999-00", sim::pokemon_icon("0211-00"));    // a later copy of the special one
  icons.add("not-evolved", "0998-00", sim::pokemon_icon(ids[3]));  // and of an ordinary one
  const PokemonImageRecognizer recognizer(PokemonImageLoader(icons.path()), 2);
  support::CpuPool eight(8);
  const PokemonImageRecognizer racing(PokemonImageLoader(icons.path()), 0, eight);

  std::vector<cv::Mat> queries;
  std::mt19937 random(7);
#ifdef __SANITIZE_ADDRESS__
  constexpr int QUERIES = 8;
#else
  constexpr int QUERIES = 24;
#endif
  for (int q = 0; q < QUERIES; ++q) {
    const double ratio = sim::TEAM_PREVIEW_RATIOS[static_cast<std::size_t>(q % 3)];
    // A fourth of the queries show pictures that no reference has: of 24, numbers 3, 7, 11, 15, 19
    // and 23.
    const std::string id = q % 4 == 3 ? "stranger-" + std::to_string(q) : ids[random() % ids.size()];
    // Noise from none to heavy brings scores down through the thresholds.
    queries.push_back(
        with_noise(cut_out(sim::pokemon_icon(id), ratio, static_cast<std::uint64_t>(q)), 10.0 * (q % 9), q));
  }
  queries.push_back(with_noise(cut_out(sim::pokemon_icon("0211-00"), 0.69), 60, 1));
  // Nearly flat places, where correlation is ill-conditioned.
  cv::Mat faint;
  cut_out(sim::pokemon_icon(ids[0]), 0.56).convertTo(faint, -1, 0.02, 200);
  queries.push_back(faint);
  queries.push_back(cv::Mat(90, 102, CV_8UC3, cv::Scalar(222, 222, 222)));

  for (std::size_t q = 0; q < queries.size(); ++q) {
    const auto plainly = recognizer.recognize_opponent_pokemon_plainly(queries[q]);
    EXPECT_EQ(recognizer.recognize_opponent_pokemon(queries[q]), plainly) << "query " << q;
    EXPECT_EQ(racing.recognize_opponent_pokemon(queries[q]), plainly) << "query " << q << ", eight workers";
  }
  // Whole teams, as the controller asks for them: the icons that no reference passes are bounded
  // together.
  for (std::size_t start = 0; start + 6 <= queries.size(); start += 6) {
    // Queries 0 to 5 form the first frame, 6 to 11 the next; a remainder short of six is left out.
    // 24 queries and the three added ones make 27, so the frames start at 0, 6, 12 and 18.
    support::Frame frame(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3, cv::Scalar(230, 230, 230));
    for (int place = 0; place < 6; ++place) {
      queries[start + static_cast<std::size_t>(place)].copyTo(frame(opponent_place_region(place).rect()));
    }
    for (const PlaceMatch& found : racing.match_opponent_team(frame)) {
      EXPECT_EQ(found.match.id, recognizer.recognize_opponent_pokemon_plainly(found.placed.icon))
          << "team from query " << start << ", place " << found.placed.place;
    }
  }
}

TEST_F(SearchRules, TeamRecognitionGoesThroughTheMappingStrategy) {
  const PokemonImageRecognizer recognizer(PokemonImageLoader(icons_.path()), 2);
  const auto frame = sim::team_preview_frame(icons_of({"0025-00", "", "0001-00"}), 0.86, 4);
  std::size_t seen = 0;
  // The strategy receives only the filled places and decides the order of the result: the team is
  // returned as the strategy gives it, here back to front. Sorting in the recogniser would break
  // the first expectation, and passing empty places on would raise `seen` above 2.
  const MapFunc reversed = [&](const IconRecognizer& recognize_one, const std::vector<cv::Mat>& icons) {
    seen = icons.size();
    Ids ids;
    for (auto it = icons.rbegin(); it != icons.rend(); ++it) ids.push_back(recognize_one(*it));
    return ids;
  };
  EXPECT_EQ(recognizer.recognize_opponent_team(frame, reversed), (Ids{"0001-00", "0025-00"}));
  EXPECT_EQ(seen, 2U);
  EXPECT_EQ(recognizer.recognize_opponent_team(frame), (Ids{"0025-00", "0001-00"}));
}

TEST_F(SearchRules, UnreadableIconsAndMissingCategoriesFailOnlyWhenTheScanReachesThem) {
  // 0025-00 is in an earlier category than the broken file, so its search ends before the file
  // matters. 0150-00 has no reference, so the scan goes on into the file and fails. The pruned
  // search must keep to this too: an error counts only when the plain scan would meet it.
  icons_.add_file("normal", "0011-00.webp", "not an image");
  icons_.remove_category("not-evolved");
  const PokemonImageRecognizer recognizer(PokemonImageLoader(icons_.path()), 2);
  const cv::Mat early = cut_out(sim::pokemon_icon("0025-00"), 0.69);
  EXPECT_EQ(recognize(recognizer, early), "0025-00");
  const cv::Mat unknown = cut_out(sim::pokemon_icon("0150-00"), 0.69);
  EXPECT_THROW(recognizer.recognize_opponent_pokemon(unknown), std::runtime_error);
  EXPECT_THROW(recognizer.recognize_opponent_pokemon_plainly(unknown), std::runtime_error);

  testing::IconDirectory no_last;
  no_last.add("major", "0025-00", sim::pokemon_icon("0025-00"));
  no_last.remove_category("not-evolved");
  const PokemonImageRecognizer missing(PokemonImageLoader(no_last.path()), 2);
  EXPECT_EQ(missing.recognize_opponent_pokemon(early), "0025-00");
  EXPECT_THROW(missing.recognize_opponent_pokemon(unknown), std::runtime_error);
  EXPECT_THROW(missing.recognize_opponent_pokemon_plainly(unknown), std::runtime_error);
}

}  // namespace
}  // namespace arenavox::services::images
