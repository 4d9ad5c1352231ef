/*
 * Exercises saving and loading of the two NumPy-style archives, the tera type histograms and the
 * pair of omen masks, through ArrayRepository. Small helpers build matrices whose set cells are
 * known, and these go either through the repository's own save methods or through the ZIP and NPY
 * fixture helpers, which can also produce damaged input. Good archives are loaded back and
 * compared cell by cell, or member by member against a stored fixture. Bad ones must raise
 * ArrayFileError with a message that identifies the problem, while unusable models handed to a
 * save method must raise std::invalid_argument. Tests that write files use their own temporary
 * directory, so they share no state and can run in any order.
 */
#include "repository/arrays.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repository/npy.hpp"
#include "repository/resources.hpp"
#include "support/temp_dir.hpp"
#include "zip_fixture.hpp"

namespace arenavox::repository {
namespace {

namespace fs = std::filesystem;
using domains::TeraType;
using ::testing::HasSubstr;
using testing::npy_bytes;
using testing::TempDir;
using testing::zip_archive;
using testing::ZipMember;

// The test data directory comes in as a macro from the build, so the fixtures are found whatever
// the working directory is.
const fs::path FIXTURES = fs::path(ARNVX_TEST_DATA_DIR) / "arrays" / "numpy-style";

// Builds a reference of the one shape and type the repository accepts for tera types, 256 by 256
// floats, zero except for the listed (row, column, value) cells.
cv::Mat histogram(std::initializer_list<std::tuple<int, int, float>> cells) {
  cv::Mat hist = cv::Mat::zeros(256, 256, CV_32FC1);
  for (const auto& [row, column, value] : cells) hist.at<float>(row, column) = value;
  return hist;
}

// Gives a full-size omen mask with 255 inside the region and 0 elsewhere. cv::Rect takes x, y,
// width, height, so Rect(300, 100, 200, 100) sets columns 300 to 499 of rows 100 to 199. The
// region has to lie inside the mask, since OpenCV throws on one that sticks out.
cv::Mat mask(cv::Rect region) {
  cv::Mat m = cv::Mat::zeros(OMEN_MASK_ROWS, OMEN_MASK_COLS, CV_8UC1);
  m(region).setTo(255);
  return m;
}

// Size and type are checked first because OpenCV's `a != b` throws when they differ; the short
// circuit turns such a mismatch into a plain false. The comparison is exact, with no tolerance,
// and countNonZero limits it to single-channel matrices.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// Shares its name with the npy namespace without a clash: lookup of a name before `::` ignores
// functions, so `npy::encode` still finds the namespace.
std::vector<std::uint8_t> npy(const cv::Mat& array) { return npy::encode(array); }

TEST(ArrayRepository, DefaultsToTheNpFolderOfTheResourceRoot) {
  EXPECT_EQ(ArrayRepository().base_dir(), resources::get_resources_path() / "np");
  // The directory `/m` need not exist, as only the composed path is compared.
  EXPECT_EQ(ArrayRepository(fs::path("/m")).file(ArrayRepository::TERA_TYPE), fs::path("/m/tera-type.npz"));
}

// The fixtures are written the way numpy.savez_compressed writes (see make_numpy_style.py):
// deflated members whose local headers carry their sizes in ZIP64 extra fields.
TEST(ArrayRepository, ReadsArchivesAsNumpyWritesThem) {
  const auto models = ArrayRepository(FIXTURES).load_tera_type_models();
  // An ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].first, TeraType::FIRE);
  EXPECT_EQ(models[1].first, TeraType::WATER);
  // A type may occur more than once. The second FIRE stays an entry of its own, in its place after
  // WATER, and is not merged with the first.
  EXPECT_EQ(models[2].first, TeraType::FIRE);
  // The values used are exact in binary floating point, so exact comparison holds. Cell (255, 255)
  // is the last one of the array and shows that the data was read to its end.
  EXPECT_TRUE(same(models[0].second, histogram({{3, 5, 1.5f}, {255, 255, 7.0f}})));
  EXPECT_TRUE(same(models[1].second, histogram({{0, 0, 2.0f}})));
  EXPECT_TRUE(same(models[2].second, histogram({{3, 5, 0.25f}})));

  const TerastalOmenModel omen = ArrayRepository(FIXTURES).load_terastal_omen_model();
  EXPECT_TRUE(same(omen.mask_inner, mask(cv::Rect(300, 100, 200, 100))));
  EXPECT_TRUE(same(omen.mask_outer, mask(cv::Rect(250, 50, 300, 200))));
}

TEST(ArrayRepository, WritesTheMembersNumpyWrites) {
  const TempDir dir;
  const ArrayRepository repository(dir.path());
  repository.save_tera_type_models(
      std::vector<TeraTypeModel>{{TeraType::FIRE, histogram({{3, 5, 1.5f}, {255, 255, 7.0f}})},
                                 {TeraType::WATER, histogram({{0, 0, 2.0f}})},
                                 {TeraType::FIRE, histogram({{3, 5, 0.25f}})}});
  // Member for member, name and bytes, what the numpy-style fixture holds.
  EXPECT_EQ(testing::read_zip_members(repository.file(ArrayRepository::TERA_TYPE)),
            testing::read_zip_members(FIXTURES / "tera-type.npz"));
}

TEST(ArrayRepository, RoundTripsBothModelsByteForByte) {
  const TempDir dir;
  const ArrayRepository repository(dir.path());
  // The two regions differ, so masks swapped on the way would be noticed. The outer one spans the
  // full 1920 columns, which checks the right edge as well.
  const TerastalOmenModel omen{mask(cv::Rect(10, 20, 30, 40)), mask(cv::Rect(0, 0, 1920, 5))};
  repository.save_terastal_omen_model(omen);
  const TerastalOmenModel read = repository.load_terastal_omen_model();
  EXPECT_TRUE(same(read.mask_inner, omen.mask_inner));
  EXPECT_TRUE(same(read.mask_outer, omen.mask_outer));

  const std::vector<TeraTypeModel> models = {{TeraType::FIRE, histogram({{1, 1, 3.0f}})},
                                             {TeraType::WATER, histogram({{2, 2, 4.0f}})},
                                             {TeraType::FIRE, histogram({{3, 3, 5.0f}})},
                                             {TeraType::STELLA, histogram({{4, 4, 6.0f}})}};
  repository.save_tera_type_models(models);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : testing::read_zip_members(repository.file(ArrayRepository::TERA_TYPE))) {
    names.push_back(name);
  }
  // The number counts per type and not over the whole list: the second FIRE gets 00000001, while
  // WATER and STELLA each start at 00000000. Members keep the order of the models, which is why
  // fire-00000001 comes after water.
  EXPECT_EQ(names, (std::vector<std::string>{"fire-00000000.npy", "water-00000000.npy", "fire-00000001.npy",
                                             "stella-00000000.npy"}));
  const auto loaded = repository.load_tera_type_models();
  ASSERT_EQ(loaded.size(), models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(loaded[i].first, models[i].first);
    EXPECT_TRUE(same(loaded[i].second, models[i].second));
  }

