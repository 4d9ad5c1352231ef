#pragma once

#include <string_view>

#include <QWidget>

#include "app/settings.hpp"

namespace arenavox::app::gui {

inline constexpr std::string_view PROGRAM_VERSION = "1.0.0";
inline constexpr std::string_view WINDOW_TITLE = "Arenavox for SV v1.0.0";

// Fills the control window: title, icon, and (later) its request buttons and keys.
void make_gui(QWidget& root, const settings::GuiConfig& config);

}  // namespace arenavox::app::gui
