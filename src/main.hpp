#pragma once

#include <boost/asio/io_context.hpp>

class QWidget;

namespace arenavox {

namespace asio = boost::asio;

// The exit status after a fatal error's box has closed the window.
inline constexpr int EXIT_AFTER_FATAL_ERROR = 2;

// The process entry point of the launcher: logging, then run(); gives the exit status (0 after
// the user closed the window, 1 after a configuration error, EXIT_AFTER_FATAL_ERROR after a
// fatal error closed it).
int main();

// Builds every component, starts the polling thread and runs the control window until it is
// closed. Fails with ConfigurationError when the settings or a service are not usable.
// `root` is the control window, hidden until everything is built.
void run(asio::io_context& loop, QWidget& root);

}  // namespace arenavox
