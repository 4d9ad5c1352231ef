/*
 * Follows an opponent's team from a simulated team preview through icon matching and table lookup
 * to the announcement. The controller receives frames together with their scene and recognises a
 * team when a selection phase begins or when asked during one. Elsewhere a request repeats the
 * latest team without looking at the frame. Tests feed sequences of frames to one controller,
 * because what it does depends on the previous scene, the pending request and the team kept so
 * far. The last test speaks through a simulated Bouyomi-chan server in place of the recording
 * notifier.
 */
#include "controllers/pokemons.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/notifications/bouyomichan.hpp"
#include "app/notifications/notifiers.hpp"
#include "sim/bouyomichan_server.hpp"
#include "sim/icons.hpp"
#include "support/async.hpp"
#include "support/async_test.hpp"
#include "support/icon_directory.hpp"
#include "support/recording_notifier.hpp"

namespace arenavox::controllers {
namespace {

using domains::Scene;
using domains::SceneMain;
using domains::SceneStacked;
using domains::Type;

const Scene SELECTION{SceneMain::SELECTION, {}};
// The same main scene with a status screen stacked on it. Passing through it must not count as a
// new selection phase.
const Scene SELECTION_STATUS{SceneMain::SELECTION, {SceneStacked::STATUS}};
const Scene COMMAND{SceneMain::COMMAND, {}};

// Four reference icons, in place before the recognizer reads them.
struct FourIcons : testing::IconDirectory {
  FourIcons() {
    for (const auto* id : {"0001-00", "0004-00", "0007-00", "0025-00"}) add("major", id, sim::pokemon_icon(id));
  }
};

// Member order matters: members are initialised top to bottom, so the icon files exist before the
// image recognizer is built on their path, and the notifier and the record exist before the
// controller whose callbacks use them.
class OpponentTeamControllerTest : public ::testing::Test {
 protected:
  // Each position in ids is a place in the team, and an empty string leaves that place empty by
  // passing an empty image. For example {"0001-00", "", "0007-00"} fills places 0 and 2.
  support::Frame preview(const std::vector<std::string>& ids, double ratio = 0.69) const {
    std::vector<cv::Mat> team;
    for (const auto& id : ids) team.push_back(id.empty() ? cv::Mat() : sim::pokemon_icon(id));
    return sim::team_preview_frame(team, ratio, 1);
  }

  void handle(const support::Frame& frame, const Scene& scene) {
    testing::run_async(controller_.handle_scene(frame, scene));
  }

  // Gives the last spoken team as names, with "?" for an entry that was seen but could not be
  // mapped to a Pokémon.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& pokemon : notifier_.last_team) names.push_back(pokemon ? pokemon->name : "?");
    return names;
  }

