// Writes the reference images of the scene tests and the move labels from the battle screen
// simulator into the resource root's image folder (from the build tree, the source tree's
// resources/image), or into the folder given as the only argument. Run it after
// changing a piece in sim/textures.cpp and commit the files; a second run gives the same bytes.
#include <exception>
#include <filesystem>
#include <iostream>

#include "repository/resources.hpp"
#include "sim/reference_images.hpp"
#include "tools/common/command_line.hpp"

int main(int argc, char** argv) {
  std::filesystem::path root = arenavox::repository::resources::get_resources_path() / "image";
  CLI::App app("Writes the reference images of the scene tests and the move labels from the battle screen simulator.",
               "arenavox-sv-generate-resources");
  app.add_option("FOLDER", root, "where to write them")->capture_default_str();
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  try {
    for (const auto& file : arenavox::sim::write_reference_images(root)) std::cout << file.string() << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "generate-resources: " << error.what() << '\n';
    return 1;
  }
}
