#pragma once

#include <filesystem>

namespace arenavox::repository::resources {

// The resource root: `arnvx/resources` beside the running executable, symbolic links
// resolved. It does not depend on the working directory.
std::filesystem::path get_resources_path();

}  // namespace arenavox::repository::resources
