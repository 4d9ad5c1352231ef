/*
 * Names the scene enums, decides from a scene whether the opponent's team can be seen, and joins
 * main scene and stack into one line of text.
 */
#include "domains/scenes.hpp"

namespace arenavox::domains {

std::string_view to_string(SceneMain main) {
  switch (main) {
    case SceneMain::SELECTION:
      return "SELECTION";
    case SceneMain::SELECTION_COMPLETE:
      return "SELECTION_COMPLETE";
    case SceneMain::COMMAND:
      return "COMMAND";
  }
  return "UNKNOWN";
}

std::string_view to_string(SceneStacked stacked) {
  switch (stacked) {
    case SceneStacked::STATUS:
      return "STATUS";
    case SceneStacked::MOVE:
      return "MOVE";
    case SceneStacked::POKEMON:
      return "POKEMON";
    case SceneStacked::CANCELING:
      return "CANCELING";
    case SceneStacked::OPPONENT_TEAM:
      return "OPPONENT_TEAM";
  }
  return "UNKNOWN";
}

bool Scene::has_opponent_team() const {
  // An absent main equals neither member, so it gives false without a check of its own. Anything
  // stacked gives false too, even OPPONENT_TEAM.
  return (main == SceneMain::SELECTION || main == SceneMain::SELECTION_COMPLETE) && stack.empty();
}

std::string to_string(const Scene& scene) {
  std::string text = "Scene(main=";
  text += scene.main ? to_string(*scene.main) : "None";
  text += ", stack=[";
  for (std::size_t i = 0; i < scene.stack.size(); ++i) {
    // The separator goes before each entry but the first, so an empty stack prints as "stack=[]".
    if (i > 0) text += ", ";
    text += to_string(scene.stack[i]);
  }
  text += "])";
  return text;
}

}  // namespace arenavox::domains
