#include "app/gui/gui.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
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

// The spoken texts, newest first. Texts arrive on the speaking thread; each is posted to the
// main thread as an event of the application object, which outlives every window, and added
// there if the list still exists. Posting never waits, so the speaking thread never does.
QListWidget* make_history_list(QWidget& parent, notifications::SpeechHistory& history) {
  auto* list = new QListWidget(&parent);
  list->setObjectName("history");
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setMinimumWidth(360);
  const QPointer<QListWidget> alive(list);
  history.set_listener([alive](const notifications::SpokenText& spoken) {
    const QString line =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(spoken.time.time_since_epoch()).count())
            .toString(QStringLiteral("HH:mm:ss")) +
        QStringLiteral("  ") + to_qstring(spoken.text);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, line] {
          if (!alive) return;
          alive->insertItem(0, line);
          while (alive->count() > HISTORY_LENGTH) delete alive->takeItem(alive->count() - 1);
        },
        Qt::QueuedConnection);
  });
  return list;
}

}  // namespace

std::filesystem::path icon_path() { return repository::resources::get_resources_path() / "arenavox.ico"; }

void make_gui(QWidget& root, std::vector<requests::Request> requests, notifications::SpeechHistory* history,
              const settings::GuiConfig& config) {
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

  int row = 0;
  if (config.uses_buttons) {
    for (auto& request : requests) {
      auto* button = new RequestButton(to_qstring(request.label), frame);
      button->setObjectName(QString("request-") + to_qstring(request.name));
      QObject::connect(button, &QPushButton::clicked, &root, std::move(request.call));
      grid->addWidget(button, row++, 0, Qt::AlignLeft);
    }
  }
  if (config.shows_history && history != nullptr) {
    // Beside the buttons, as tall as their column.
    grid->addWidget(make_history_list(*frame, *history), 0, row > 0 ? 1 : 0, std::max(row, 1), 1);
  }
}

void make_gui(QWidget& root, const requests::RequestTargets& controllers, const settings::GuiConfig& config) {
  make_gui(root, requests::requests_of(controllers), controllers.history, config);
}

}  // namespace arenavox::app::gui