  // Saving the same models again gives the same bytes: nothing of the moment is written.
  const auto first = testing::read_file(repository.file(ArrayRepository::TERA_TYPE));
  repository.save_tera_type_models(models);
  EXPECT_EQ(testing::read_file(repository.file(ArrayRepository::TERA_TYPE)), first);
}

TEST(ArrayRepository, ReadsAZip64EndOfCentralDirectory) {
  const TempDir dir;
  testing::write_file(dir.path() / "tera-type.npz",
                      zip_archive({{.name = "ghost-00000000.npy", .data = npy(histogram({{9, 9, 1.0f}}))}}, true));
  const auto models = ArrayRepository(dir.path()).load_tera_type_models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].first, TeraType::GHOST);
}

TEST(ArrayRepository, RefusesBadTeraTypeArchivesNamingFileAndArray) {
  // A well-formed array that most cases reuse, so that each of them is wrong in one respect.
  const std::vector<std::uint8_t> good = npy(histogram({{1, 2, 3.0f}}));
  const std::vector<std::uint8_t> valid = zip_archive({{.name = "fire-00000000.npy", .data = good}});
  std::vector<std::uint8_t> longer = good;
  longer.resize(good.size() + 1000, 1);
  std::vector<ZipMember> many;
  // Counts from 0 to 512 inclusive, which makes 513 members, one above the limit. Their data is
  // empty, so the expected message about the count has to come before any complaint about
  // contents.
  for (int i = 0; i <= 512; ++i) many.push_back({.name = "fire-" + std::to_string(i) + ".npy", .data = {}});
  struct Case {
    std::string_view label;
    std::vector<std::uint8_t> archive;
    std::string message;
  };
  // Each message is a fragment that must occur in the error text. `declared_size` makes the
  // archive state a size other than the real one: 1 << 60 is the 1152921504606846976 in the
  // message. The huge shape comes with no data at all, yet the error must be about the shape, so
  // that has to be judged before the length of the data. In the last case the escape byte must
  // appear as the four visible characters \x1b.
  const std::vector<Case> cases = {
      {"no ZIP archive", {'h', 'e', 'l', 'l', 'o'}, "not a ZIP archive"},
      {"cut in the middle", {valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2)}, "ZIP"},
      {"end record cut off", {valid.begin(), valid.end() - 10}, "ZIP"},
      {"no members", zip_archive({}), "holds no references"},
      {"more members than any model", zip_archive(many), "513 arrays, more than the 512"},
      {"size claims more than a histogram",
       zip_archive({{.name = "fire-00000000.npy", .data = good, .declared_size = std::uint64_t{1} << 60}}),
       "array 'fire-00000000': the archive gives it 1152921504606846976 bytes"},
      {"size claims less than there is",
       zip_archive({{.name = "fire-00000000.npy", .data = good, .declared_size = good.size() - 100}}),
       "array 'fire-00000000'"},
      {"size claims more than there is, stored",
       zip_archive({{.name = "fire-00000000.npy", .data = good, .deflate = false, .declared_size = good.size() + 8}}),
       "array 'fire-00000000'"},
      {"data ends before its size",
       zip_archive({{.name = "fire-00000000.npy",
                     .data = std::vector<std::uint8_t>(good.begin(), good.end() - 1000),
                     .declared_size = good.size()}}),
       "array 'fire-00000000'"},
      {"data goes on past its size",
       zip_archive({{.name = "fire-00000000.npy", .data = longer, .declared_size = good.size()}}),
       "array 'fire-00000000'"},
      {"doubles",
       zip_archive({{.name = "fire-00000000.npy",
                     .data = npy_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (256, 256), }",
                                       std::vector<std::uint8_t>(256 * 256 * 8))}}),
       "array 'fire-00000000': its dtype is '<f8', not '<f4'"},
      {"huge shape",
       zip_archive({{.name = "fire-00000000.npy",
                     .data = npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (100000, 100000), }", {})}}),
       "its shape is (100000, 100000), not (256, 256)"},
      {"Fortran order",
       zip_archive({{.name = "fire-00000000.npy",
                     .data = npy_bytes("{'descr': '<f4', 'fortran_order': True, 'shape': (256, 256), }",
                                       std::vector<std::uint8_t>(256 * 256 * 4))}}),
       "Fortran order"},
      {"no NPY inside", zip_archive({{.name = "fire-00000000.npy", .data = {'P', 'K'}}}), "too short"},
      {"named after no tera type",
       zip_archive({{.name = "fire-00000000.npy", .data = good}, {.name = "sparkle-00000000.npy", .data = good}}),
       "the array 'sparkle-00000000' is named after no tera type"},
      {"type prefix in other case", zip_archive({{.name = "Fire-00000000.npy", .data = good}}), "'Fire-00000000'"},
      {"no .npy member", zip_archive({{.name = "readme.txt", .data = {'h', 'i'}}}), "member 'readme.txt' is not"},
      {"control bytes in a name", zip_archive({{.name = "\x1b[2Jx.npy", .data = good}}), "\\x1b[2Jx"},
  };
  const TempDir dir;
  const ArrayRepository repository(dir.path());
  const fs::path file = repository.file(ArrayRepository::TERA_TYPE);
  for (const Case& c : cases) {
    // Every case overwrites the same file, so the expected path stays the same throughout the
    // loop.
    testing::write_file(file, c.archive);
    try {
      repository.load_tera_type_models();
      // Reached when the load did not throw. ADD_FAILURE is not fatal, so the remaining cases
      // still run, and the label tells which one failed.
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const ArrayFileError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.label;
      EXPECT_THAT(error.what(), HasSubstr(file.string())) << c.label;
      EXPECT_EQ(error.file(), file) << c.label;
    }
  }
}

