/*
 * Carries out a scenario line by line: each command is parsed, checked against the point the run
 * has reached, and acted out on a ConsoleProgram. Run hands each parsed command to Carry, which
 * picks the Do overload for its type. The program command builds the sandbox set-up, or the
 * network one if a world line came before it; from then on network_ tells the two apart. Recorded
 * world calls, notices, echoed lines and shown values all go to one transcript, so the order in
 * which they are written matters. The first refusal ends the run.
 */
#include "tools/scenario/scenario_runner.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "console/qt/console_window.h"
#include "console/qt/qt_text.h"
#include "host/league/league.h"
#include "host/qt/console_program.h"
#include "host/qt/qt_timer.h"
#include "host/virtual_world.h"
#include "host/world/network_world.h"
#include "host/world/sandbox_world.h"
#include "host/world/universe_protocol.h"
#include "host/settings.h"
#include "rules/editions.h"
#include "tools/scenario/console_probe.h"
#include "tools/scenario/host_report.h"
#include "tools/scenario/recorded_world.h"
#include "tools/scenario/scenario_reader.h"

namespace tarnel::scenario {
namespace {

// The key a keyboard sends for a character code, with its modifiers.
struct KeyStroke {
  int key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// Shift is never reported: `a` and `A` both give Key_A with no modifiers, and only the text sent
// along with the key tells them apart.
KeyStroke StrokeFor(char32_t code) {
  switch (code) {
    case 8: return {Qt::Key_Backspace};
    case 9: return {Qt::Key_Tab};
    case 13: return {Qt::Key_Return};
    case 27: return {Qt::Key_Escape};
    case 127: return {Qt::Key_Delete};
    default: break;
  }
  // Code 3 gives Key_A + 3 - 1, which is Key_C, with Ctrl.
  if (code >= 1 && code <= 26) return {Qt::Key_A + static_cast<int>(code) - 1, Qt::ControlModifier};
  // What is left below 32 is 0 and 28 to 31, which have no key here; the event still carries the
  // character as its text.
  if (code < 32) return {Qt::Key_unknown};
  // Qt names a printable key by its upper-case character.
  const QString upper = QString::fromUcs4(&code, 1).toUpper();
  // `a` (97) becomes `A` (65), which is Qt::Key_A. Where the upper-case form is not one UTF-16
  // unit, as with a sharp s that turns into SS or a character above U+FFFF, the code itself serves
  // as the key.
  return {static_cast<int>(upper.size() == 1 ? upper[0].unicode() : code)};
}

}  // namespace

// Holds the state of one run. The pointers stay null until the program command, and Carry's phase
// checks are what let the Do overloads use them without looking.
class ScenarioRunner::Impl {
 public:
  Impl(std::ostream& out, std::ostream& err, std::string source)
      : out_(out), err_(err), source_(std::move(source)) {
    settings_.scoreboardPort = 0;  // no page unless the scenario asks, so runs never collide
  }

  // The probe was made on the program's window, so it goes first. Settle then runs the deletions
  // the program left posted while the world, clocks and timers, which are members, still exist.
  ~Impl() {
    probe_.reset();
    program_.reset();
    Settle();
  }

  int Run(std::istream& in) {
    LineReader reader(in);
    Line line;
    try {
      while (reader.Next(line)) {
        const Outcome<Command> command = ParseCommand(line.text);
        // Lines are parsed as they are reached, so a malformed line is reported only after the
        // ones before it have been carried out.
        if (!command) return Fail(line.number, command.why());
        if (const Refusal why = Carry(line, *command)) return Fail(line.number, *why);
        // In real time a driver may read the transcript through a pipe as it
        // goes, waiting for one line before it sends the next.
        if (network_) out_.flush();
      }
    } catch (const std::bad_alloc&) {
      return Fatal(reader.EndLineNumber() - 1, "out of memory");
    } catch (const std::exception& e) {
      return Fatal(reader.EndLineNumber() - 1, e.what());
    }
    // An empty file, or one with only setting and world lines, ends here with status 2, reported
    // at the line after the last.
    if (!program_) return Fail(reader.EndLineNumber(), "the scenario has no program command");
    out_.flush();
    return 0;
  }

 private:
  // --- The transcript -------------------------------------------------------

  // Messages and echoed lines may hold what the file held: no raw control
  // character reaches the terminal.
  int Fail(int line_number, const std::string& message) {
    // Flushed before the message is written, so that on a shared terminal the transcript stands
    // above the error that ended it.
    out_.flush();
    err_ << EscapeControls(source_) << ": line " << line_number << ": " << EscapeControls(message)
         << std::endl;
    return 2;
  }

