/*
 * Pins down the rules of the plain domain values: cursor position among moves, names and sizes
 * used for move screens, scene comparison and printing, and the text form of types. The tests
 * build values directly and need no images or controllers. Several of the strings are exact, so
 * changing one in the domain code shows up here.
 */
#include <gtest/gtest.h>

#include "domains/moves.hpp"
#include "domains/pokemons.hpp"
#include "domains/scenes.hpp"
#include "domains/terastal.hpp"

namespace arenavox::domains {
namespace {

// Leaves the two optional fields between name and selection empty, since the cursor depends on the
// selection flag alone.
std::optional<Move> move(std::string name, bool selected) {
  return Move{std::move(name), std::nullopt, std::nullopt, selected};
}

TEST(Moves, CursorIsTheFirstPresentSelectedEntryCountingAbsentOnes) {
  EXPECT_FALSE(Moves({std::nullopt, std::nullopt, std::nullopt, std::nullopt}).cursor());
  EXPECT_EQ(Moves({std::nullopt, std::nullopt, std::nullopt, std::nullopt}).items().size(), 4u);

  // Entries 1 and 3 are both selected, and the lower index wins.
  const auto two_selected = Moves({move("a", false), move("b", true), move("c", false), move("d", true)}).cursor();
  ASSERT_TRUE(two_selected);
  EXPECT_EQ(two_selected->index, 1);
  EXPECT_EQ(two_selected->content.name, "b");

  // The absent entry at 0 still takes up a position, so the cursor is 1, the slot on screen, and
  // not 0, the first move present.
  const auto after_absent = Moves({std::nullopt, move("b", true), std::nullopt, std::nullopt}).cursor();
  ASSERT_TRUE(after_absent);
  EXPECT_EQ(after_absent->index, 1);
}

TEST(MoveScene, ItemHeightsAndFolders) {
  EXPECT_EQ(item_height(MoveScene::COMMAND), 112);
  EXPECT_EQ(item_height(MoveScene::POKEMON), 86);
  EXPECT_EQ(folder_name(MoveScene::POKEMON), "pokemon");
  EXPECT_EQ(file_name(Effectiveness::SUPER_EFFECTIVE), "super-effective");
  EXPECT_EQ(file_name(Effectiveness::NO_EFFECT), "no-effect");
}

TEST(Scene, OpponentTeamIsVisibleOnlyOnBareSelectionScenes) {
  EXPECT_TRUE((Scene{SceneMain::SELECTION, {}}).has_opponent_team());
  EXPECT_TRUE((Scene{SceneMain::SELECTION_COMPLETE, {}}).has_opponent_team());
  // The main scene is the same as in the first check; the stacked status screen alone is what
  // hides the team.
  EXPECT_FALSE((Scene{SceneMain::SELECTION, {SceneStacked::STATUS}}).has_opponent_team());
  EXPECT_FALSE((Scene{SceneMain::COMMAND, {}}).has_opponent_team());
  EXPECT_FALSE(Scene{}.has_opponent_team());
}

TEST(Scene, EqualityComparesMainAndStackInOrder) {
  EXPECT_EQ(Scene{}, Scene{});
  // The same two stacked scenes in reverse order make a different scene, so the stack may not be
  // compared as a set.
  EXPECT_NE((Scene{SceneMain::COMMAND, {SceneStacked::POKEMON, SceneStacked::STATUS}}),
            (Scene{SceneMain::COMMAND, {SceneStacked::STATUS, SceneStacked::POKEMON}}));
  EXPECT_EQ(to_string(Scene{SceneMain::COMMAND, {SceneStacked::POKEMON, SceneStacked::STATUS}}),
            "Scene(main=COMMAND, stack=[POKEMON, STATUS])");
  EXPECT_EQ(to_string(Scene{}), "Scene(main=None, stack=[])");
}

TEST(Types, StringsRoundTripAndAreCaseSensitive) {
  // Converting each type to text and back must return the same type, which also rules out two
  // types sharing one string.
  for (const auto type : ALL_TYPES) EXPECT_EQ(type_of(value_of(type)), type);
  EXPECT_EQ(type_of("fire"), Type::FIRE);
  // Unknown text, including different capitals or an empty string, gives an empty optional instead
  // of a fallback type.
  EXPECT_FALSE(type_of("Fire"));
  EXPECT_FALSE(type_of(""));
  for (const auto type : ALL_TERA_TYPES) EXPECT_EQ(tera_type_of(value_of(type)), type);
  EXPECT_EQ(value_of(TeraType::FAIRY), "fairy");
  EXPECT_EQ(value_of(TeraType::STELLA), "stella");
  EXPECT_FALSE(tera_type_of("unknown"));
}

// The two zeros are an ordinary value equal to itself. Comparing floating-point quotients would
// fail here, because 0/0 is NaN and NaN equals nothing.
TEST(Fraction, ZeroOverZeroIsAValue) { EXPECT_EQ((Fraction{0, 0}), (Fraction{0, 0})); }

}  // namespace
}  // namespace arenavox::domains
