#pragma once

// The few calls that differ between operating systems live behind this file.
namespace arenavox::support::platform {

bool has_standard_error();

}  // namespace arenavox::support::platform
