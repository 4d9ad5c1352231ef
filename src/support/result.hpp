#pragma once

#include <exception>
#include <expected>

namespace arenavox::support {

// The outcome of a fallible call to an outside service: a value, or the error it failed with.
template <typename T>
using Result = std::expected<T, std::exception_ptr>;

}  // namespace arenavox::support
