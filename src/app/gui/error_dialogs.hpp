#pragma once

#include <QWidget>

#include "app/errors.hpp"

namespace arenavox::app::gui {

// The texts of one error event's box.
struct ErrorDialog {
  bool is_error = false;  // an error box; otherwise a warning box
  const char* title = "";
  const char* text = "";
  bool closes_window = false;
};

// Turns error events into modal boxes; returns only after the user closed the box, and after a
// fatal event closes the main window, which ends the program. May be called from any thread.
class ScreenshotFetchingErrorEventHandler {
 public:
  explicit ScreenshotFetchingErrorEventHandler(QWidget& root) : root_(&root) {}
  void operator()(errors::ErrorEvent event) const;
  static ErrorDialog dialog_of(errors::ErrorEvent event);

 private:
  QWidget* root_;
};

class BouyomichanErrorEventHandler {
 public:
  explicit BouyomichanErrorEventHandler(QWidget& root) : root_(&root) {}
  void operator()(errors::ErrorEvent event) const;
  static ErrorDialog dialog_of(errors::ErrorEvent event);

 private:
  QWidget* root_;
};

}  // namespace arenavox::app::gui
