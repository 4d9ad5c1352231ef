#include "app/gui/gui.hpp"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QVBoxLayout>

namespace arenavox::app::gui {

void make_gui(QWidget& root, const settings::GuiConfig& config) {
  (void)config;
  root.setWindowTitle(QString::fromUtf8(WINDOW_TITLE.data(), static_cast<int>(WINDOW_TITLE.size())));

  auto* outer = new QVBoxLayout(&root);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(&root);
  frame->setObjectName("controls");
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(10, 10, 10, 10);
  outer->addWidget(frame);
}

}  // namespace arenavox::app::gui
