// Looks at a running console as `show` does: its open forms and the
// controls the program named on them, read through the widgets. Knows only
// those controls, never the parts Qt names inside its widgets. The widget
// tests look the console up through it too.
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "match/ports/refusal.h"

class QWidget;

namespace tarnel {
class ConsoleWindow;
}

namespace tarnel::scenario {

class ConsoleProbe {
 public:
  explicit ConsoleProbe(ConsoleWindow& window) : window_(window) {}

  // frmMain lives as long as the program; a dialog only while it is open.
  // Refused when the form is not open.
  Outcome<QWidget*> Form(const std::string& name) const;
  // The names of the form's controls, sorted.
  std::vector<std::string> ControlNames(const QWidget* form) const;
  // A control of an open form by the name the program gave it; refused for
  // any other name.
  Outcome<QObject*> Control(const std::string& form, const std::string& name) const;
  // The same on frmMain, for tests: null when there is no such control or
  // it is not a W.
  template <class W>
  W* Find(const std::string& name) const {
    const Outcome<QObject*> control = Control("frmMain", name);
    return control ? qobject_cast<W*>(*control) : nullptr;
  }

  // What `show` prints, refused when the control has no such thing.
  // `written` names the control in messages.
  std::string Forms() const;
  Outcome<std::string> Value(QObject* control, const std::string& written) const;
  Outcome<std::string> Caption(QObject* control, const std::string& written) const;
  Outcome<std::string> Style(QObject* control, const std::string& written) const;
  Outcome<std::string> Geometry(QObject* control, const std::string& written) const;
  std::string FormCaption(QWidget* form) const;
  std::string FormSize(QWidget* form) const;
  // The control that has the focus in the form, or gets it when the form is
  // next activated.
  std::string Focus(QWidget* form) const;
  std::vector<std::string> TabOrder(QWidget* form) const;

  static bool IsTextBox(const QObject* o);

 private:
  QWidget* ClientArea(QWidget* form) const;
  QWidget* FormOf(QWidget* widget) const;

  ConsoleWindow& window_;
};

}  // namespace tarnel::scenario