  // The runner itself cannot go on: what was printed stays printed.
  int Fatal(int line_number, const std::string& what) {
    out_.flush();
    err_ << EscapeControls(source_) << ": line " << line_number
         << ": the runner stopped: " << EscapeControls(what) << std::endl;
    return kFatalStatus;
  }

  // Called only once nothing can refuse the line any more, so a refused line is not echoed.
  void Echo(const Line& line) { out_ << "> " << EscapeControls(line.text) << '\n'; }

  void Record(const SdkCall& call) {
    if (call.operation == "Wait") return;
    // Reads are left out until a trace-reads command turns them on; other calls, apart from Wait,
    // are written either way.
    if (call.isRead && !trace_reads_) return;
    out_ << '@' << call.timeMs << ' ' << call.rendered << '\n';
  }

  void Notice(const std::string& text) {
    out_ << '@' << clock().NowMs() << " notice: " << EscapeControls(text) << '\n';
  }

  // Lets Qt finish what a command set going: posted events, closes, deletions.
  static void Settle() {
    // Handling one event may post others: a close can post a deletion, and a deletion more events.
    // Deferred deletions are asked for by name because processEvents does not run them outside a
    // running event loop. The rounds are fixed, so events that keep posting new ones are not
    // chased for ever.
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // --- Commands -------------------------------------------------------------

  // When in a scenario a command may come.
  enum class Phase {
    BeforeProgram,  // setting, world
    Program,
    WhileOpen,      // until close frmMain
    Any,            // show
  };
  template <class T>
  static constexpr Phase PhaseOf() {
    // A command type not named here falls into WhileOpen, so a new command is refused before
    // program and after close frmMain unless it is added to this list.
    if constexpr (std::is_same_v<T, SettingCmd> || std::is_same_v<T, WorldCmd>)
      return Phase::BeforeProgram;
    else if constexpr (std::is_same_v<T, ProgramCmd>) return Phase::Program;
    else if constexpr (std::is_same_v<T, ShowCmd>) return Phase::Any;
    else return Phase::WhileOpen;
  }

  Refusal Carry(const Line& line, const Command& command) {
    return std::visit(
        [&](const auto& c) -> Refusal {
          // The phase is known at compile time for each alternative of the variant; the checks
          // that follow compare it with how far this run has come.
          constexpr Phase phase = PhaseOf<std::decay_t<decltype(c)>>();
          if (phase == Phase::BeforeProgram && program_) {
            // The command's name is the text up to the first blank: `world somehost` gives "world
            // must come before program".
            return line.text.substr(0, line.text.find_first_of(" \t")) +
                     " must come before program";
          }
          if (phase == Phase::Program && program_) {
            return "program may be given only once";
          }
          // show is held to this as well, since it reads through probe_ and program_, which are
          // null until then.
          if ((phase == Phase::WhileOpen || phase == Phase::Any) && !program_) {
            return "the program command must come first";
          }
          if (phase == Phase::WhileOpen && main_closed_) {
            return "only show may follow close frmMain";
          }
          Refusal refused = Do(line, c);
          const bool done = !refused;
          // The league's writer answers (a whispered stats) within the
          // command that asked, whatever the writer's pace: one transcript.
          if (done && phase == Phase::WhileOpen && program_ && program_->league()) program_->league()->Flush();
          // Comes after Flush, so events posted by the writer's answers are handled within this
          // command too. The program command settles for itself, and show needs no settling.
          if (done && phase == Phase::WhileOpen) Settle();
          return refused;
        },
        command);
  }

  Refusal Do(const Line& line, const SettingCmd& c) {
    // Tried on a copy, so settings_ changes only when the whole setting was accepted.
    Settings trial = settings_;
    if (!ApplySetting(trial, c.name, c.text)) {
      return "unknown setting " + c.name + " or a value that does not suit it";
    }
    settings_ = std::move(trial);
    Echo(line);
    return std::nullopt;
  }

  Refusal Do(const Line& line, const WorldCmd& c) {
    if (network_host_) {
      return "world may be given only once";
    }
    // Only checks that the address can be parsed. The text is kept as written, and no network
    // world is made until the program command.
    if (!universe::ParseAddress(c.host, kUniversePort)) {
      return "world needs HOST or HOST:PORT with a port from 1 to 65535, not " + c.host;
    }
    Echo(line);
    network_host_ = c.host;
    return std::nullopt;
  }

  Refusal Do(const Line& line, const ProgramCmd& c) {
    std::unique_ptr<GameMode> mode = MakeMode(c.name);
    Echo(line);
    if (network_host_) return StartOnNetwork(std::move(mode));
    sandbox_ = std::make_unique<VirtualWorld>();
    // Set before the program is built, so that the calls it makes while starting are in the
    // transcript too.
    world().SetRecorder([this](const SdkCall& call) { Record(call); });
    const ConsoleProgram::Clocks clocks{sandbox_->clock, sandbox_->clock};  // virtual time for page and records
    // The sandbox clock is passed where StartOnNetwork passes real_timers_, so the program's
    // timers run on virtual time.
    program_ = std::make_unique<ConsoleProgram>(world(), sandbox_->clock, std::move(mode), settings_,
                                                std::vector<std::string>{}, &clocks);
    probe_ = std::make_unique<ConsoleProbe>(program_->window());
    window().SetNoticeSink([this](const std::string& text) { Notice(text); });
    Settle();
    return std::nullopt;
  }

  // The program as it runs when `universeHost` names a server: real timers,
  // real time, and the seam's calls and events in the transcript.
  Refusal StartOnNetwork(std::unique_ptr<GameMode> mode) {
    settings_.universeHost = *network_host_;
    real_clock_ = std::make_unique<SteadyClock>();
    real_timers_ = std::make_unique<QtTimerFactory>();
    network_ = std::make_unique<NetworkWorld>();
    // Wraps the network world: the program is given this object and not *network_, which is how
    // its calls reach Record.
    recorded_ = std::make_unique<RecordedWorld>(*network_, *real_clock_,
                                                [this](const SdkCall& call) { Record(call); });
    network_->SetEventObserver([this](const universe::Event& event) {
      const std::vector<AttributeAssignment> assignments = event.Assignments();
      // Holds the event's values in recorded_, which is where `show` looks for an attribute on a
      // network world.
      for (const AttributeAssignment& a : assignments) recorded_->Hold(a);
      out_ << '@' << real_clock_->NowMs() << " event "
           << EscapeControls(RenderEvent(std::string(universe::EventName(event.code)), assignments))
           << '\n';
    });
    program_ = std::make_unique<ConsoleProgram>(*recorded_, *real_timers_, std::move(mode), settings_);
    probe_ = std::make_unique<ConsoleProbe>(program_->window());
    window().SetNoticeSink([this](const std::string& text) { Notice(text); });
    Settle();
    return std::nullopt;
  }

  // The world's events and answers are the server's to give.
  Refusal SandboxOnly(const char* command) {
    // With network_ set, sandbox_ was never made and world() would have nothing to refer to.
    // Commands that use world() or the practice players must therefore ask here first.
    if (!network_) return std::nullopt;
    return std::string(command) + " needs the sandbox world; against a network world the events, "
             "attributes and answers are the server's";
  }

  Refusal Do(const Line& line, const TypeCmd& c) {
    const Outcome<QWidget*> found = TextBox(c.control);
    if (!found) return found.refusal();
    QWidget* box = *found;
    Echo(line);
    SetWidgetText(box, c.text);
    return std::nullopt;
  }

  Refusal Do(const Line& line, const KeyCmd& c) {
    const Outcome<QWidget*> found = TextBox(c.control);
    if (!found) return found.refusal();
    QWidget* box = *found;
    Echo(line);
    // The operator types at the end of what the box holds.
    if (auto* edit = qobject_cast<QLineEdit*>(box)) edit->end(false);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(box)) edit->moveCursor(QTextCursor::End);
    const KeyStroke stroke = StrokeFor(c.code);
    const QString text = QString::fromUcs4(&c.code, 1);
    // The press may close the box's form; then there is nothing to release on.
    const QPointer<QWidget> alive = box;
    QKeyEvent press(QEvent::KeyPress, stroke.key, stroke.modifiers, text);
    // sendEvent returns only after the box has handled the key, so whatever the key sets off
    // directly has happened by the next statement.
    QCoreApplication::sendEvent(box, &press);
    if (alive) {
      QKeyEvent release(QEvent::KeyRelease, stroke.key, stroke.modifiers, text);
      QCoreApplication::sendEvent(box, &release);
    }
    return std::nullopt;
  }