TEST(ArrayRepository, RefusesOmenArchivesWithOtherArrays) {
  const std::vector<std::uint8_t> inner = npy(mask(cv::Rect(0, 0, 10, 10)));
  const std::vector<std::uint8_t> outer = npy(mask(cv::Rect(0, 0, 20, 20)));
  struct Case {
    std::string_view label;
    std::vector<ZipMember> members;
    std::string message;
  };
  // The omen archive must hold exactly the two named masks, each once. The last two cases separate
  // the checks: one mask has the right dtype but 1919 columns, the other the right shape but float
  // cells. Shapes are given as (rows, columns).
  const std::vector<Case> cases = {
      {"a third array",
       {{.name = "mask_inner.npy", .data = inner},
        {.name = "mask_outer.npy", .data = outer},
        {.name = "mask_middle.npy", .data = outer}},
       "the array 'mask_middle', which is no omen mask"},
      {"the outer mask missing", {{.name = "mask_inner.npy", .data = inner}}, "lacks the array 'mask_outer'"},
      {"the inner mask twice",
       {{.name = "mask_inner.npy", .data = inner},
        {.name = "mask_inner.npy", .data = inner},
        {.name = "mask_outer.npy", .data = outer}},
       "two members of the same name"},
      {"a mask one column short",
       {{.name = "mask_inner.npy", .data = npy(cv::Mat::zeros(1080, 1919, CV_8UC1))},
        {.name = "mask_outer.npy", .data = outer}},
       "array 'mask_inner': its shape is (1080, 1919), not (1080, 1920)"},
      {"a float mask",
       {{.name = "mask_inner.npy", .data = inner},
        {.name = "mask_outer.npy", .data = npy(cv::Mat::zeros(1080, 1920, CV_32FC1))}},
       "array 'mask_outer': its dtype is '<f4', not '|u1'"},
  };
  const TempDir dir;
  const ArrayRepository repository(dir.path());
  for (const Case& c : cases) {
    testing::write_file(repository.file(ArrayRepository::TERASTAL_OMEN), zip_archive(c.members));
    try {
      repository.load_terastal_omen_model();
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const ArrayFileError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.label;
    }
  }
  // A missing file is reported with the same exception type as a damaged one, so a caller needs
  // one handler for both.
  try {
    ArrayRepository(dir.path() / "absent").load_terastal_omen_model();
    ADD_FAILURE() << "a missing file was read";
  } catch (const ArrayFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("terastal-omen.npz: the file does not exist"));
  }
}

TEST(ArrayRepository, RefusesToWriteWhatCannotBeReadBack) {
  const TempDir dir;
  const ArrayRepository repository(dir.path());
  // An empty list is refused on saving because loading rejects an archive without members.
  EXPECT_THROW(repository.save_tera_type_models({}), std::invalid_argument);
  EXPECT_THROW(repository.save_tera_type_models(
                   std::vector<TeraTypeModel>{{TeraType::FIRE, cv::Mat::zeros(256, 255, CV_32FC1)}}),
               std::invalid_argument);
  // The inner mask is valid here, so the refusal must come from the empty outer one.
  EXPECT_THROW(repository.save_terastal_omen_model({cv::Mat::zeros(1080, 1920, CV_8UC1), cv::Mat()}),
               std::invalid_argument);
  // Both refused tera type saves must leave no file behind, not even a partial one.
  EXPECT_FALSE(fs::exists(repository.file(ArrayRepository::TERA_TYPE)));
}

}  // namespace
}  // namespace arenavox::repository
