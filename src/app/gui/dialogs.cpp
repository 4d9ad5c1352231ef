#include "app/gui/dialogs.hpp"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace arenavox::app::gui {

void run_on_main_thread(QWidget& root, const std::function<void()>& action) {
  if (QThread::currentThread() == root.thread()) {
    action();
    return;
  }
  QMetaObject::invokeMethod(
      &root, [&action] { action(); }, Qt::BlockingQueuedConnection);
}

namespace {

void show_box(QWidget& root, QMessageBox::Icon icon, const QString& title, const QString& text) {
  run_on_main_thread(root, [&] {
    // A hidden root would hide its children too, so a box of the starting phase has no parent.
    QMessageBox box(icon, title, text, QMessageBox::Ok, root.isVisible() ? &root : nullptr);
    box.exec();
  });
}

}  // namespace

void show_error_box(QWidget& root, const QString& title, const QString& text) {
  show_box(root, QMessageBox::Critical, title, text);
}

void show_warning_box(QWidget& root, const QString& title, const QString& text) {
  show_box(root, QMessageBox::Warning, title, text);
}

}  // namespace arenavox::app::gui
