/*
 * Turns the settings file into settings in three steps: the plain checks look at the raw file,
 * QSettings parses it only if they pass, and ReadStoredSettings applies the values. Whatever
 * cannot be used comes back as notes beside the settings.
 */
#include "host/qt/settings_reader.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include "console/qt/qt_text.h"

namespace tarnel {
namespace {

// What QSettings made of a value that is not a text, in the file's terms.
std::string NotText(const QVariant& value) {
  // Tested first, because an invalid value has no type name for the default case to append.
  if (!value.isValid()) return "an invalid value";
  switch (value.typeId()) {
    case QMetaType::QStringList:
      return "a list (a comma outside double quotes)";
    case QMetaType::QByteArray:
      return "a byte array (@ByteArray)";
    default:
      return std::string("a value of type ") + value.typeName();
  }
}

}  // namespace

std::string SettingsFilePath() {
  return FromQt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/Tarnel/tarnel.conf"));
}

SettingsRead ReadSettingsFile(const std::string& path) {
  const SettingsFileCheck check = CheckSettingsFile(path);
  if (!check.usable) return SettingsRead{Settings{}, check.notes};
  QSettings stored(ToQt(path), QSettings::IniFormat);
  std::vector<StoredSetting> values;
  for (const QString& key : stored.allKeys()) {
    const QVariant value = stored.value(key);
    StoredSetting s{FromQt(key), std::nullopt, std::string()};
    // An unquoted a,b arrives as a list, not a text, so it is described instead of being joined
    // again.
    if (value.typeId() == QMetaType::QString) {
      s.text = FromQt(value.toString());
    } else {
      s.notText = NotText(value);
    }
    values.push_back(std::move(s));
  }
  SettingsRead read = ReadStoredSettings(values);
  // This note goes ahead of those on single settings. With a byte order mark the error status is
  // not told.
  if (stored.status() != QSettings::NoError && !check.byteOrderMark) {
    read.notes.insert(read.notes.begin(), "Settings file " + path +
                                              " could not be read whole: what it holds may be "
                                              "in part ignored.");
  }
  return read;
}

}  // namespace tarnel
