#include "repository/resources.hpp"

#include "support/platform.hpp"

namespace arenavox::repository::resources {

std::filesystem::path get_resources_path() {
  static const std::filesystem::path root = [] {
    const auto program_dir = support::platform::executable_path().parent_path();
    const auto path = program_dir / "arnvx" / "resources";
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return error ? std::filesystem::absolute(path) : resolved;
  }();
  return root;
}

}  // namespace arenavox::repository::resources
