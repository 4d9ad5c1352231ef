// Checks the shipped opponent reference icons against each other: every icon, scaled by each
// team-preview ratio and padded to an icon place with (250, 250, 250), is recognised; an icon
// not recognised or taken for another species is logged as a warning, one taken for another
// form of its species at debug level. With --closest it also finds, for every scaled icon, the
// other reference icon that scores highest, and prints the worst case: how near the set comes
// to confusing two icons.
//
// --every K looks at every K-th scaled icon only, for a quicker sample.
//
//   arenavox-sv-icon-benchmark [--closest] [--every K] [--threads N] [<image directory>]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <spdlog/spdlog.h>

#include "repository/pokemon_images.hpp"
#include "repository/resources.hpp"
#include "services/images/pokemons.hpp"
#include "support/logging.hpp"
#include "tools/common/command_line.hpp"

namespace {

using arenavox::repository::images::PokemonImageLoader;
using arenavox::services::images::PokemonImageRecognizer;

constexpr double RATIOS[] = {0.86, 0.69, 0.56};
constexpr int PLACE_WIDTH = 102;
constexpr int PLACE_HEIGHT = 90;

// The icon as the game would show it at `ratio`, padded to a whole icon place.
cv::Mat padded(const cv::Mat& icon, double ratio) {
  cv::Mat scaled;
  cv::resize(icon, scaled, cv::Size(), ratio, ratio);
  const int top = std::max(0, (PLACE_HEIGHT - scaled.rows) / 2);
  const int left = std::max(0, (PLACE_WIDTH - scaled.cols) / 2);
  cv::Mat place;
  cv::copyMakeBorder(scaled, place, top, std::max(0, PLACE_HEIGHT - scaled.rows - top), left,
                     std::max(0, PLACE_WIDTH - scaled.cols - left), cv::BORDER_CONSTANT, cv::Scalar::all(250));
  return place;
}

std::string_view species(std::string_view id) { return id.substr(0, 4); }

struct Job {
  std::string id;
  cv::Mat icon;
  double ratio;
};

}  // namespace

int main(int argc, char** argv) {
  bool closest = false;
  unsigned thread_count = std::max(1U, std::thread::hardware_concurrency());
  std::size_t every = 1;
  std::filesystem::path images = arenavox::repository::resources::get_resources_path() / "image" / "pokemon";
  CLI::App app(
      "Recognises every shipped opponent reference icon at each team-preview ratio and logs the misses; with "
      "--closest also how near the set comes to confusing two icons.",
      "arenavox-sv-icon-benchmark");
  app.add_option("IMAGES", images, "the image directory (pokemon/ of the resources)")->capture_default_str();
  app.add_flag("--closest", closest, "also find, for every scaled icon, the other icon that scores highest");
  app.add_option("--every", every, "look at every K-th scaled icon only")
      ->type_name("K")
      ->check(arenavox::tools::whole_number_from(1));
  app.add_option("--threads", thread_count, "threads to recognise on")
      ->capture_default_str()
      ->type_name("N")
      ->check(arenavox::tools::whole_number_from(1));
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  arenavox::support::configure_logging({.debug = true});
  try {
    const PokemonImageRecognizer recognizer(PokemonImageLoader(images), 1);
    const PokemonImageLoader loader(images);
    std::vector<Job> jobs;
    std::size_t counted = 0;
    for (const auto category : PokemonImageLoader::NAMES) {
      for (const auto& [id, icon] : loader.iterate_opponents(category)) {
        for (const double ratio : RATIOS) {
          if (counted++ % every == 0) jobs.push_back({id, padded(icon, ratio), ratio});
        }
      }
    }

    std::atomic<std::size_t> next{0};
    std::atomic<int> wrong{0};
    std::mutex mutex;
    double worst = -1.0;
    std::string worst_pair;
    const auto start = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    const auto search = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        const Job& job = jobs[i];
        const auto found = recognizer.recognize_opponent_pokemon(job.icon);
        if (!found) {
          spdlog::warn("{} at {:.2f} is not recognised", job.id, job.ratio);
          ++wrong;
        } else if (species(*found) != species(job.id)) {
          spdlog::warn("{} at {:.2f} is taken for {}", job.id, job.ratio, *found);
          ++wrong;
        } else if (*found != job.id) {
          spdlog::debug("{} at {:.2f} is taken for the form {}", job.id, job.ratio, *found);
        }
        if (closest) {
          double floor = 0.0;
          {
            const std::lock_guard lock(mutex);
            floor = worst;  // only a higher score than the worst so far matters
          }
          if (const auto other = recognizer.closest_other(job.icon, job.id, floor)) {
            const std::lock_guard lock(mutex);
            if (other->second > worst) {
              worst = other->second;
              worst_pair = job.id + " at " + std::to_string(job.ratio) + " and " + other->first;
            }
          }
        }
      }
    };
    const auto work = [&] {
      try {
        search();
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        next = jobs.size();  // the other threads stop too
      }
    };
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < thread_count; ++t) threads.emplace_back(work);
    work();
    threads.clear();
    if (failure) std::rethrow_exception(failure);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("%zu scaled icons, %d not recognised or taken for another species, %.1f s\n", jobs.size(), wrong.load(),
                seconds);
    if (closest) std::printf("highest score of another icon: %.4f (%s)\n", worst, worst_pair.c_str());
    return wrong == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "icon-benchmark: %s\n", error.what());
    return 2;
  }
}
