#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/pipeline.hpp"
#include "domains/logs.hpp"
#include "domains/moves.hpp"
#include "domains/scenes.hpp"
#include "services/images/hp.hpp"
#include "services/images/scenes.hpp"
#include "services/ocr/hp.hpp"
#include "services/pokemons.hpp"
#include "services/terastal.hpp"
#include "support/frame.hpp"

namespace arenavox::tools {

// What the pipeline's steps reported for one frame, with the score of every scene piece at each
// of its places: what an overlay draws and the setup check prints. A reading is absent when its
// step did not run on the frame (the team is only recognised when team preview comes up).
struct FrameReadings {
  std::vector<services::images::PieceScore> pieces;
  std::optional<domains::Scene> scene;
  std::optional<std::vector<services::RecognizedPlace>> team;
  std::optional<services::images::OpponentHpMap> opponent_hp;
  std::optional<services::ocr::AllyHpMap> ally_hp;
  std::optional<domains::Log> log;  // the message box as read, whether or not it was let through
  // On a frame that served a request for the moves: what was read (absent off the move screens).
  std::optional<std::optional<domains::Moves>> moves;
  // On a frame where the terastal detector saw the omen or scored the tera type.
  std::optional<services::terastal::TerastalObservation> terastal;
};

// Collects a frame's readings while the pipeline handles it.
class ReadingsObserver : public app::PipelineObserver {
 public:
  // `scenes` scores the pieces; it must outlive the observer.
  explicit ReadingsObserver(const services::images::SceneImageRecognizer& scenes) : scenes_(scenes) {}

  // Forgets the last frame's readings and scores the pieces on `frame`, before it is handled.
  void start(const support::Frame& frame);
  const FrameReadings& readings() const { return readings_; }

  void on_scene(const domains::Scene& scene) override { readings_.scene = scene; }
  void on_opponent_team(const std::vector<services::RecognizedPlace>& places) override { readings_.team = places; }
  void on_opponent_hp(const services::images::OpponentHpMap& reading) override { readings_.opponent_hp = reading; }
  void on_ally_hp(const services::ocr::AllyHpMap& reading) override { readings_.ally_hp = reading; }
  void on_log(const std::optional<domains::Log>& reading, const std::optional<domains::Log>& /*spoken*/) override {
    readings_.log = reading;
  }
  void on_moves(const std::optional<domains::Moves>& reading) override { readings_.moves = reading; }
  void on_terastal(const services::terastal::TerastalObservation& observation) override {
    if (observation.omen || observation.scores) readings_.terastal = observation;
  }

 private:
  const services::images::SceneImageRecognizer& scenes_;
  FrameReadings readings_;
};

// Hands every report to each of several observers, in the order given.
class Observers : public app::PipelineObserver {
 public:
  explicit Observers(std::vector<app::PipelineObserver*> observers) : observers_(std::move(observers)) {}

  void on_step_cost(app::PipelineStep step, const app::StepCost& cost) override {
    for (auto* o : observers_) o->on_step_cost(step, cost);
  }
  void on_scene(const domains::Scene& scene) override {
    for (auto* o : observers_) o->on_scene(scene);
  }
  void on_opponent_team(const std::vector<services::RecognizedPlace>& places) override {
    for (auto* o : observers_) o->on_opponent_team(places);
  }
  void on_opponent_hp(const services::images::OpponentHpMap& reading) override {
    for (auto* o : observers_) o->on_opponent_hp(reading);
  }
  void on_ally_hp(const services::ocr::AllyHpMap& reading) override {
    for (auto* o : observers_) o->on_ally_hp(reading);
  }
  void on_log(const std::optional<domains::Log>& reading, const std::optional<domains::Log>& spoken) override {
    for (auto* o : observers_) o->on_log(reading, spoken);
  }
  void on_moves(const std::optional<domains::Moves>& reading) override {
    for (auto* o : observers_) o->on_moves(reading);
  }
  void on_terastal(const services::terastal::TerastalObservation& observation) override {
    for (auto* o : observers_) o->on_terastal(observation);
  }

 private:
  std::vector<app::PipelineObserver*> observers_;
};

// The move screen that `scene` shows, on which the moves are read: the move selection (command)
// or the Pokémon screen; none off those.
std::optional<domains::MoveScene> shown_move_scene(const domains::Scene& scene);

// A piece's threshold as printed: ">= 0.80", "> 0.50".
std::string threshold_text(const services::images::Threshold& threshold);

}  // namespace arenavox::tools
