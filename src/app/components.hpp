#pragma once

#include <memory>

#include "app/notifications/notifiers.hpp"
#include "app/pipeline.hpp"
#include "app/requests.hpp"
#include "app/screenshots/controllers.hpp"
#include "app/settings.hpp"
#include "app/unknown_icons.hpp"
#include "controllers/hp.hpp"
#include "controllers/moves.hpp"
#include "controllers/pokemons.hpp"
#include "repository/arrays.hpp"
#include "repository/images.hpp"
#include "services/images/pokemons.hpp"
#include "services/images/references.hpp"
#include "services/images/scenes.hpp"
#include "services/logs.hpp"
#include "services/moves.hpp"
#include "services/ocr/engine_selection.hpp"
#include "services/pokemons.hpp"
#include "services/scenes.hpp"
#include "services/terastal.hpp"

namespace arenavox::app {

// `shipped` with the user's model files (`np/` of their references) over it.
repository::ArrayRepository with_user_models(const repository::ArrayRepository& shipped,
                                             const services::images::UserReferences& user);

// A terastal detector and the model files it was made from.
struct LoadedTerastalDetector {
  services::terastal::TerastalDetector detector;
  repository::ArrayRepository models;
};

// The terastal detector over the model files of `models`. A user's file among them that cannot
// be loaded is logged at WARNING with its path and the shipped files are used instead; a shipped
// file that is missing or broken is a set-up problem: a ConfigurationError whose message names it.
LoadedTerastalDetector load_terastal_detector(
    const repository::ArrayRepository& models = repository::ArrayRepository());

// The recognisers and controllers that start-up builds once the notifier exists, in start-up's
// order, each speaking through that one notifier. The program keeps them for its whole run (its
// polling thread uses them to the end); the replay tool builds the same over a printing
// notifier.
class Components {
 public:
  // `notifier` must outlive the components; `ocr` gives the OCR readers. `history`, when given,
  // is what the notifier records its texts in: the pipeline speaks its last text again when asked.
  // The terastal models are read from `terastal_models`, with the user's over them, before the
  // icons are prepared, so that a broken model file ends start-up early (see
  // load_terastal_detector).
  Components(const settings::Settings& settings, notifications::Notifier& notifier, const services::ocr::OcrEngine& ocr,
             notifications::SpeechHistory* history = nullptr,
             const repository::ArrayRepository& terastal_models = repository::ArrayRepository());
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  screenshots::ScreenshotController& screenshots() { return *screenshots_; }
  controllers::OpponentTeamController& opponent_team() { return opponent_team_controller_; }
  notifications::OpponentTeamNotifier& opponent_team_notifier() { return opponent_team_notifier_; }
  controllers::OpponentHpController& opponent_hp() { return opponent_hp_controller_; }
  controllers::AllyHpController& ally_hp() { return ally_hp_controller_; }
  controllers::MoveController& moves() { return move_controller_; }

  // What the per-frame pipeline runs.
  PipelineComponents pipeline();
  // What the control window's keys and buttons and the control endpoint's paths act on; without
  // a history, nothing is there to be spoken again.
  requests::RequestTargets request_targets();

  // The user's own references in use, and the recognisers that use them.
  const services::images::UserReferences& user_references() const { return user_references_; }
  const services::images::SceneImageRecognizer& scene_image_recognizer() const { return scene_image_recognizer_; }
  const services::PokemonRecognizer& pokemon_recognizer() const { return pokemon_recognizer_; }
  // The model files the terastal detector was made from: the user's over the shipped ones, or
  // the shipped ones alone when one of the user's could not be used.
  const repository::ArrayRepository& terastal_models() const { return terastal_.models; }

 private:
  notifications::Notifier& notifier_;
  notifications::SpeechHistory* history_;
  std::unique_ptr<screenshots::ScreenshotController> screenshots_;
  services::PokemonMapper pokemon_mapper_;
  // The user's references, which take precedence over the shipped ones.
  services::images::UserReferences user_references_;
  // Follows terastallisations; the first step after the screenshots.
  LoadedTerastalDetector terastal_;
  // Where the icons that match no reference are kept for labelling; absent when switched off.
  std::unique_ptr<UnknownIconStore> unknown_icons_;
  // The one factory of the image loaders.
  repository::images::ImageLoaderFactory image_loaders_;
  services::images::PokemonImageRecognizer pokemon_image_recognizer_;
  services::PokemonRecognizer pokemon_recognizer_;
  notifications::OpponentTeamNotifier opponent_team_notifier_;
  controllers::OpponentTeamController opponent_team_controller_;
  controllers::OpponentHpController opponent_hp_controller_;
  controllers::AllyHpController ally_hp_controller_;
  // Shared by every reader of the battle screens.
  services::images::SceneImageRecognizer scene_image_recognizer_;
  services::MoveReader move_reader_;
  controllers::MoveController move_controller_;
  services::scenes::SceneDetector scene_detector_;
  services::logs::StabilizedLogReader log_reader_;
};

}  // namespace arenavox::app
