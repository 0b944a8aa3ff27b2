// Reading the settings the operator keeps in a file: what cannot be read
// keeps its default, and the operator is told once, in the chat history,
// which setting and why.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "match/ports/settings.h"

namespace tarnel {

// What the settings file holds under one name: its text, or what it holds
// instead of a text ("an invalid value (@Invalid())").
struct StoredSetting {
  std::string name;
  std::optional<std::string> text;
  std::string notText;
};

struct SettingsRead {
  Settings settings;
  std::vector<std::string> notes;  // one line each for the chat history
  // The file held a password (refused, and told in the notes).
  bool passwordRefused = false;
};

// A name under which the settings file may hold a password: refused, since
// the file is no place for one.
bool IsPasswordSetting(std::string_view name);

// Whether the settings file may be read, and what to tell of it. A missing
// file is no problem (every setting has its default); anything but a
// regular file is never opened, so a FIFO cannot hang the program; a file
// too large, unreadable, not text, or with a line that is neither a
// [group] nor name=value, is not used at all.
struct SettingsFileCheck {
  bool usable = false;
  // QSettings reads past an editor's byte order mark but calls the file
  // malformed for it.
  bool byteOrderMark = false;
  std::vector<std::string> notes;
};
SettingsFileCheck CheckSettingsFile(const std::string& path);
// The text check alone: the notes for text that is not a settings file.
std::vector<std::string> CheckSettingsText(const std::string& path, std::string_view text);

// Applies one named setting from text; false when the name is unknown or the
// text does not suit it.
bool ApplySetting(Settings& settings, const std::string& name, const std::string& text);

// Settings from what the file held: a value that is not a text, does not
// suit its setting or has an unknown name leaves the defaults alone and
// gets a note.
SettingsRead ReadStoredSettings(const std::vector<StoredSetting>& stored);

inline constexpr std::size_t kSettingsFileLimit = 1 << 20;

}  // namespace tarnel
