#pragma once

#include <functional>

#include <QString>
#include <QWidget>

namespace arenavox::app::gui {

// Runs `action` on the thread of `root` (the main thread) and returns when it has finished;
// called on the main thread itself, it simply runs it.
void run_on_main_thread(QWidget& root, const std::function<void()>& action);

// Modal boxes; they return when the user has closed them, from whichever thread they are called.
void show_error_box(QWidget& root, const QString& title, const QString& text);
void show_warning_box(QWidget& root, const QString& title, const QString& text);

}  // namespace arenavox::app::gui
