#include "tools/scenario/scenario_runner.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <optional>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#include "console/qt/console_window.h"
#include "console/qt/qt_text.h"
#include "host/qt/console_program.h"
#include "host/virtual_clock.h"
#include "host/world/practice_world.h"
#include "host/world/sandbox_world.h"
#include "match/ports/settings.h"
#include "match/scoreboard.h"
#include "rules/editions.h"
#include "tools/scenario/scenario_reader.h"

namespace tarnel::scenario {
namespace {

// Qt shows "&File" as "File" with the F underlined; "&&" is a plain "&".
std::string WithoutMnemonics(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return FromQt(out);
}

bool IsTextBox(const QObject* o) {
  return qobject_cast<const QLineEdit*>(o) || qobject_cast<const QPlainTextEdit*>(o);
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

// The key a keyboard sends for a character code, with its modifiers.
struct KeyStroke {
  int key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

KeyStroke StrokeFor(char32_t code) {
  switch (code) {
    case 8: return {Qt::Key_Backspace};
    case 9: return {Qt::Key_Tab};
    case 13: return {Qt::Key_Return};
    case 27: return {Qt::Key_Escape};
    case 127: return {Qt::Key_Delete};
    default: break;
  }
  if (code >= 1 && code <= 26) return {Qt::Key_A + static_cast<int>(code) - 1, Qt::ControlModifier};
  if (code < 32) return {Qt::Key_unknown};
  // Qt names a printable key by its upper-case character.
  const QString upper = QString::fromUcs4(&code, 1).toUpper();
  return {static_cast<int>(upper.size() == 1 ? upper[0].unicode() : code)};
}

}  // namespace

class ScenarioRunner::Impl {
 public:
  Impl(std::ostream& out, std::ostream& err, std::string source)
      : out_(out), err_(err), source_(std::move(source)) {}

  ~Impl() {
    program_.reset();
    Settle();
  }

  int Run(std::istream& in) {
    LineReader reader(in);
    Line line;
    while (reader.Next(line)) {
      std::string error;
      const std::optional<Command> command = ParseCommand(line.text, &error);
      if (!command || !Carry(line, *command, &error)) return Fail(line.number, error);
    }
    if (!program_) return Fail(reader.EndLineNumber(), "the scenario has no program command");
    out_.flush();
    return 0;
  }

 private:
  // --- The transcript -------------------------------------------------------

  int Fail(int line_number, const std::string& message) {
    out_.flush();
    err_ << source_ << ": line " << line_number << ": " << message << std::endl;
    return 2;
  }

  void Echo(const Line& line) { out_ << "> " << line.text << '\n'; }

  void Record(const SdkCall& call) {
    if (call.operation == "Wait") return;
    if (call.isRead && !trace_reads_) return;
    out_ << '@' << call.timeMs << ' ' << call.rendered << '\n';
  }

  void Notice(const std::string& text) { out_ << '@' << clock_->NowMs() << " notice: " << text << '\n'; }

  // Lets Qt finish what a command set going: posted events, closes, deletions.
  static void Settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // --- Commands -------------------------------------------------------------

  bool Carry(const Line& line, const Command& command, std::string* error) {
    return std::visit(
        [&](const auto& c) -> bool {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, SettingCmd>) {
            return DoSetting(line, c, error);
          } else if constexpr (std::is_same_v<T, ProgramCmd>) {
            return DoProgram(line, c, error);
          } else {
            if (!program_) {
              *error = "the program command must come first";
              return false;
            }
            if constexpr (std::is_same_v<T, ShowCmd>) {
              return DoShow(line, c, error);
            } else {
              if (main_closed_) {
                *error = "only show may follow close frmMain";
                return false;
              }
              const bool done = Do(line, c, error);
              if (done) Settle();
              return done;
            }
          }
        },
        command);
  }

  bool DoSetting(const Line& line, const SettingCmd& c, std::string* error) {
    if (program_) {
      *error = "setting must come before program";
      return false;
    }
    Settings trial = settings_;
    if (!ApplySetting(trial, c.name, c.text)) {
      *error = "unknown setting " + c.name + " or a value that does not suit it";
      return false;
    }
    settings_ = std::move(trial);
    Echo(line);
    return true;
  }

  bool DoProgram(const Line& line, const ProgramCmd& c, std::string* error) {
    if (program_) {
      *error = "program may be given only once";
      return false;
    }
    std::unique_ptr<GameMode> mode = MakeMode(c.name);
    Echo(line);
    clock_ = std::make_unique<VirtualClock>();
    world_ = std::make_unique<SandboxWorld>(*clock_);
    world_->SetRecorder([this](const SdkCall& call) { Record(call); });
    program_ = std::make_unique<ConsoleProgram>(*world_, *clock_, std::move(mode), settings_);
    window().SetNoticeSink([this](const std::string& text) { Notice(text); });
    Settle();
    return true;
  }

  bool Do(const Line& line, const TypeCmd& c, std::string* error) {
    QWidget* box = TextBox(c.control, error);
    if (!box) return false;
    Echo(line);
    SetWidgetText(box, c.text);
    return true;
  }

  bool Do(const Line& line, const KeyCmd& c, std::string* error) {
    QWidget* box = TextBox(c.control, error);
    if (!box) return false;
    Echo(line);
    // The operator types at the end of what the box holds.
    if (auto* edit = qobject_cast<QLineEdit*>(box)) edit->end(false);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(box)) edit->moveCursor(QTextCursor::End);
    const KeyStroke stroke = StrokeFor(c.code);
    const QString text = QString::fromUcs4(&c.code, 1);
    // The press may close the box's form; then there is nothing to release on.
    const QPointer<QWidget> alive = box;
    QKeyEvent press(QEvent::KeyPress, stroke.key, stroke.modifiers, text);
    QCoreApplication::sendEvent(box, &press);
    if (alive) {
      QKeyEvent release(QEvent::KeyRelease, stroke.key, stroke.modifiers, text);
      QCoreApplication::sendEvent(box, &release);
    }
    return true;
  }

