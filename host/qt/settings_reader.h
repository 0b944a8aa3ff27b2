// The settings file read with QSettings, once the plain checks allow it.
#pragma once

#include <string>

#include "host/settings.h"

namespace tarnel {

// ~/.config/Tarnel/tarnel.conf, or where XDG_CONFIG_HOME puts it.
std::string SettingsFilePath();

// Only a regular file that passes the checks is handed to QSettings; each
// value is taken as a text, anything else (@Invalid(), a list, a byte
// array) is told and leaves its default.
SettingsRead ReadSettingsFile(const std::string& path);

}  // namespace tarnel
