#pragma once

#include <boost/asio/io_context.hpp>

class QWidget;

namespace arenavox {

namespace asio = boost::asio;

// The process entry point of the launcher: logging, then run(); gives the exit status
// (0 after the window was closed, 1 after a configuration error).
int main();

// Builds every component, starts the polling thread and runs the control window until it is
// closed. Fails with ConfigurationError when the settings or a service are not usable.
// `root` is the control window, hidden until everything is built.
void run(asio::io_context& loop, QWidget& root);

}  // namespace arenavox
