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

// The boxes of one outside service, one per error event.
struct ErrorDialogs {
  ErrorDialog warning;          // ERROR_COUNT_WARNING
  ErrorDialog fatal;            // ERROR_COUNT_FATAL
  ErrorDialog recovery_failed;  // RECOVERY_FAILED

  const ErrorDialog& of(errors::ErrorEvent event) const;
};

extern const ErrorDialogs SCREENSHOT_FETCHING_DIALOGS;
extern const ErrorDialogs BOUYOMICHAN_DIALOGS;

// Shows the box on the main thread and returns after the user closed it; then closes `root`
// when the box says so. May be called from any thread.
void show_error_dialog(QWidget& root, const ErrorDialog& dialog);

// Turns error events into modal boxes; returns only after the user closed the box, and after a
// fatal event closes the main window, which ends the program. May be called from any thread.
template <const ErrorDialogs& DIALOGS>
class ErrorDialogHandler {
 public:
  explicit ErrorDialogHandler(QWidget& root) : root_(&root) {}
  void operator()(errors::ErrorEvent event) const { show_error_dialog(*root_, dialog_of(event)); }
  static ErrorDialog dialog_of(errors::ErrorEvent event) { return DIALOGS.of(event); }

 private:
  QWidget* root_;
};

using ScreenshotFetchingErrorEventHandler = ErrorDialogHandler<SCREENSHOT_FETCHING_DIALOGS>;
using BouyomichanErrorEventHandler = ErrorDialogHandler<BOUYOMICHAN_DIALOGS>;

}  // namespace arenavox::app::gui
