#include "app/gui/gui.hpp"

#include <cctype>
#include <utility>

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include "repository/resources.hpp"

namespace arenavox::app::gui {

namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt names a letter key by its capital and a digit key by the digit.
Qt::Key key_of(char key) { return static_cast<Qt::Key>(std::toupper(static_cast<unsigned char>(key))); }

// A button that Return also presses while it has the keyboard focus, as Space does.
class RequestButton : public QPushButton {
 public:
  RequestButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool is_return = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (is_return && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

void set_icon(QWidget& root) {
  const std::filesystem::path path = icon_path();
  const QIcon icon(QString::fromStdString(path.string()));
  // A missing icon leaves the toolkit's own; the window works the same without it.
  if (icon.availableSizes().isEmpty()) {
    spdlog::warn("The window icon could not be read: {}", path.string());
    return;
  }
  QApplication::setWindowIcon(icon);
  root.setWindowIcon(icon);
}

}  // namespace

std::filesystem::path icon_path() { return repository::resources::get_resources_path() / "arenavox.ico"; }

void make_gui(QWidget& root, std::vector<requests::Request> requests, const settings::GuiConfig& config) {
  root.setWindowTitle(to_qstring(WINDOW_TITLE));
  set_icon(root);

  // The keys act wherever the focus is within the window, and not while a modal box is open.
  for (const auto& request : requests) {
    auto* shortcut = new QShortcut(QKeySequence(key_of(request.key)), &root);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    QObject::connect(shortcut, &QShortcut::activated, &root, request.call);
  }

  auto* outer = new QVBoxLayout(&root);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(&root);
  frame->setObjectName("controls");
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(10, 10, 10, 10);
  outer->addWidget(frame);

  if (!config.uses_buttons) return;
  int row = 0;
  for (auto& request : requests) {
    auto* button = new RequestButton(to_qstring(request.label), frame);
    button->setObjectName(QString("request-") + to_qstring(request.name));
    QObject::connect(button, &QPushButton::clicked, &root, std::move(request.call));
    grid->addWidget(button, row++, 0, Qt::AlignLeft);
  }
}

}  // namespace arenavox::app::gui
