/*
 * Resolves resource names against a shipped directory and an optional user directory whose files
 * take precedence. sub() narrows both directories and the set of user file names together, so
 * lookups in a subdirectory follow the same rule.
 */
#include "repository/resources.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>

#include "support/platform.hpp"

namespace arenavox::repository::resources {

std::filesystem::path get_resources_path() {
  static const std::filesystem::path root = [] {
    const auto program_dir = support::platform::executable_path().parent_path();
    const auto path = program_dir / "arnvx" / "resources";
    std::error_code error;
    // canonical() fails if the directory does not exist; the absolute path then still gives later
    // errors a full name to report.
    auto resolved = std::filesystem::canonical(path, error);
    return error ? std::filesystem::absolute(path) : resolved;
  }();
  return root;
}

ResourceDirectory ResourceDirectory::sub(std::string_view name) const {
  const std::string prefix = std::string(name) + "/";
  std::set<std::string> below;
  // The set is sorted, so names with the prefix stand together. For "opponent",
  // opponent/major/x.png becomes major/x.png.
  for (auto it = user_files_.lower_bound(prefix); it != user_files_.end() && it->starts_with(prefix); ++it) {
    below.insert(it->substr(prefix.size()));
  }
  if (!user_) return {shipped_ / std::string(name)};
  return {shipped_ / std::string(name), *user_ / std::string(name), std::move(below)};
}

std::filesystem::path ResourceDirectory::file(std::string_view relative) const {
  if (is_user_file(relative)) return *user_ / std::string(relative);
  return shipped_file(relative);
}

std::filesystem::path ResourceDirectory::shipped_file(std::string_view relative) const {
  return shipped_ / std::string(relative);
}

bool ResourceDirectory::is_user_file(std::string_view relative) const {
  return user_ && user_files_.contains(std::string(relative));
}

std::vector<std::filesystem::path> ResourceDirectory::files() const {
  std::error_code error;
  std::filesystem::directory_iterator it(shipped_, error);
  if (error) {
    throw std::runtime_error("resource directory " + shipped_.string() + " cannot be listed: " + error.message());
  }
  // Keyed by name, so a user file replaces the shipped one and the result comes out sorted.
  std::map<std::string, std::filesystem::path> by_name;
  for (const auto& entry : it) {
    if (entry.is_regular_file(error)) by_name[entry.path().filename().string()] = entry.path();
  }
  for (const std::string& name : user_files_) {
    // A name with a slash lies in a subdirectory and is reached through sub().
    if (name.find('/') == std::string::npos) by_name[name] = *user_ / name;
  }
  std::vector<std::filesystem::path> files;
  files.reserve(by_name.size());
  for (auto& [name, path] : by_name) files.push_back(std::move(path));
  return files;
}

}  // namespace arenavox::repository::resources
