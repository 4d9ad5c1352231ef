#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <QWidget>

#include "app/notifications/history.hpp"
#include "app/requests.hpp"
#include "app/settings.hpp"

namespace arenavox::app::gui {

inline constexpr std::string_view PROGRAM_VERSION = "1.0.0";
inline constexpr std::string_view WINDOW_TITLE = "Arenavox for SV v1.0.0";

// The window icon in the resource directory.
std::filesystem::path icon_path();

// The most texts the window lists.
inline constexpr int HISTORY_LENGTH = 200;

// Fills the control window `root`: its title, its icon (also the icon of every window opened
// later), and per request a key bound on the whole window and, with `uses_buttons`, a button in
// one column in the order of `requests`. A key acts pressed alone: with Shift it does nothing,
// and Caps Lock does not change it (the window's keys are never letters typed). With
// `shows_history` and a `history`, a list beside the buttons shows the texts spoken from now on
// with their times, newest first, the last HISTORY_LENGTH of them.
void make_gui(QWidget& root, std::vector<requests::Request> requests, notifications::SpeechHistory* history = nullptr,
              const settings::GuiConfig& config = {});

// The same over the program's controllers, with the requests `requests_of` gives them: every
// controller that is there has its keys and buttons, and the history is that of the targets.
void make_gui(QWidget& root, const requests::RequestTargets& controllers, const settings::GuiConfig& config = {});

}  // namespace arenavox::app::gui
