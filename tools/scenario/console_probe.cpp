/*
 * Finds forms and named controls in the console's live Qt widgets and describes them as text for
 * scenarios. A caller first resolves a name with Form or Control, then hands the result to a
 * reader such as Value, Caption or Geometry. What cannot be found or read comes back as a Refuse
 * with a reason, and `written` is the control's name as that reason should show it. The main
 * window differs from other forms in places: its caption and the style of its chat box come from
 * the model, and its client area is the central widget.
 */
#include "tools/scenario/console_probe.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <algorithm>
#include <set>

#include "console/console_model.h"
#include "console/qt/console_window.h"
#include "console/qt/qt_text.h"
#include "console/qt/widget_parts.h"
#include "host/world/sandbox_world.h"
#include "tools/scenario/scenario_reader.h"

namespace tarnel::scenario {
namespace {

// Qt shows "&File" as "File" with the F underlined; "&&" is a plain "&".
std::string WithoutMnemonics(const QString& text) {
  // Drops each ampersand that has a character after it and keeps that character, so "Save &&
  // &Exit" becomes "Save & Exit". An ampersand at the very end stays.
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return FromQt(out);
}

std::string Bool(bool b) { return b ? "true" : "false"; }

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// Dialogs are children of frmMain; their controls are not frmMain's.
bool BelongsTo(const QObject* o, const QWidget* form) {
  for (const QObject* p = o; p; p = p->parent()) {
    // This test comes before the window test, so a dialog's controls belong to the dialog when it
    // is the form asked about, yet not to frmMain. Menus are windows to Qt too, so the climb must
    // pass through them to reach their form.
    if (p == form) return true;
    // Another window (a dialog) owns what lies below it; menus do not.
    const auto* w = qobject_cast<const QWidget*>(p);
    if (w && w->isWindow() && !qobject_cast<const QMenu*>(w)) return false;
  }
  return false;
}

bool IsControlOf(const QObject* o, const QWidget* form) {
  // findChildren also goes down into dialogs parented to the form, so the name alone is not enough
  // to tell whose control it is.
  return widget_parts::IsNamedControl(o) && BelongsTo(o, form);
}

}  // namespace

bool ConsoleProbe::IsTextBox(const QObject* o) {
  return qobject_cast<const QLineEdit*>(o) || qobject_cast<const QPlainTextEdit*>(o);
}

Outcome<QWidget*> ConsoleProbe::Form(const std::string& name) const {
  // The main window is always there to be returned; any other form is refused unless the window
  // can supply it.
  if (name == "frmMain") return static_cast<QWidget*>(&window_);
  if (QWidget* form = window_.Form(ToQt(name))) return form;
  return Refuse{name + " is not open"};
}

std::vector<std::string> ConsoleProbe::ControlNames(const QWidget* form) const {
  std::vector<std::string> names;
  for (const QObject* o : form->findChildren<QObject*>())
    if (IsControlOf(o, form)) names.push_back(FromQt(o->objectName()));
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Returns the first match if several controls share the name. A refusal lists the names the form
// does have, so a misspelt scenario can be corrected from the message.
Outcome<QObject*> ConsoleProbe::Control(const std::string& form_name, const std::string& name) const {
  const Outcome<QWidget*> found = Form(form_name);
  if (!found) return Refuse{found.why()};
  QWidget* form = *found;
  for (QObject* o : form->findChildren<QObject*>(ToQt(name)))
    if (IsControlOf(o, form)) return o;
  // Controls of frmMain are written bare and those of other forms with the form in front, as in
  // "form.name".
  const std::string written = form_name == "frmMain" ? name : form_name + "." + name;
  return Refuse{"unknown control " + QuoteText(written) + " (" + form_name + ": " +
                OneOf(ControlNames(form)) + ")"};
}

std::string ConsoleProbe::Forms() const {
  std::vector<std::string> names;
  for (QWidget* f : window_.OpenForms()) names.push_back(FromQt(f->objectName()));
  return Join(names);
}

Outcome<std::string> ConsoleProbe::Value(QObject* control, const std::string& written) const {
  // The cast holds because both classes IsTextBox accepts are widgets. Text is quoted, while an
  // option button's state is given in bare words.
  if (IsTextBox(control)) return QuoteText(WidgetText(static_cast<QWidget*>(control)));
  if (auto* option = qobject_cast<QRadioButton*>(control))
    return std::string(option->isChecked() ? "selected" : "not selected");
  return Refuse{written + " is not a text box or option button"};
}

Outcome<std::string> ConsoleProbe::Caption(QObject* control, const std::string& written) const {
  // A label's text is reported as it stands, ampersands included; the other kinds lose their
  // mnemonic marks. Option buttons are covered by QAbstractButton.
  if (auto* label = qobject_cast<QLabel*>(control)) return QuoteText(FromQt(label->text()));
  if (auto* button = qobject_cast<QAbstractButton*>(control))
    return QuoteText(WithoutMnemonics(button->text()));
  if (auto* frame = qobject_cast<QGroupBox*>(control))
    return QuoteText(WithoutMnemonics(frame->title()));
  if (auto* menu = qobject_cast<QMenu*>(control)) return QuoteText(WithoutMnemonics(menu->title()));
  if (auto* action = qobject_cast<QAction*>(control))
    return QuoteText(WithoutMnemonics(action->text()));
  return Refuse{written + " has no caption"};
}

Outcome<std::string> ConsoleProbe::Style(QObject* control, const std::string& written) const {
  if (!IsTextBox(control)) {
    return Refuse{written + " is not a text box"};
  }
  auto* box = static_cast<QWidget*>(control);
  LineStyle style;
  // A font and palette describe a box as a whole, so for this box the style is that of the newest
  // line in the model. The window check keeps a box of the same name on another form out of this
  // case.
  if (box->objectName() == "txtChatF" && box->window() == &window_) {
    style = window_.model().NewestLineStyle();
  } else {
    const QFont font = box->font();
    const QColor color = box->palette().color(QPalette::Text);
    style = LineStyle{font.bold(), font.italic(), Rgb{color.red(), color.green(), color.blue()}};
  }
  return "bold=" + Bool(style.bold) + " italic=" + Bool(style.italic) +
         " color=" + std::to_string(style.color.red) + "," + std::to_string(style.color.green) +
         "," + std::to_string(style.color.blue);
}

// Gives left, top, width and height in twips, separated by commas.
Outcome<std::string> ConsoleProbe::Geometry(QObject* control, const std::string& written) const {
  auto* widget = qobject_cast<QWidget*>(control);
  // A menu action is not a widget, and a window has no position inside a form, so both are
  // refused.
  if (!widget || widget->isWindow()) {
    return Refuse{written + " has no place on its form"};
  }
  QWidget* form = FormOf(widget);
  const QWidget* client = ClientArea(form);
  // Places count from the enclosing frame, or else from the client area;
  // a control outside the client area (none today) has no place there.
  const QWidget* origin = nullptr;
  // pos() counts from the direct parent, so each plain container on the way up adds its own
  // offset. A control at 10,5 in a container at 20,30 inside a frame is at 30,35 in that frame.
  QPoint at = widget->pos();
  for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
    if (p == client || qobject_cast<QGroupBox*>(p)) {
      origin = p;
      break;
    }
    if (p == form) {
      if (client == form) origin = p;
      break;
    }
    at += p->pos();
  }
  if (!origin) {
    return Refuse{written + " has no place on its form"};
  }
  auto t = [widget](int px) { return std::to_string(PixelsToTwips(px, widget)); };
  return t(at.x()) + "," + t(at.y()) + "," + t(widget->width()) + "," + t(widget->height());
}

std::string ConsoleProbe::FormCaption(QWidget* form) const {
  if (form == &window_) return QuoteText(window_.model().Caption());
  return QuoteText(FromQt(form->windowTitle()));
}

std::string ConsoleProbe::FormSize(QWidget* form) const {
  // Measures the same area that Geometry counts from, so sizes and places can be compared.
  const QWidget* client = ClientArea(form);
  return std::to_string(PixelsToTwips(client->width(), client)) + "," +
         std::to_string(PixelsToTwips(client->height(), client));
}

// Qt's own choice, or else the first in the tab order.
std::string ConsoleProbe::Focus(QWidget* form) const {
  // Keyboard focus may sit on an inner part that is not a named control, so climb to the nearest
  // one that is. The result is empty if the tab order offers nothing either.
  for (QWidget* w = form->focusWidget(); w && w != form; w = w->parentWidget()) {
    if (IsControlOf(w, form)) return FromQt(w->objectName());
  }
  const std::vector<std::string> order = TabOrder(form);
  return order.empty() ? std::string() : order.front();
}

std::vector<std::string> ConsoleProbe::TabOrder(QWidget* form) const {
  std::vector<std::string> names;
  std::set<QWidget*> seen;
  // The focus chain is a ring, so the walk ends on coming back to the form; `seen` ends it too if
  // the ring closes without passing the form.
  for (QWidget* w = form->nextInFocusChain(); w && w != form && seen.insert(w).second;
       w = w->nextInFocusChain()) {
    if (!IsControlOf(w, form)) continue;
    // Leaves out controls that take focus by click alone or not at all.
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
    // isVisibleTo asks whether the control would show if the form did, so the order can be read
    // while the form itself is hidden.
    if (!w->isVisibleTo(form) || !w->isEnabled()) continue;
    names.push_back(FromQt(w->objectName()));
  }
  return names;
}

QWidget* ConsoleProbe::ClientArea(QWidget* form) const {
  // Without a central widget the main window serves as its own client area, as other forms do.
  if (form == &window_ && window_.centralWidget()) return window_.centralWidget();
  return form;
}

QWidget* ConsoleProbe::FormOf(QWidget* widget) const {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    // Stops at the nearest enclosing window, so a control in a dialog gets the dialog and not the
    // main window that owns it.
    if (w == &window_ || w->isWindow()) return w;
  }
  return &window_;
}

}  // namespace tarnel::scenario