  bool Do(const Line& line, const ClickCmd& c, std::string* error) {
    QObject* control = Control(c.control, error);
    if (!control) return false;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      Echo(line);
      button->click();
      return true;
    }
    if (auto* action = qobject_cast<QAction*>(control); action && !action->menu()) {
      Echo(line);
      action->trigger();
      return true;
    }
    *error = c.control.written + " is not a button, option button or menu item";
    return false;
  }

  bool Do(const Line& line, const CloseCmd& c, std::string* error) {
    QWidget* form = Form(c.form, error);
    if (!form) return false;
    Echo(line);
    if (form == &window()) main_closed_ = true;
    form->close();
    return true;
  }

  bool Do(const Line& line, const SetCmd& c, std::string*) {
    Echo(line);
    for (const AttributeAssignment& a : c.assignments) world_->Set(a);
    return true;
  }

  bool Do(const Line& line, const EventCmd& c, std::string*) {
    Echo(line);
    if (!c.now) {
      world_->Raise(c.event, c.assignments);
      return true;
    }
    // Set now, and again at delivery, so that events queued before this one
    // cannot leave their values in its attributes.
    for (const AttributeAssignment& a : c.assignments) world_->Set(a);
    world_->Raise(c.event, c.assignments);
    program_->host().PumpNow();
    return true;
  }

  bool Do(const Line& line, const ResultCmd& c, std::string* error) {
    if (!world_->SetResult(c.operation, c.value)) {
      *error = "no result can be given to " + c.operation +
               " (an operation other than a read: Init, Create, Login, Enter, StateChange, "
               "SessionGet, ...)";
      return false;
    }
    Echo(line);
    return true;
  }

  bool Do(const Line& line, const AdvanceCmd& c, std::string*) {
    Echo(line);
    clock_->Advance(c.ms);
    return true;
  }

