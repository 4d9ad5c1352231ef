/*
 * Checks how opponent icons are listed by category and that the shipped icons agree with the
 * shipped table. The loader reads four categories when it is constructed and holds them; evolving
 * and not-evolved are listed anew on each call. That split decides which later files are seen and
 * whether a missing directory fails in the constructor or in iterate_opponents.
 */
#include "repository/pokemon_images.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "repository/pokemons.hpp"
#include "repository/resources.hpp"
#include "sim/icons.hpp"
#include "support/icon_directory.hpp"

namespace arenavox::repository::images {
namespace {

using Name = PokemonImageLoader::Name;

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> ids_of(const OpponentIcons& icons) {
  std::vector<std::string> ids;
  for (const auto& [id, image] : icons) ids.push_back(id);
  return ids;
}

TEST(PokemonImageLoader, HoldsFourCategoriesAndReadsTheOtherTwoOnEveryCall) {
  testing::IconDirectory icons;
  icons.add("major", "0025-00", sim::pokemon_icon("0025-00"));
  icons.add("major", "0001-00", sim::pokemon_icon("0001-00"));
  icons.add("evolving", "0002-00", sim::pokemon_icon("0002-00"));
  const PokemonImageLoader loader(icons.path());

  // 0025-00 was added first, so this order comes from sorting by id. The empty category below is
  // an empty list, not an error.
  EXPECT_EQ(ids_of(loader.iterate_opponents(Name::MAJOR)), (std::vector<std::string>{"0001-00", "0025-00"}));
  EXPECT_TRUE(ids_of(loader.iterate_opponents(Name::VERY_MAJOR)).empty());

  // Files added after construction: seen in the categories that are read again, not in the held.
  icons.add("major", "0004-00", sim::pokemon_icon("0004-00"));
  icons.add("evolving", "0005-00", sim::pokemon_icon("0005-00"));
  EXPECT_EQ(ids_of(loader.iterate_opponents(Name::MAJOR)).size(), 2U);
  EXPECT_EQ(ids_of(loader.iterate_opponents(Name::EVOLVING)), (std::vector<std::string>{"0002-00", "0005-00"}));

  // Copies the pair, so it stays usable even if the list it came from was a temporary.
  const auto [id, image] = loader.iterate_opponents(Name::EVOLVING)[0];
  EXPECT_EQ(image.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(image, sim::pokemon_icon("0002-00"), cv::NORM_INF), 0.0);  // lossless
}

TEST(PokemonImageLoader, AFileThatIsNotAnImageGivesItsIdAndAnEmptyImage) {
  testing::IconDirectory icons;
  icons.add_file("normal", "0133-00.webp", "not an image");
  // The extension is not filtered: any file is listed, with its name up to the extension as its
  // id. The two files lie in a held and in a listed category, which must treat them alike.
  icons.add_file("not-evolved", "readme.txt", "text");
  const PokemonImageLoader loader(icons.path());
  const auto [held_id, held_image] = loader.iterate_opponents(Name::NORMAL)[0];
  EXPECT_EQ(held_id, "0133-00");
  EXPECT_TRUE(held_image.empty());
  const auto [listed_id, listed_image] = loader.iterate_opponents(Name::NOT_EVOLVED)[0];
  EXPECT_EQ(listed_id, "readme");
  EXPECT_TRUE(listed_image.empty());
}

TEST(PokemonImageLoader, MissingDirectories) {
  for (const auto* held : {"very-major", "major", "legend", "normal"}) {
    // A fresh directory for each round, so that just one category is missing at a time.
    testing::IconDirectory icons;
    icons.remove_category(held);
    EXPECT_THROW(PokemonImageLoader{icons.path()}, std::runtime_error) << held;
  }
  testing::IconDirectory icons;
  icons.remove_category("evolving");
  const PokemonImageLoader loader(icons.path());  // fails only when the category is read
  EXPECT_THROW(loader.iterate_opponents(Name::EVOLVING), std::runtime_error);
  // The missing directory affects its own category only.
  EXPECT_NO_THROW(loader.iterate_opponents(Name::NOT_EVOLVED));
}

// The shipped icons and the shipped table describe the same forms: each row has exactly one
// icon, in one category, and each icon a row.
TEST(ShippedOpponentIcons, OneIconPerTableRow) {
  std::set<std::string> rows;
  for (const auto& row : load_pokemons()) {
    char id[16];
    // Builds the id that icon files are named by: number 25 with form 0 gives "0025-00".
    std::snprintf(id, sizeof id, "%04d-%02d", row.pokedex_number, row.form_index);
    rows.insert(id);
  }
  std::set<std::string> icons;
  const auto base = resources::get_resources_path() / "image" / "pokemon" / "opponent";
  for (const Name name : PokemonImageLoader::NAMES) {
    for (const auto& file : list_icon_files(base / std::string(PokemonImageLoader::dir_name(name)))) {
      EXPECT_EQ(file.extension(), ".webp") << file;
      // insert reports false for an id already present, which a plain comparison of the sets would
      // hide.
      EXPECT_TRUE(icons.insert(file.stem().string()).second) << file.stem() << " in two categories";
    }
  }
  // Equality works both ways: it fails for a row without an icon and for an icon without a row.
  EXPECT_EQ(icons, rows);
}

}  // namespace
}  // namespace arenavox::repository::images
