#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace arenavox::repository::resources {

// The resource root: `arnvx/resources` beside the running executable, symbolic links
// resolved. It does not depend on the working directory.
std::filesystem::path get_resources_path();

// A directory of shipped resource files and, over it, the same directory of the user's own
// references. A user file replaces the shipped file of the same name, or joins them when there
// is none. Only the user files it was given count (those that start-up found fit for their
// place); every other file of the user's directory is ignored. Resolves paths only: nothing is
// read. A plain path converts to a directory without user files.
class ResourceDirectory {
 public:
  ResourceDirectory(std::filesystem::path shipped) : shipped_(std::move(shipped)) {}  // NOLINT: a plain directory
  // `user_files`: paths relative to `user`, with "/" between their parts.
  ResourceDirectory(std::filesystem::path shipped, std::filesystem::path user, std::set<std::string> user_files)
      : shipped_(std::move(shipped)), user_(std::move(user)), user_files_(std::move(user_files)) {}

  const std::filesystem::path& shipped() const { return shipped_; }
  const std::optional<std::filesystem::path>& user() const { return user_; }

  // The directory `name` below this one, with the user files below it.
  ResourceDirectory sub(std::string_view name) const;

  // The file at `relative` ("name.webp", "scene/name.webp"): the user's when it is one of the
  // user files, else the shipped one, whether it exists or not.
  std::filesystem::path file(std::string_view relative) const;
  std::filesystem::path shipped_file(std::string_view relative) const;
  bool is_user_file(std::string_view relative) const;

  // The regular files directly in the shipped directory and the user files directly in this
  // one, in ascending order of file name; a user file takes the place of a shipped file of the
  // same name. Fails (std::runtime_error) when the shipped directory cannot be listed.
  std::vector<std::filesystem::path> files() const;

  // The user files below this directory, relative to it.
  const std::set<std::string>& user_files() const { return user_files_; }

 private:
  std::filesystem::path shipped_;
  std::optional<std::filesystem::path> user_;
  std::set<std::string> user_files_;
};

}  // namespace arenavox::repository::resources