  bool Do(const Line& line, const TraceReadsCmd& c, std::string*) {
    Echo(line);
    trace_reads_ = c.on;
    return true;
  }

  bool Do(const Line& line, const PracticeCmd& c, std::string* error) {
    if (const std::optional<std::string> refusal = StartPractice(c)) {
      *error = *refusal;
      return false;
    }
    Echo(line);
    return true;
  }

  // Gives the sandbox world its practice players; the refusal, if it cannot.
  std::optional<std::string> StartPractice(const PracticeCmd& c) {
    if (!practice_) {
      practice_ = std::make_unique<PracticeWorld>(*world_);
      world_->SetSimulation(practice_.get());
    }
    practice_->AddPlayers(c.players, static_cast<uint64_t>(c.seed), clock_->NowMs());
    return std::nullopt;
  }

  bool DoShow(const Line& line, const ShowCmd& c, std::string* error) {
    const std::optional<std::string> value = ShowValue(c, error);
    if (!value) return false;
    Echo(line);
    out_ << c.what << " =";
    if (!value->empty()) out_ << ' ' << *value;
    out_ << '\n';
    return true;
  }

  // --- show -----------------------------------------------------------------

  std::optional<std::string> ShowValue(const ShowCmd& c, std::string* error) {
    switch (c.kind) {
      case ShowKind::Forms: {
        std::vector<std::string> names;
        for (QWidget* f : window().OpenForms()) names.push_back(FromQt(f->objectName()));
        return Join(names);
      }
      case ShowKind::Timers: return Timers();
      case ShowKind::State: return State();
      case ShowKind::Row: return Row(c.number);
      case ShowKind::Attr: return Attr(c.number);
      case ShowKind::FormCaption: {
        QWidget* form = Form(c.form, error);
        if (!form) return std::nullopt;
        if (form == &window()) return QuoteText(window().Caption());
        return QuoteText(FromQt(form->windowTitle()));
      }
      case ShowKind::FormSize: {
        QWidget* form = Form(c.form, error);
        if (!form) return std::nullopt;
        const QWidget* client = ClientArea(form);
        return std::to_string(PixelsToTwips(client->width(), client)) + "," +
               std::to_string(PixelsToTwips(client->height(), client));
      }
      case ShowKind::FormFocus: {
        QWidget* form = Form(c.form, error);
        if (!form) return std::nullopt;
        return Focus(form);
      }
      case ShowKind::FormTabOrder: {
        QWidget* form = Form(c.form, error);
        if (!form) return std::nullopt;
        return Join(TabOrder(form));
      }
      case ShowKind::ControlValue: {
        QObject* control = Control(c.control, error);
        if (!control) return std::nullopt;
        if (IsTextBox(control)) return QuoteText(WidgetText(static_cast<QWidget*>(control)));
        if (auto* option = qobject_cast<QRadioButton*>(control))
          return std::string(option->isChecked() ? "selected" : "not selected");
        *error = c.control.written + " is not a text box or option button";
        return std::nullopt;
      }
      case ShowKind::ControlCaption: {
        QObject* control = Control(c.control, error);
        if (!control) return std::nullopt;
        if (auto* label = qobject_cast<QLabel*>(control)) return QuoteText(FromQt(label->text()));
        if (auto* button = qobject_cast<QAbstractButton*>(control))
          return QuoteText(WithoutMnemonics(button->text()));
        if (auto* frame = qobject_cast<QGroupBox*>(control))
          return QuoteText(WithoutMnemonics(frame->title()));
        if (auto* menu = qobject_cast<QMenu*>(control))
          return QuoteText(WithoutMnemonics(menu->title()));
        if (auto* action = qobject_cast<QAction*>(control))
          return QuoteText(WithoutMnemonics(action->text()));
        *error = c.control.written + " has no caption";
        return std::nullopt;
      }
      case ShowKind::ControlStyle: {
        QObject* control = Control(c.control, error);
        if (!control) return std::nullopt;
        if (!IsTextBox(control)) {
          *error = c.control.written + " is not a text box";
          return std::nullopt;
        }
        return Style(static_cast<QWidget*>(control));
      }
      case ShowKind::ControlGeometry: {
        QObject* control = Control(c.control, error);
        if (!control) return std::nullopt;
        auto* widget = qobject_cast<QWidget*>(control);
        if (!widget || qobject_cast<QMenu*>(widget)) {
          *error = c.control.written + " has no place on its form";
          return std::nullopt;
        }
        return Geometry(widget);
      }
    }
    *error = "nothing to show";
    return std::nullopt;
  }

