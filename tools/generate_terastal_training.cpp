// Writes the training tree of the terastal models from the battle screen simulator: the two omen
// images (an omen frame painted pure red outside each region) and, for every tera type, a folder
// of frames of it as the program receives them. arenavox-sv-build-terastal-model turns the tree
// into resources/np; a second run gives the same bytes.
//
//   arenavox-sv-generate-terastal-training [ROOT] [-n|--frames-per-type N]
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "sim/terastal.hpp"
#include "tools/common/command_line.hpp"

int main(int argc, char** argv) {
  CLI::App app("Writes the training images of the terastal models, drawn by the battle screen simulator.",
               "arenavox-sv-generate-terastal-training");
  std::string root = "terastal/training";
  int frames_per_type = arenavox::sim::TRAINING_FRAMES_PER_TYPE;
  app.add_option("root", root, "folder to write the tree into")->capture_default_str();
  app.add_option("-n,--frames-per-type", frames_per_type, "frames drawn for each tera type")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  try {
    arenavox::sim::write_terastal_training(root, frames_per_type);
    std::cout << "Wrote the terastal training images below " << root << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "generate-terastal-training: " << error.what() << '\n';
    return 1;
  }
}