  Refusal Do(const Line& line, const ClickCmd& c) {
    const Outcome<QObject*> found = Control(c.control);
    if (!found) return found.refusal();
    QObject* control = *found;
    // Qt's click() does nothing on a disabled button, as with a real mouse; the line is echoed all
    // the same.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      Echo(line);
      button->click();
      return std::nullopt;
    }
    // An action that carries a submenu only opens it, so it is not taken as clickable and falls
    // through to the refusal.
    if (auto* action = qobject_cast<QAction*>(control); action && !action->menu()) {
      Echo(line);
      action->trigger();
      return std::nullopt;
    }
    return c.control.written + " is not a button, option button or menu item";
  }

  Refusal Do(const Line& line, const CloseCmd& c) {
    const Outcome<QWidget*> found = Form(c.form);
    if (!found) return found.refusal();
    QWidget* form = *found;
    Echo(line);
    // Set whatever close() returns. From here Carry lets only show through, so a second close
    // frmMain is refused as well.
    if (form == &window()) main_closed_ = true;
    form->close();
    return std::nullopt;
  }

  Refusal Do(const Line& line, const SetCmd& c) {
    if (Refusal why = SandboxOnly("set")) return why;
    Echo(line);
    for (const AttributeAssignment& a : c.assignments) world().Set(a);
    return std::nullopt;
  }

