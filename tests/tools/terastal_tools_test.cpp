/*
 * Runs the built terastal tools as child processes inside temporary directories and judges them by
 * exit status, printed text and the files they leave. run_tool carries each of those runs: it
 * starts the program, waits for it, then reads its two output files into a ToolRun. The inputs are
 * frames and training trees drawn by the simulator, so no image files have to be kept with the
 * tests. The last test starts no tool: it rebuilds the models in process and compares them with
 * the shipped files.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "repository/arrays.hpp"
#include "services/images/terastal.hpp"
#include "sim/capture.hpp"
#include "sim/process.hpp"
#include "sim/terastal.hpp"
#include "support/platform.hpp"
#include "temp_dir.hpp"
#include "zip_fixture.hpp"

namespace arenavox {
namespace {

namespace fs = std::filesystem;
using domains::TeraType;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string and no error, so a missing output shows up
// only when the caller looks for text in it.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `arenavox-sv-<tool>` in `dir` and gives its exit status and output.
ToolRun run_tool(const std::string& tool, std::vector<std::string> arguments, const fs::path& dir) {
  // The tools are looked for beside the test executable, so they have to be built into the same
  // directory as it.
  const fs::path program = support::platform::executable_path().parent_path() / ("arenavox-sv-" + tool);
  // Runs in one directory share the names out.txt and err.txt, which is why run_tool copies their
  // text into the result before it returns.
  auto child = sim::ChildProcess::spawn({.program = program,
                                         .arguments = std::move(arguments),
                                         .working_directory = dir,
                                         .standard_output = dir / "out.txt",
                                         .standard_error = dir / "err.txt"});
  // The output files are complete only once the child has ended, so the wait comes before the
  // reads.
  const int status = child.wait();
  return {status, read_text(dir / "out.txt"), read_text(dir / "err.txt")};
}

// Size and type are compared first because a != b throws on images that differ in either.
// countNonZero takes one channel only, so this serves masks, not colour frames.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(BuildTerastalModel, BuildsTheSameFilesFromTheSameTreeEveryTime) {
  const TempDir dir;
  const std::vector<TeraType> types = {TeraType::FIRE, TeraType::WATER};
  // One frame for each of two types gives the "2 references of 2 tera types" expected below.
  sim::write_terastal_training(dir.path() / "tree", 1, types);
  for (const char* out : {"a", "b"}) {
    // The tool writes into its working directory, so each build gets its own and the second cannot
    // overwrite the first.
    fs::create_directories(dir.path() / out);
    const ToolRun run = run_tool("build-terastal-model", {(dir.path() / "tree").string()}, dir.path() / out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("2 references of 2 tera types"));
  }
  // Comparing bytes also catches content that varies from run to run, such as a time stored in the
  // archive.
  for (const char* file : {"tera-type.npz", "terastal-omen.npz"}) {
    EXPECT_EQ(testing::read_file(dir.path() / "a" / file), testing::read_file(dir.path() / "b" / file)) << file;
  }
  // Two equal files could still be equally wrong, so one build is loaded and held against the
  // regions the simulator painted.
  const repository::ArrayRepository built(dir.path() / "a");
  const auto omen = built.load_terastal_omen_model();
  EXPECT_TRUE(same(omen.mask_inner, sim::omen_inner_region()));
  EXPECT_TRUE(same(omen.mask_outer, sim::omen_outer_region()));
  const auto models = built.load_tera_type_models();
  // An assertion, as the lines below index both elements.
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].first, TeraType::FIRE);
  EXPECT_EQ(models[1].first, TeraType::WATER);
}

TEST(BuildTerastalModel, FailsNamingWhatIsMissingAndWritesNothing) {
  const TempDir dir;
  // Status 1 is what the tool's catch block returns for a failed build; a command line it refuses
  // gives 2.
  const ToolRun run = run_tool("build-terastal-model", {"nowhere"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("nowhere/omen/terastal-omen-inner.png"));
  // The omen model is built first and fails here, before either save is reached.
  EXPECT_FALSE(fs::exists(dir.path() / "terastal-omen.npz"));
  EXPECT_FALSE(fs::exists(dir.path() / "tera-type.npz"));
}

TEST(TerastalTools, DescribeTheirOptionsAndRefuseBadOnes) {
  const TempDir dir;
  struct Case {
    std::string tool;
    std::vector<std::string> arguments;
    int status;
    std::string text;  // in the standard output for --help, else in the standard error
  };
  // A refused case never gets as far as its input, so names such as "x" and "a" need not exist.
  // Status 2 is EXIT_USAGE.
  const std::vector<Case> cases = {
      {"evaluate-terastal", {"--help"}, 0, "--skip-ratio"},
      {"evaluate-terastal", {"--help"}, 0, "--model"},
      {"evaluate-terastal", {}, 2, "dirs is required"},
      {"evaluate-terastal",
       {"x", "--skip-ratio", "1.5"},
       2,
       "--skip-ratio: Value 1.5 not in range 0.000000 to 1.000000"},
      {"evaluate-terastal", {"x", "--bogus"}, 2, "The following argument was not expected: --bogus"},
      {"build-terastal-model", {"--help"}, 0, "the training tree"},
      {"build-terastal-model", {"a", "b"}, 2, "The following argument was not expected: b"},
      {"generate-terastal-training", {"--frames-per-type", "none"}, 2, "--frames-per-type"},
      {"terastal-accuracy", {"-n", "0"}, 2, "--shots: Value 0 not in range"},
  };
  for (const Case& c : cases) {
    const ToolRun run = run_tool(c.tool, c.arguments, dir.path());
    EXPECT_EQ(run.status, c.status) << c.tool << " " << run.err;
    // Help goes to standard output and refusals to standard error, so the expected status picks
    // the stream to search.
    EXPECT_THAT(c.status == 0 ? run.out : run.err, HasSubstr(c.text)) << c.tool;
  }
}

TEST(EvaluateTerastal, LogsTheSummaryOfEachMatchedFolder) {
  const TempDir dir;
  const auto write_run = [&](const std::string& name, TeraType type) {
    const auto frames = sim::terastallisation_frames(sim::evaluation_shot(type, 0), type, 1, 3, 4);
    fs::create_directories(dir.path() / "frames" / name);
    // Numbering from 10 keeps the names at two digits, so sorting them as text keeps the frames in
    // order; from 0, 10.png would come before 2.png. Index 7 becomes the 17.png named below.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      cv::imwrite((dir.path() / "frames" / name / (std::to_string(10 + i) + ".png")).string(), frames[i]);
    }
  };
  write_run("fire-run", TeraType::FIRE);
  write_run("grass-run", TeraType::GRASS);
  fs::create_directories(dir.path() / "frames" / "fire-run" / "a-folder");  // not a file: passed over

  // The pattern is passed as it stands, so matching the folders is left to the tool. Its log lines
  // are looked for in standard error, even after a successful run.
  const ToolRun run = run_tool("evaluate-terastal", {"frames/*-run"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Using the default model"));
  EXPECT_THAT(run.err, HasSubstr("Skip ratio: 0"));
  EXPECT_THAT(run.err, HasSubstr("frames/fire-run/17.png: primary=FIRE "));
  EXPECT_THAT(run.err, HasSubstr("frames/grass-run/17.png: primary=GRASS "));
  EXPECT_THAT(run.err, Not(HasSubstr("Currently detected tera types")));

  sim::write_terastal_training(dir.path() / "tree", 1, std::vector{TeraType::FIRE, TeraType::GRASS});
  // With a ratio of 1 even the first frame, 10.png, is skipped, so no result with a primary type
  // may be logged.
  const ToolRun trained =
      run_tool("evaluate-terastal", {"frames/fire-*", "-m", "tree", "-v", "--skip-ratio", "1"}, dir.path());
  ASSERT_EQ(trained.status, 0) << trained.err;
  EXPECT_THAT(trained.err, HasSubstr("Using newly trained model: tree"));
  EXPECT_THAT(trained.err, HasSubstr("Skip ratio: 1"));
  EXPECT_THAT(trained.err, HasSubstr("Skipped: frames/fire-run/10.png"));
  EXPECT_THAT(trained.err, Not(HasSubstr("primary=")));
}

// The shipped models are what the generator's tree gives, byte for byte: the omen masks of its
// red-painted omen frame and, for every tera type, the histograms of its training frames, in
// order, written as the builder writes them. The frames are drawn here as the generator draws
// them (PNG, which it writes them as, is lossless); scripts/check-terastal-models.sh runs the
// two tools themselves.
TEST(ShippedTerastalModels, AreRebuiltByteForByteFromTheSimulator) {
  const repository::ArrayRepository shipped;
  const auto omen = shipped.load_terastal_omen_model();
  EXPECT_TRUE(same(omen.mask_inner, sim::omen_inner_region()));
  EXPECT_TRUE(same(omen.mask_outer, sim::omen_outer_region()));

  const cv::Mat omen_frame = sim::jpeg_round_trip(sim::terastal_omen_frame(sim::training_shot(TeraType::NORMAL, 0), 0));
  const auto mask_of = [&omen_frame](const cv::Mat& region) {
    // Copying a cv::Mat shares its pixels. Without the clone, the red painted for the inner mask
    // would still be there when the outer one is made.
    cv::Mat painted = omen_frame.clone();
    // Channels are in BGR order, so this is pure red. Inverting the region selects everything
    // outside it, which needs a mask of 0 and 255: a 1 would invert to 254 and be painted too.
    painted.setTo(cv::Scalar(0, 0, 255), ~region);
    return services::images::create_mask(painted);
  };
  const repository::TerastalOmenModel rebuilt_omen{mask_of(sim::omen_inner_region()),
                                                   mask_of(sim::omen_outer_region())};
  // The types are drawn side by side: each frame takes a while.
  std::vector<std::future<std::vector<repository::TeraTypeModel>>> drawn;
  for (const TeraType type : domains::ALL_TERA_TYPES) {
    // The async policy starts a thread at once; the default one may put the work off until get(),
    // one type after another. The type is captured by value because the loop variable is gone
    // before the thread ends.
    drawn.push_back(std::async(std::launch::async, [type] {
      std::vector<repository::TeraTypeModel> references;
      for (int index = 0; index < sim::TRAINING_FRAMES_PER_TYPE; ++index) {
        const cv::Mat frame = sim::jpeg_round_trip(sim::tera_type_frame(sim::training_shot(type, index), type, index));
        references.emplace_back(type, *services::images::calc_terastal_histogram(frame));
      }
      return references;
    }));
  }
  std::vector<repository::TeraTypeModel> references;
  // Results are taken in the order the types were started, whichever thread ends first, since the
  // order of the references affects the bytes written. get() also rethrows an exception from its
  // thread.
  for (auto& type : drawn) {
    for (auto& reference : type.get()) references.push_back(std::move(reference));
  }
  const TempDir dir;
  const repository::ArrayRepository rebuilt(dir.path());
  rebuilt.save_terastal_omen_model(rebuilt_omen);
  rebuilt.save_tera_type_models(references);
  // EXPECT_TRUE on the comparison prints just the file name on a mismatch, where EXPECT_EQ would
  // print both binary files.
  for (const std::string_view name :
       {repository::ArrayRepository::TERASTAL_OMEN, repository::ArrayRepository::TERA_TYPE}) {
    EXPECT_TRUE(testing::read_file(rebuilt.file(name)) == testing::read_file(shipped.file(name))) << name;
  }
}

}  // namespace
}  // namespace arenavox
