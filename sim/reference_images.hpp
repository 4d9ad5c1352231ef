#pragma once

#include <filesystem>
#include <vector>

namespace arenavox::sim {

// Writes every reference image that the simulator's screens use below `image_root` (the
// resource root's `image` folder): the twelve scene pieces as scene/<name>.webp and the eight
// effectiveness labels as move/<scene>/<effectiveness>.webp, all lossless WebP. The same input
// always gives the same bytes. Gives the files written, in writing order.
std::vector<std::filesystem::path> write_reference_images(const std::filesystem::path& image_root);

}  // namespace arenavox::sim