  Refusal Do(const Line& line, const EventCmd& c) {
    if (Refusal why = SandboxOnly(c.now ? "event" : "queue")) return why;
    Echo(line);
    // Nothing is set in the world now; the assignments travel with the event until it is
    // delivered.
    if (!c.now) {
      world().Raise(c.event, c.assignments);
      return std::nullopt;
    }
    // Set now, and again at delivery, so that events queued before this one
    // cannot leave their values in its attributes.
    for (const AttributeAssignment& a : c.assignments) world().Set(a);
    world().Raise(c.event, c.assignments);
    program_->host().PumpNow();
    return std::nullopt;
  }

  Refusal Do(const Line& line, const ResultCmd& c) {
    if (Refusal why = SandboxOnly("result")) return why;
    // The world decides which operations can be given a result, so it is asked before the echo.
    if (!world().SetResult(c.operation, c.value)) {
      return "no result can be given to " + c.operation;
    }
    Echo(line);
    return std::nullopt;
  }

  Refusal Do(const Line& line, const AdvanceCmd& c) {
    Echo(line);
    // In the sandbox no real time is spent: the virtual clock is moved by the given amount.
    if (!network_) {
      sandbox_->clock.Advance(c.ms);
      return std::nullopt;
    }
    // Real time passes, with the timers and the pump running as in the program.
    QEventLoop loop;
    // Armed before exec(), which blocks until this timer quits the loop; with 0 ms it still
    // returns, after one pass through the events.
    QTimer::singleShot(static_cast<int>(c.ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return std::nullopt;
  }

  Refusal Do(const Line& line, const TraceReadsCmd& c) {
    Echo(line);
    trace_reads_ = c.on;
    return std::nullopt;
  }

  Refusal Do(const Line& line, const PracticeCmd& c) {
    if (Refusal why = SandboxOnly("practice")) return why;
    if (const std::optional<std::string> refusal = StartPractice(c)) {
      return *refusal;
    }
    Echo(line);
    return std::nullopt;
  }

  // Gives the sandbox world its practice players; the refusal, if it cannot.
  Refusal StartPractice(const PracticeCmd& c) {
    // Counted in 64 bits, so the sum cannot overflow. With 99000 so far, a line asking for 2000
    // makes 101000 and is refused with no player added; a total of exactly 100000 is allowed.
    const auto before = static_cast<int64_t>(sandbox_->PracticePlayers());
    if (before + c.players > kMaxPracticePlayers)
      return "practice would make " + std::to_string(before + c.players) +
             " players; all practice lines together may add at most " +
             std::to_string(kMaxPracticePlayers) + " (" + std::to_string(before) + " so far)";
    sandbox_->Practice().SetTeams(settings_.teams);
    // A negative seed wraps to a large unsigned one, -1 becoming 2^64 - 1, so the same line gives
    // the same seed in every run.
    sandbox_->Practice().AddPlayers(c.players, static_cast<uint64_t>(c.seed), sandbox_->clock.NowMs());
    return std::nullopt;
  }

  Refusal Do(const Line& line, const ShowCmd& c) {
    // Worked out before anything is printed, so a refused show leaves no half-written line.
    const Outcome<std::string> value = ShowValue(c);
    if (!value) return value.refusal();
    Echo(line);
    out_ << c.what << " =";
    // An empty value ends the line right after the equals sign, with no trailing blank.
    if (!value->empty()) out_ << ' ' << *value;
    out_ << '\n';
    return std::nullopt;
  }

  // --- show -----------------------------------------------------------------

  Outcome<std::string> ShowValue(const ShowCmd& c) {
    const ConsoleProbe& look = *probe_;
    switch (c.kind) {
      case ShowKind::Forms: return look.Forms();
      case ShowKind::Timers: return ShowTimers(program_->host());
      case ShowKind::State: return ShowState(program_->host());
      case ShowKind::Row: return ShowRow(program_->host(), c.number);
      case ShowKind::Attr:
        return ShowAttr(network_ ? recorded_->Held(c.number) : world().Get(c.number));
      case ShowKind::FormCaption:
      case ShowKind::FormSize:
      case ShowKind::FormFocus:
      case ShowKind::FormTabOrder: {
        const Outcome<QWidget*> found = look.Form(c.form);
        // The refusal is wrapped anew because an Outcome of a widget cannot be returned as an
        // Outcome of a string.
        if (!found) return Refuse{found.why()};
        QWidget* form = *found;
        if (c.kind == ShowKind::FormCaption) return look.FormCaption(form);
        if (c.kind == ShowKind::FormSize) return look.FormSize(form);
        if (c.kind == ShowKind::FormFocus) return look.Focus(form);
        std::string order;
        // Joined with single blanks and none in front; a form with no tab stops gives an empty
        // string.
        for (const std::string& name : look.TabOrder(form)) order += (order.empty() ? "" : " ") + name;
        return order;
      }
      case ShowKind::ControlValue:
      case ShowKind::ControlCaption:
      case ShowKind::ControlStyle:
      case ShowKind::ControlGeometry: {
        const Outcome<QObject*> found = look.Control(c.control.form, c.control.name);
        if (!found) return Refuse{found.why()};
        QObject* control = *found;
        const std::string& written = c.control.written;
        if (c.kind == ShowKind::ControlValue) return look.Value(control, written);
        if (c.kind == ShowKind::ControlCaption) return look.Caption(control, written);
        if (c.kind == ShowKind::ControlStyle) return look.Style(control, written);
        return look.Geometry(control, written);
      }
    }
    // Each ShowKind returns from the switch; this only gives the function a result on the path
    // after it.
    return Refuse{"nothing to show"};
  }

  // --- Forms and controls -----------------------------------------------------

  ConsoleWindow& window() { return program_->window(); }
  // Valid only on the sandbox, after the program command.
  SandboxWorld& world() { return sandbox_->world; }
  // Stamps notices, so it may be called only once either StartOnNetwork or the sandbox start has
  // made its clock.
  const Clock& clock() const {
    if (real_clock_) return *real_clock_;
    return sandbox_->clock;
  }

  Outcome<QWidget*> Form(const std::string& name) { return probe_->Form(name); }

  Outcome<QObject*> Control(const ControlRef& ref) { return probe_->Control(ref.form, ref.name); }

  Outcome<QWidget*> TextBox(const ControlRef& ref) {
    const Outcome<QObject*> control = Control(ref);
    if (!control) return Refuse{control.why()};
    if (!ConsoleProbe::IsTextBox(*control)) return Refuse{ref.written + " is not a text box"};
    // The cast relies on the IsTextBox check above. Control hands out a QObject because it may
    // also find a menu action, which is not a widget.
    return static_cast<QWidget*>(*control);
  }

  std::ostream& out_;
  std::ostream& err_;
  std::string source_;
  Settings settings_;
  bool trace_reads_ = false;
  bool main_closed_ = false;
  // Members are destroyed from the last to the first, so each of these must stand after the ones
  // it uses: recorded_ after network_ and real_clock_, program_ after the worlds, clocks and
  // timers, and probe_ after program_.
  std::unique_ptr<VirtualWorld> sandbox_;
  // Against a network world instead: the host named, and what runs it.
  std::optional<std::string> network_host_;
  std::unique_ptr<SteadyClock> real_clock_;
  std::unique_ptr<QtTimerFactory> real_timers_;
  std::unique_ptr<NetworkWorld> network_;
  std::unique_ptr<RecordedWorld> recorded_;
  std::unique_ptr<ConsoleProgram> program_;  // late: it goes before the world it talks to
  std::unique_ptr<ConsoleProbe> probe_;
};

ScenarioRunner::ScenarioRunner(std::ostream& out, std::ostream& err, std::string source)
    : d_(std::make_unique<Impl>(out, err, std::move(source))) {}

// Defaulted here and not in the header, because unique_ptr can delete Impl only where its
// definition is known.
ScenarioRunner::~ScenarioRunner() = default;

// One runner serves one scenario: the program stays after Run returns, so a second call would
// refuse another program command.
int ScenarioRunner::Run(std::istream& in) { return d_->Run(in); }

}  // namespace tarnel::scenario
