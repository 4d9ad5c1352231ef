// Writes the opponent reference icons: one procedural icon per row of the Pokémon table, as
// resources/image/pokemon/opponent/<category>/<NNNN>-<FF>.webp (lossless WebP), the category
// of each row taken from tools/pokemon-data/categories.tsv. Run by hand after the table
// changes; the output is deterministic and committed.
//
//   arenavox-sv-generate-icons [<categories.tsv>] [<output directory>]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "repository/pokemons.hpp"
#include "repository/resources.hpp"
#include "sim/icons.hpp"
#include "tools/common/command_line.hpp"

namespace fs = std::filesystem;

namespace {

// These names double as folder names: read_categories rejects a word outside the set, and main
// recreates one output folder per name. So the folder for an accepted category exists before
// cv::imwrite, which creates no folders, needs it.
const std::set<std::string> CATEGORIES = {"very-major", "major", "legend", "normal", "evolving", "not-evolved"};

// Joins the table to the categories file and names the icon. Numbers are zero-padded, so 25 with
// form 0 gives 0025-00; the lookup compares text, so the file must spell its ids with the same
// zeros.
std::string image_id(const arenavox::repository::Pokemon& row) {
  return fmt::format("{:04d}-{:02d}", row.pokedex_number, row.form_index);
}

// Reads whitespace-separated pairs, so tabs and line breaks count alike and a header line would be
// taken as a pair. When an id is repeated, its last category wins.
std::map<std::string, std::string> read_categories(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::map<std::string, std::string> categories;
  std::string id;
  std::string category;
  while (in >> id >> category) {
    if (!CATEGORIES.contains(category)) throw std::runtime_error("unknown category " + category + " of " + id);
    categories[id] = category;
  }
  return categories;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path resources = arenavox::repository::resources::get_resources_path();
  // Both defaults must be set before add_option, because capture_default_str records the values
  // held at that moment for the help text.
  fs::path categories_file = resources.parent_path() / "tools" / "pokemon-data" / "categories.tsv";
  fs::path output = resources / "image" / "pokemon" / "opponent";
  CLI::App app("Writes the opponent reference icons, one procedural icon per row of the Pokemon table.",
               "arenavox-sv-generate-icons");
  app.add_option("CATEGORIES", categories_file, "the category of each image id")->capture_default_str();
  app.add_option("OUTPUT", output, "the folder of the category folders")->capture_default_str();
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  try {
    // Runs before any folder is removed, so an unreadable file or an unknown category leaves the
    // existing icons in place.
    const auto categories = read_categories(categories_file);

    for (const auto& category : CATEGORIES) {
      // A folder that does not exist yet is no error here, so a first run works too.
      fs::remove_all(output / category);  // no stale icon survives a table change
      fs::create_directories(output / category);
    }
    std::map<std::string, int> counts;
    std::uintmax_t bytes = 0;
    for (const auto& row : arenavox::repository::load_pokemons(resources / "pokemons.tsv.gz")) {
      const auto id = image_id(row);
      const auto found = categories.find(id);
      // Each row needs a category, but ids in the file that match no row are ignored.
      if (found == categories.end()) throw std::runtime_error("no category for " + id);
      const fs::path file = output / found->second / (id + ".webp");
      // Quality above 100 selects lossless WebP.
      if (!cv::imwrite(file.string(), arenavox::sim::pokemon_icon(id), {cv::IMWRITE_WEBP_QUALITY, 101})) {
        throw std::runtime_error("cannot write " + file.string());
      }
      // A category without icons never enters the map, so the summary has no line for it.
      ++counts[found->second];
      bytes += fs::file_size(file);
    }
    int total = 0;
    for (const auto& [category, count] : counts) {
      std::printf("%-12s %4d\n", category.c_str(), count);
      total += count;
    }
    // Megabytes are decimal: 2,500,000 bytes print as 2.50.
    std::printf("%d icons, %.2f MB\n", total, static_cast<double>(bytes) / 1e6);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "generate-icons: %s\n", error.what());
    return 1;
  }
}
