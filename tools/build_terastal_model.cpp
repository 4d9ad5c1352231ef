// Builds the two terastal model files from a training tree and writes them into the working
// directory: terastal-omen.npz from omen/terastal-omen-{inner,outer}.png (everything outside the
// region painted pure red) and tera-type.npz with one reference histogram per image of each
// type's folder. The shipped models are resources/np/*.npz, built from the tree that
// arenavox-sv-generate-terastal-training writes.
//
//   arenavox-sv-build-terastal-model [ROOT]
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "repository/arrays.hpp"
#include "services/images/terastal.hpp"
#include "support/logging.hpp"
#include "tools/common/command_line.hpp"

using namespace arenavox;

int main(int argc, char** argv) {
  CLI::App app("Builds terastal-omen.npz and tera-type.npz in the working directory from training images.",
               "arenavox-sv-build-terastal-model");
  std::string root = "terastal/training";
  app.add_option("root", root, "the training tree: omen/ and one folder per tera type")->capture_default_str();
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  support::configure_logging({.debug = support::is_debug_enabled(std::getenv("_ARNVX_DEBUG"))});
  try {
    // Both are built before either is written, so a failure leaves the old files as they were.
    const auto omen = services::images::TerastalOmenDetector::build_model(root);
    const auto models = services::images::TeraTypeDetector::build_model(root);
    const repository::ArrayRepository repository(std::filesystem::current_path());
    repository.save_terastal_omen_model(omen);
    repository.save_tera_type_models(models);
    std::map<domains::TeraType, int> counts;
    for (const auto& model : models) ++counts[model.first];
    fmt::print("Wrote {} and {}: {} references of {} tera types\n",
               repository.file(repository::ArrayRepository::TERASTAL_OMEN).string(),
               repository.file(repository::ArrayRepository::TERA_TYPE).string(), models.size(), counts.size());
    return 0;
  } catch (const std::exception& error) {
    fmt::print(stderr, "build-terastal-model: {}\n", error.what());
    return 1;
  }
}