  std::string Timers() {
    BotHost& host = program_->host();
    auto one = [](const char* name, const Timer& t) {
      return std::string(name) + (t.Enabled() ? " on " : " off ") + std::to_string(t.Interval());
    };
    return one("CallBack", host.eventPump()) + ", " + one("FragTime", host.matchClock()) + ", " +
           one("GamestartTime", host.startDelay());
  }

  bool Zone() { return program_->host().mode().Kind() == EditionKind::Zone; }

  // The console's own form of a flag: -1 for true, 0 for false.
  static std::string Flag(bool value) { return value ? "-1" : "0"; }

  std::string State() {
    const MatchState& s = program_->host().match().state;
    auto n = [](auto v) { return std::to_string(v); };
    std::string out = "firing=" + Flag(s.firing) + " fieldOpen=" + Flag(s.fieldOpen) +
                      " clockTicks=" + n(s.clockTicks);
    if (Zone()) out += " fragLimit=" + n(s.fragLimit);
    out += " timeLimit=" + n(s.timeLimit) + " respawn=" + n(s.respawnX) + "," + n(s.respawnY) +
           "," + n(s.respawnZ) + "," + n(s.respawnYaw);
    if (Zone()) {
      out += " zone=" + n(s.zoneNwX) + "," + n(s.zoneNwZ) + "," + n(s.zoneSeX) + "," + n(s.zoneSeZ);
    } else {
      out += " signUpCode=" + QuoteText(s.signUpCode);
    }
    out += " standings=" + QuoteText(s.standings);
    return out;
  }

  std::string Row(int32_t session) {
    if (!PlayerTable::HasRow(session)) return "none";
    const PlayerTable& t = program_->host().match().table;
    std::string out = "name=" + QuoteText(t.Name(session)) +
                      " kills=" + std::to_string(t.Kills(session)) +
                      " deaths=" + std::to_string(t.Deaths(session)) +
                      " inPlay=" + Flag(t.InPlay(session)) +
                      " ratio=" + FormatRatio(t.Ratio(session));
    if (Zone())
      out += " posX=" + std::to_string(t.PosX(session)) + " posZ=" + std::to_string(t.PosZ(session));
    return out;
  }