  FourIcons icons_;
  services::images::PokemonImageRecognizer image_recognizer_{repository::images::PokemonImageLoader(icons_.path()), 2};
  // 0025-00 has a reference icon but no row here, so its picture can be matched while its Pokémon
  // stays unknown. That differs from 0099-00, which has no icon either.
  std::vector<repository::Pokemon> rows_ = {
      {1, 0, "フシギダネ", std::nullopt, Type::GRASS, Type::POISON},
      {4, 0, "ヒトカゲ", std::nullopt, Type::FIRE, std::nullopt},
      {7, 0, "ゼニガメ", std::nullopt, Type::WATER, std::nullopt},
  };
  services::PokemonMapper mapper_{rows_};
  services::PokemonRecognizer recognizer_{image_recognizer_, mapper_};
  testing::RecordingNotifier notifier_;
  app::notifications::OpponentTeamNotifier team_notifier_{notifier_};
  // What the recognition handler was given, with the number of teams spoken by then.
  std::vector<std::pair<std::size_t, std::vector<services::RecognizedPlace>>> recognitions_;
  // Both callbacks share the fixture's state. The second stores how many announcements had been
  // made when it ran, which turns the order of the two callbacks into a number a test can check.
  OpponentTeamController controller_{recognizer_,
                                     [this](OpponentTeam team) { return team_notifier_.notify(std::move(team)); },
                                     [this](const std::vector<services::RecognizedPlace>& places) {
                                       recognitions_.emplace_back(notifier_.calls.size(), places);
                                     }};
  support::Frame blank_ = support::Frame(1080, 1920, CV_8UC3, cv::Scalar(30, 30, 30));
};

TEST_F(OpponentTeamControllerTest, SpeaksAPreviewOnceHoweverLongItStays) {
  const auto frame = preview({"0001-00", "0004-00", "0007-00"});
  // Fourteen frames in all: twelve plain previews, one with the status stacked and one of the
  // completed selection. Together they may produce a single announcement.
  for (int i = 0; i < 12; ++i) handle(frame, SELECTION);
  handle(frame, SELECTION_STATUS);
  handle(frame, Scene{SceneMain::SELECTION_COMPLETE, {}});
  EXPECT_EQ(notifier_.calls, (std::vector<std::string>{"opponent_team(3)"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"フシギダネ", "ヒトカゲ", "ゼニガメ"}));
}

TEST_F(OpponentTeamControllerTest, EachRecognitionIsHandedOnOnceAfterItsTeamIsSpokenWithWhatDecidedEachPlace) {
  const auto frame = preview({"0001-00", "", "0099-00"});  // 0099-00 has no reference icon
  handle(frame, SELECTION);
  // Has to be checked right after this frame, because the value is gone once a later frame has
  // been handled without recognition.
  ASSERT_TRUE(controller_.recognition().has_value());
  for (int i = 0; i < 5; ++i) handle(frame, SELECTION);
  EXPECT_FALSE(controller_.recognition().has_value());  // only on the frame recognised
  controller_.request();
  handle(blank_, COMMAND);  // the latest team again: nothing recognised

  ASSERT_EQ(recognitions_.size(), 1U);
  EXPECT_EQ(recognitions_[0].first, 1U);  // after the team was spoken
  const auto& places = recognitions_[0].second;
  // Three places were drawn and the middle one is empty, so two are reported. They keep their
  // original numbers, 0 and 2, instead of being renumbered.
  ASSERT_EQ(places.size(), 2U);
  EXPECT_EQ(places[0].match.placed.place, 0);
  EXPECT_EQ(places[0].match.match.id, "0001-00");
  EXPECT_TRUE(places[0].match.match.accepted);
  EXPECT_GT(places[0].match.match.score, 0.8);
  ASSERT_TRUE(places[0].pokemon.has_value());
  EXPECT_EQ(places[0].pokemon->name, "フシギダネ");
  EXPECT_EQ(places[1].match.placed.place, 2);
  EXPECT_FALSE(places[1].match.match.accepted);  // only the best candidate, if any
  // The score bound mirrors the accepted case above: over 0.8 for the accepted icon, at most 0.8
  // for the rejected one. A rejected place is still reported, together with its cropped icon.
  EXPECT_LE(places[1].match.match.score, 0.8);
  EXPECT_EQ(places[1].match.placed.icon.size(), cv::Size(102, 90));
}

TEST_F(OpponentTeamControllerTest, ANewSelectionPhaseSpeaksTheNewTeam) {
  handle(preview({"0001-00"}), SELECTION);
  // Leaving the selection is what makes the next preview count as a new phase. Without this frame
  // the second team would be taken as the same preview staying on screen.
  handle(blank_, COMMAND);
  handle(preview({"0004-00", "", "0007-00"}), SELECTION);
  EXPECT_EQ(notifier_.calls, (std::vector<std::string>{"opponent_team(1)", "opponent_team(2)"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"ヒトカゲ", "ゼニガメ"}));
}

TEST_F(OpponentTeamControllerTest, EmptyPlacesAreSkippedAndUnknownIdsStayAbsent) {
  // Six places, two of them empty, give four entries. The unknown one keeps its turn in the
  // sequence, so the names after it do not move up.
  handle(preview({"0001-00", "", "0025-00", "", "0004-00", "0007-00"}, 0.56), SELECTION);
  EXPECT_EQ(names(),
            (std::vector<std::string>{"フシギダネ", "?", "ヒトカゲ", "ゼニガメ"}));  // 0025-00 is not in the table
}

// The same request has two meanings depending on the scene it is served in. Announcements add up
// to four: the empty team, the first preview, the requested preview and the repeated team. The
// final frame adds none.
TEST_F(OpponentTeamControllerTest, RequestsSpeakTheLatestTeamOrRecogniseTheCurrentPreview) {
  controller_.request();
  handle(blank_, COMMAND);
  EXPECT_EQ(notifier_.calls, (std::vector<std::string>{"opponent_team(0)"}));  // nothing read yet

  const auto first = preview({"0001-00", "0004-00"});
  handle(first, SELECTION);
  controller_.request();
  // The scene is still the same selection phase, so without the request this different team would
  // be ignored.
  handle(preview({"0007-00"}), SELECTION);  // asked during team preview: read the current frame
  EXPECT_EQ(names(), (std::vector<std::string>{"ゼニガメ"}));

  controller_.request();
  handle(blank_, COMMAND);  // asked elsewhere: the latest team again, the frame not looked at
  EXPECT_EQ(names(), (std::vector<std::string>{"ゼニガメ"}));
  handle(blank_, COMMAND);  // a request is served once
  EXPECT_EQ(notifier_.calls.size(), 4U);
}

TEST_F(OpponentTeamControllerTest, ATypeRequestGoesWithTheNextAnnouncement) {
  // The type request is used up by the next announcement even though that one has no team to give
  // types for, so the real team that follows is announced without them.
  team_notifier_.request_type();
  controller_.request();
  handle(blank_, COMMAND);
  handle(preview({"0001-00"}), SELECTION);
  EXPECT_EQ(notifier_.calls, (std::vector<std::string>{"opponent_team(0, types)", "opponent_team(1)"}));
}

TEST_F(OpponentTeamControllerTest, AFailedRecognitionKeepsTheLatestTeamAndClearsTheRequest) {
  handle(preview({"0001-00"}), SELECTION);
  handle(blank_, COMMAND);
  icons_.remove_category("not-evolved");  // an icon that no held category has now fails
  // This frame starts a new selection phase and fails within it. The start is used up all the
  // same, which is why the identical frame below neither retries nor throws.
  EXPECT_THROW(handle(preview({"0099-00"}), SELECTION), std::runtime_error);
  handle(preview({"0099-00"}), SELECTION);  // no transition, no request: nothing happens
  EXPECT_EQ(notifier_.calls.size(), 1U);
  controller_.request();
  handle(blank_, COMMAND);
  // The team from before the failure is still held: a failed recognition must not replace it with
  // an empty or partial one.
  EXPECT_EQ(names(), (std::vector<std::string>{"フシギダネ"}));
}

// The whole way to speech: recognised at team preview, spoken once through Bouyomi-chan.
TEST(OpponentTeamSpeech, APreviewIsSpokenOnceAndNothingReadIsSaidSo) {
  const FourIcons icons;
  const services::images::PokemonImageRecognizer image_recognizer(repository::images::PokemonImageLoader(icons.path()),
                                                                  2);
  const std::vector<repository::Pokemon> rows = {{1, 0, "フシギダネ", std::nullopt, Type::GRASS, Type::POISON},
                                                 {4, 0, "ヒトカゲ", std::nullopt, Type::FIRE, std::nullopt}};
  const services::PokemonMapper mapper(rows);
  const services::PokemonRecognizer recognizer(image_recognizer, mapper);

  asio::io_context loop;
  sim::BouyomichanServer server;
  app::notifications::BouyomichanNotifier notifier(clients::bouyomichan::BouyomichanClient(server.port()),
                                                   app::errors::ErrorHandler(), 100, true, true,
                                                   app::settings::AllyHpFormat::BOTH);
  app::notifications::OpponentTeamNotifier team_notifier(notifier);
  // Built without a recognition handler, which is optional; the team callback alone is enough for
  // speech.
  OpponentTeamController controller(recognizer,
                                    [&](OpponentTeam team) { return team_notifier.notify(std::move(team)); });
  const auto handle = [&](const support::Frame& frame, const Scene& scene) {
    // Runs the controller's coroutine to its end before returning, so frames are handled strictly
    // one after another.
    support::run_to_completion(loop, controller.handle_scene(frame, scene));
  };

  // Asked before any preview was seen, so the first talk must say that no team has been read. Five
  // identical preview frames then add one more, making two.
  controller.request();
  handle(support::Frame(1080, 1920, CV_8UC3, cv::Scalar::all(30)), COMMAND);
  const std::vector<cv::Mat> team = {sim::pokemon_icon("0004-00"), sim::pokemon_icon("0001-00")};
  const auto preview = sim::team_preview_frame(team, 0.86, 2);
  for (int i = 0; i < 5; ++i) handle(preview, SELECTION);

  const auto talks = server.talks();
  ASSERT_EQ(talks.size(), 2U);
  EXPECT_EQ(talks[0].text, "対戦相手が読み込めていません");
  // rfind with start position 0 can match only at the very beginning, so this checks the prefix of
  // the sentence.
  EXPECT_EQ(talks[1].text.rfind("相手チーム。", 0), 0U) << talks[1].text;
  EXPECT_NE(talks[1].text.find("ヒトカゲ"), std::string::npos);
  // Charmander's icon was drawn first, and the spoken order has to follow the places on screen,
  // not the order of the table, where it comes second.
  EXPECT_LT(talks[1].text.find("ヒトカゲ"), talks[1].text.find("フシギダネ"));
}

}  // namespace
}  // namespace arenavox::controllers
