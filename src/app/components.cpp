#include "app/components.hpp"

#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/errors.hpp"
#include "repository/pokemons.hpp"
#include "repository/resources.hpp"
#include "support/logging.hpp"

namespace arenavox::app {

namespace {

services::images::UserReferences logged(services::images::UserReferences references) {
  services::images::log_user_references(references);
  return references;
}

}  // namespace

repository::ArrayRepository with_user_models(const repository::ArrayRepository& shipped,
                                             const services::images::UserReferences& user) {
  if (user.directory.empty()) return shipped;
  std::set<std::string> models;
  for (const std::string& file : user.files) {
    if (file.starts_with("np/")) models.insert(file.substr(3));
  }
  return repository::ArrayRepository::of_directory(
      repository::resources::ResourceDirectory(shipped.base_dir(), user.directory / "np", std::move(models)));
}

LoadedTerastalDetector load_terastal_detector(const repository::ArrayRepository& models) {
  try {
    return {services::terastal::TerastalDetector::create(models), models};
  } catch (const repository::ArrayFileError& error) {
    const auto at_fault = [&](std::string_view name) {
      return models.is_user_file(name) && models.file(name) == error.file();
    };
    if (at_fault(repository::ArrayRepository::TERASTAL_OMEN) || at_fault(repository::ArrayRepository::TERA_TYPE)) {
      // The user's file passed the size check but not the reading: the shipped models serve.
      support::log_with_error(spdlog::level::warn, std::current_exception(),
                              "A terastal model of your references cannot be used; the shipped models are used "
                              "instead.");
      return load_terastal_detector(models.shipped());
    }
    // A shipped file, even beside a sound one of the user's. Without its models nothing would
    // ever be told of a terastallisation; the user can mend this by putting the shipped file back.
    // The error's message names the file (and the array at fault, if one is).
    throw errors::ConfigurationError(
        fmt::format("テラスタルのモデルファイルを読み込めませんでした. ファイルが壊れていないか確認し, "
                    "必要なら入れ直してください.\n{}",
                    error.what()));
  }
}

Components::Components(const settings::Settings& settings, notifications::Notifier& notifier,
                       const services::ocr::OcrEngine& ocr, notifications::SpeechHistory* history,
                       const repository::ArrayRepository& terastal_models)
    : notifier_(notifier),
      history_(history),
      // The screenshot controller, which holds the latest frames for saving on request.
      screenshots_(screenshots::ScreenshotController::of(
          settings.screenshot, [&notifier](bool saved) { return notifier.notify_save_screenshot_result(saved); })),
      // The Pokémon table, read to its end; a bad table ends start-up.
      pokemon_mapper_(repository::load_pokemons()),
      // The user's own references, each checked for its place; what is unfit is logged and the
      // shipped reference used instead.
      user_references_(logged(services::images::find_user_references(
          settings.resources.user_dir, repository::resources::get_resources_path(),
          [this](std::string_view id) { return pokemon_mapper_.get(id).has_value(); }))),
      // The terastal models, the user's over the shipped: a broken shipped file ends start-up
      // before the icons are prepared.
      terastal_(load_terastal_detector(with_user_models(terastal_models, user_references_))),
      unknown_icons_(settings.resources.saves_unknown_icons && !settings.resources.user_dir.empty()
                         ? std::make_unique<UnknownIconStore>(settings.resources.user_dir / "unknown")
                         : nullptr),
      image_loaders_(user_references_.over(repository::resources::get_resources_path()).sub("image")),
      // The loaders, the opponent icons (the held categories are read and prepared now) and
      // the opponent team, announced through the team notifier.
      pokemon_image_recognizer_(image_loaders_.pokemon()),
      pokemon_recognizer_(pokemon_image_recognizer_, pokemon_mapper_),
      opponent_team_notifier_(notifier),
      opponent_team_controller_(
          pokemon_recognizer_,
          [this](controllers::OpponentTeam team) { return opponent_team_notifier_.notify(std::move(team)); },
          [this](const std::vector<services::RecognizedPlace>& places) {
            if (unknown_icons_) unknown_icons_->keep(places);
          }),
      // The opponent's HP bar, and the player's HP numbers by the OCR engine's reader.
      opponent_hp_controller_(controllers::OpponentHpController::of(
          [&notifier](std::optional<double> ratio) { return notifier.notify_opponent_hp(ratio); })),
      ally_hp_controller_(controllers::AllyHpController::of(
          ocr.ally_hp_reader(),
          [&notifier](std::optional<domains::Fraction> hp) { return notifier.notify_ally_hp(hp); })),
      // The scene image recognizer, shared by every reader of the battle screens, and the
      // scene detector over it.
      scene_image_recognizer_(image_loaders_.scene()),
      // The four moves and the one under the cursor, read on request by the OCR engine's reader.
      move_reader_(services::images::MoveImageRecognizer(image_loaders_.move()), scene_image_recognizer_,
                   ocr.move_reader()),
      move_controller_(
          move_reader_, [&notifier](std::optional<domains::Moves> moves) { return notifier.notify_moves(moves); },
          [&notifier](std::optional<domains::Cursor<domains::Move>> cursor) {
            return notifier.notify_move_cursor(cursor);
          }),
      scene_detector_(scene_image_recognizer_),
      // The message boxes, read on the scene image recognizer's say-so and spoken once each.
      log_reader_(services::logs::StabilizedLogReader::create(ocr.log_reader(), scene_image_recognizer_)) {}

PipelineComponents Components::pipeline() {
  return {.notifier = notifier_,
          .screenshots = *screenshots_,
          .scene_detector = scene_detector_,
          .terastal = &terastal_.detector,
          .moves = &move_controller_,
          .opponent_hp = &opponent_hp_controller_,
          .ally_hp = &ally_hp_controller_,
          .opponent_team = &opponent_team_controller_,
          .log_reader = &log_reader_,
          .history = history_};
}

requests::RequestTargets Components::request_targets() {
  return {.opponent_team = opponent_team_controller_,
          .opponent_team_notifier = opponent_team_notifier_,
          .screenshots = *screenshots_,
          .opponent_hp = &opponent_hp_controller_,
          .ally_hp = &ally_hp_controller_,
          .moves = &move_controller_,
          .history = history_};
}

}  // namespace arenavox::app