  std::string Attr(int32_t attribute) {
    const AttributeValue v = world_->Get(attribute);
    if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v)) return Bool(*b);
    return QuoteText(std::get<std::string>(v));
  }

  std::string Style(QWidget* box) {
    LineStyle style;
    if (box->objectName() == "txtChatF" && box->window() == &window()) {
      style = window().NewestLineStyle();
    } else {
      const QFont font = box->font();
      const QColor color = box->palette().color(QPalette::Text);
      style = LineStyle{font.bold(), font.italic(), Rgb{color.red(), color.green(), color.blue()}};
    }
    return "bold=" + Bool(style.bold) + " italic=" + Bool(style.italic) +
           " color=" + std::to_string(style.color.red) + "," + std::to_string(style.color.green) +
           "," + std::to_string(style.color.blue);
  }

  std::string Geometry(QWidget* widget) {
    QWidget* form = FormOf(widget);
    const QWidget* client = ClientArea(form);
    // Places count from the enclosing frame, or else from the client area.
    const QWidget* origin = client;
    for (QWidget* p = widget->parentWidget(); p && p != client && p != form; p = p->parentWidget()) {
      if (qobject_cast<QGroupBox*>(p)) {
        origin = p;
        break;
      }
    }
    const QPoint at = widget->mapTo(origin, QPoint(0, 0));
    auto t = [widget](int px) { return std::to_string(PixelsToTwips(px, widget)); };
    return t(at.x()) + "," + t(at.y()) + "," + t(widget->width()) + "," + t(widget->height());
  }

  // The control that has the focus in the form, or gets it when the form is
  // next activated: Qt's own choice, or else the first in the tab order.
  std::string Focus(QWidget* form) {
    for (QWidget* w = form->focusWidget(); w && w != form; w = w->parentWidget()) {
      if (IsNamed(w) && BelongsTo(w, form)) return FromQt(w->objectName());
    }
    const std::vector<std::string> order = TabOrder(form);
    return order.empty() ? std::string() : order.front();
  }

  std::vector<std::string> TabOrder(QWidget* form) {
    std::vector<std::string> names;
    std::set<QWidget*> seen;
    for (QWidget* w = form->nextInFocusChain(); w && w != form && seen.insert(w).second;
         w = w->nextInFocusChain()) {
      if (!IsNamed(w) || !BelongsTo(w, form)) continue;
      if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
      if (!w->isVisibleTo(form) || !w->isEnabled()) continue;
      names.push_back(FromQt(w->objectName()));
    }
    return names;
  }

  // --- Forms and controls -----------------------------------------------------

  ConsoleWindow& window() { return program_->window(); }

  // frmMain lives as long as the program; a dialog only while it is open.
  QWidget* Form(const std::string& name, std::string* error) {
    if (name == "frmMain") return &window();
    if (QWidget* form = window().Form(ToQt(name))) return form;
    *error = name + " is not open";
    return nullptr;
  }

  QWidget* ClientArea(QWidget* form) {
    if (form == &window() && window().centralWidget()) return window().centralWidget();
    return form;
  }

  QWidget* FormOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
      if (w == &window() || w->isWindow()) return w;
    }
    return &window();
  }

  static bool IsNamed(const QObject* o) {
    const QString name = o->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
  }

  // Dialogs are children of frmMain; their controls are not frmMain's.
  static bool BelongsTo(const QObject* o, const QWidget* form) {
    for (const QObject* p = o; p; p = p->parent()) {
      if (p == form) return true;
      // Another window (a dialog) owns what lies below it; menus do not.
      const auto* w = qobject_cast<const QWidget*>(p);
      if (w && w->isWindow() && !qobject_cast<const QMenu*>(w)) return false;
    }
    return false;
  }

  QObject* Control(const ControlRef& ref, std::string* error) {
    QWidget* form = Form(ref.form, error);
    if (!form) return nullptr;
    const QString name = ToQt(ref.name);
    for (QWidget* w : form->findChildren<QWidget*>(name))
      if (BelongsTo(w, form)) return w;
    for (QAction* a : form->findChildren<QAction*>(name))
      if (BelongsTo(a, form)) return a;
    *error = "unknown control " + ref.written;
    return nullptr;
  }

  QWidget* TextBox(const ControlRef& ref, std::string* error) {
    QObject* control = Control(ref, error);
    if (!control) return nullptr;
    if (!IsTextBox(control)) {
      *error = ref.written + " is not a text box";
      return nullptr;
    }
    return static_cast<QWidget*>(control);
  }

  std::ostream& out_;
  std::ostream& err_;
  std::string source_;
  Settings settings_;
  bool trace_reads_ = false;
  bool main_closed_ = false;
  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<SandboxWorld> world_;
  std::unique_ptr<PracticeWorld> practice_;
  std::unique_ptr<ConsoleProgram> program_;  // last: it goes before the world it talks to
};

ScenarioRunner::ScenarioRunner(std::ostream& out, std::ostream& err, std::string source)
    : d_(std::make_unique<Impl>(out, err, std::move(source))) {}

ScenarioRunner::~ScenarioRunner() = default;

int ScenarioRunner::Run(std::istream& in) { return d_->Run(in); }

}  // namespace tarnel::scenario
