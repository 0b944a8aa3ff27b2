/*
 * Serves the operator's page under /operator and turns its requests into calls on the desk and the
 * console model. AddRoutes wraps the handlers in Guarded, which settles who may connect and picks
 * up a changed token file; Changing adds the session and CSRF checks for log-out and Act. A log-in
 * goes from LogIn to Checked, directly for a token or through hashQueue_ and HashNext for a
 * password, and ends in Opened or a refusal that may be held back. The password hash is computed
 * on another thread and its result posted back, so the queue, the counts and the sessions are used
 * without locks.
 */
#include "console/web/operator_console.h"

#include <sys/stat.h>

#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "console/console_model.h"
#include "console/web/http_front.h"
#include "console/web/request_gate.h"

namespace tarnel::web {
namespace {

constexpr const char* kCookie = "tarnel_operator";
constexpr const char* kKnownCookie = "tarnel_known";
// Shared by three cases: a newcomer that finds the hash queue full, a waiting log-in pushed out of
// it, and a wrong answer beyond the limit on held replies.
constexpr const char* kTooMany = "Too many log-in attempts at once: wait for the ones under way.";

Reply JsonReply(int status, const Json& object) {
  Reply reply;
  reply.status = status;
  reply.type = "application/json";
  reply.body = JsonText(object);
  return reply;
}

Reply Refuse(int status, const std::string& message) {
  return JsonReply(status, Json{{"error", message}});
}

// A request's body as an object; anything else is none.
Json ObjectOf(const std::string& body) {
  // The false turns exceptions off: text that does not parse gives a discarded value, which is no
  // object and so ends as {} as well.
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// A member's text, or empty when it is missing or no text.
std::string TextOf(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply Refuse(const ChangeRefusal& refused) { return Refuse(refused.status, refused.why); }

Reply OnlyThe(const char* method, const std::string& why) {
  Reply reply = Refuse(405, why);
  // HTTP requires a 405 to name the permitted method in Allow.
  reply.headers.emplace_back("Allow", method);
  return reply;
}

// A name for the log: what a person would type, nothing that could pass for
// another line or field.
bool GoodName(const std::string& name) {
  // The length is counted in bytes, and the ranges below are plain ASCII, so an accented letter is
  // refused. Line breaks, quotes, colons and brackets fall out too, which matters because Checked
  // writes the name inside "(as NAME)" in a log line.
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '.' || c == '_' || c == '-';
  });
}

std::string Color(const Rgb& rgb) {
  // Eight bytes hold '#', six hex digits and the final zero. Masking with 255 keeps each part to
  // two digits: 255, 128, 0 gives "#ff8000".
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.red & 255, rgb.green & 255, rgb.blue & 255);
  return text;
}

// These lists decide what BoxesOf reads from a request: a box the page sends under another name is
// ignored.
constexpr const char* kLoginBoxes[] = {"txtCit", "txtPPW", "txtBot", "txtWorld", "txtZ",
                                       "txtX",   "txtY",   "txtYaw", "txtAv"};
constexpr const char* kTeleportBoxes[] = {"txtZ", "txtX", "txtY", "txtYaw", "txtAv"};

// On false, *box is left as it was, so a caller must not read it before seeing true.
bool BoxByName(const std::string& name, Box* box) {
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    if (name == BoxName(static_cast<Box>(i))) {
      *box = static_cast<Box>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

OperatorConsole::OperatorConsole(OperatorDesk& desk, OperatorAuth auth, const Clock& steady,
                                 const Clock& wall, SessionLimits limits, QObject* parent)
    : QObject(parent),
      desk_(desk),
      auth_(std::move(auth)),
      wall_(wall),
      sessions_(steady, limits),
      throttle_(steady) {
  // With one worker thread, hashes cannot run side by side. HashNext keeps to the same rule
  // through hashing_.
  hasher_.setMaxThreadCount(1);
  // Called here while tokenStamp_ is still empty, so the first reading of the file is not reported
  // as a new token. The members it uses, sessions_ among them, are already built.
  FollowTokenFile();
}

void OperatorConsole::FollowTokenFile() {
  // A password hash takes the place of the token, so the file is not watched when one is set.
  if (auth_.tokenPath.empty() || !auth_.passwordHash.empty()) return;
  struct stat found {};
  // Inode, size and modification time to the nanosecond stand for the file's contents, so an
  // unchanged file costs one stat per request and no read. The stamp is taken before the read: if
  // the file is replaced between the two, the next request sees another stamp and reads again.
  const std::string stamp =
      stat(auth_.tokenPath.c_str(), &found) != 0
          ? std::string("missing")
          : std::to_string(found.st_ino) + ":" + std::to_string(found.st_size) + ":" +
                std::to_string(found.st_mtim.tv_sec) + "." + std::to_string(found.st_mtim.tv_nsec);
  if (stamp == tokenStamp_) return;
  // A stamp is not empty even for a missing file, so an empty one means that this is the first
  // call.
  const bool first = tokenStamp_.empty();
  tokenStamp_ = stamp;
  const TokenFile file = ReadOperatorToken(auth_.tokenPath);
  // A file that cannot be read lets nobody in until it is mended.
  const std::string digest = file.refusal ? std::string() : file.digest;
  // A new stamp does not have to mean a new token. Touching the file changes its time but not its
  // digest, and the sessions stay open.
  if (digest == auth_.tokenDigest) return;
  auth_.tokenDigest = digest;
  if (first) return;
  // Sessions opened with the old token end with it. Guarded calls this before its handler, so the
  // request that notices the change already finds them gone.
  sessions_.CloseAll();
  desk_.LogAction("operator console", file.refusal ? "Token file unusable: every session closed"
                                                   : "New operator token: every session closed");
}

// A hash under way finishes before the console goes; its answer, posted to
// this object, goes with it.
OperatorConsole::~OperatorConsole() { hasher_.waitForDone(); }

void OperatorConsole::NoteAction(const std::string& source, const std::string& action) {
  // Stamped with the wall clock, since State sends these times out; sessions and throttle run on
  // the steady clock, which a change of the date does not move.
  actions_.push_back({wall_.NowMs(), source, action});
  if (actions_.size() > kOperatorLogKept) actions_.pop_front();
}

void OperatorConsole::NoteWords(bool whisper, int32_t session, const std::string& text) {
  std::string to;
  if (whisper) {
    // For a whisper, the receiver's name, or "session 7" when the desk has no name for session 7.
    // Words to all keep an empty receiver.
    to = desk_.NameOf(session);
    if (to.empty()) to = "session " + std::to_string(session);
  }
  words_.push_back({wall_.NowMs(), to, text});
  if (words_.size() > kOperatorLogKept) words_.pop_front();
}

std::string OperatorConsole::CookieOf(const Request& request, const char* name) const {
  // "a=1; tarnel_operator=VALUE; b=2"
  const std::string& header = request.cookie;
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    const std::size_t first = pair.find_first_not_of(' ');
    // Browsers put a blank after each semicolon. In the example above, the second piece is "
    // tarnel_operator=VALUE" and would not match the prefix with its blank.
    pair = first == std::string::npos ? std::string() : pair.substr(first);
    // The '=' belongs to the prefix, so a cookie whose name merely begins with this one does not
    // match. The first match wins, and a missing cookie gives an empty text.
    const std::string prefix = std::string(name) + "=";
    if (pair.starts_with(prefix)) return pair.substr(prefix.size());
    at = end + 1;
  }
  return {};
}

const OperatorSession* OperatorConsole::SessionOf(const Request& request) {
  // Find restarts the idle time, so a call to State counts as use of the session just as a change
  // does. The pointer leads to the stored session: do not keep it past a call that may close
  // sessions.
  return sessions_.Find(CookieOf(request, kCookie));
}

RouteTable::Handler OperatorConsole::Guarded(RouteTable::Handler handler) {
  return [this, handler = std::move(handler)](const Request& request, Answer answer, RouteTable::Alive alive) {
    // Without TLS, the secret and the cookie would cross the network in clear text, so plain HTTP
    // is answered only over loopback. This comes before the handler, so the page files and the 405
    // replies are covered as well.
    if (!request.tls && !request.fromLoopback) {
      return answer(Refuse(403,
                           "The operator console is served only to this machine while the page has no "
                           "TLS: set tlsCertificateFile and tlsKeyFile, or reach it through a reverse "
                           "proxy on this machine."));
    }
    // Must come before the handler, which may look up a session that a changed token has just
    // ended.
    FollowTokenFile();
    handler(request, std::move(answer), std::move(alive));
  };
}

// Every state-changing request: JSON, from this very page, with the session's token.
RouteTable::Handler OperatorConsole::Changing(Reply (OperatorConsole::*change)(const Request&,
                                                                             const OperatorSession&)) {
  return Guarded(RouteTable::Now([this, change](const Request& request) {
    // The order sets the reply: an unfit request is turned away before its cookie is looked up, a
    // missing session gives 401, and a wrong CSRF token gives 403. The change itself can then rely
    // on a live session.
    if (const auto refused = CheckChange(request, "request", kOperatorBodyLimit)) return Refuse(*refused);
    const OperatorSession* session = SessionOf(request);
    if (!session) return Refuse(401, "Log in first: no session, or it has ended.");
    if (!SameSecret(request.csrf, session->csrf))
      return Refuse(403, "Refused: the request lacks this session's CSRF token. Reload the page.");
    return (this->*change)(request, *session);
  }));
}

void OperatorConsole::AddRoutes(RouteTable& routes) {
  // The inner handlers copy this reply, because they outlive AddRoutes. They also hold this, so
  // the console must outlive the routes.
  const Reply only_get = OnlyThe("GET", "Only GET.");
  const auto get = [&](const char* path, RouteTable::Page page) {
    // The page files need no session, since the log-in form is part of them; State checks for one
    // itself.
    for (const char* method : {"GET", "HEAD"}) routes.Add(method, path, Guarded(RouteTable::Now(page)));
    routes.AddOtherMethods(path, Guarded(RouteTable::Now([only_get](const Request&) { return only_get; })));
  };
  const auto file = [](const char* name, const char* type) {
    return [name, type](const Request&) { return PageFile(name, type); };
  };
  get("/operator", file("operator.html", "text/html; charset=utf-8"));
  get("/operator/", file("operator.html", "text/html; charset=utf-8"));
  get("/operator.js", file("operator.js", "text/javascript; charset=utf-8"));
  get("/operator.css", file("operator.css", "text/css; charset=utf-8"));
  get("/operator/state", [this](const Request& request) { return State(request); });

  const Reply only_post = OnlyThe("POST", "This changes the console: only a POST from its page does that.");
  const auto post = [&](const char* path, RouteTable::Handler handler) {
    routes.Add("POST", path, std::move(handler));
    routes.AddOtherMethods(path, Guarded(RouteTable::Now([only_post](const Request&) { return only_post; })));
  };
  // Guarded rather than Changing, because there is no session or CSRF token yet. LogIn calls
  // CheckChange itself.
  post("/operator/login", Guarded([this](const Request& request, Answer answer, RouteTable::Alive alive) {
         LogIn(request, std::move(answer), std::move(alive));
       }));
  post("/operator/logout", Changing(&OperatorConsole::LogOut));
  post("/operator/act", Changing(&OperatorConsole::Act));
}

// Every log-in is checked as it comes, so what others send can neither
// hold a right one back nor take its place; only a wrong answer waits.
void OperatorConsole::LogIn(const Request& request, Answer answer, RouteTable::Alive alive) {
  if (const auto refused = CheckChange(request, "log-in", kOperatorBodyLimit)) return answer(Refuse(*refused));
  const Json body = ObjectOf(request.body);
  std::string name = QString::fromStdString(TextOf(body, "name")).trimmed().toStdString();
  // Trimming comes first, so a name of blanks alone becomes "operator" too.
  if (name.empty()) name = "operator";
  if (!GoodName(name))
    return answer(Refuse(400, "Your name: up to 40 letters, digits, blanks, dots, dashes or underscores."));
  Attempt attempt{request, name, TextOf(body, "secret"), std::move(answer),
                  std::move(alive)};
  // This affects nothing but the place in the hash queue; the secret is checked all the same.
  attempt.known = IsKnownBrowser(auth_.passwordHash, CookieOf(request, kKnownCookie), wall_.NowMs());
  if (auth_.passwordHash.empty()) {
    // A token is compared right here without a queue, as it needs no slow hash.
    const bool right = TokenMatches(auth_.tokenDigest, attempt.secret);
    Checked(std::move(attempt), right);
    return;
  }
  // The limit counts waiting log-ins; the one being hashed sits in hashing_ and is not among them.
  if (hashQueue_.size() >= kHashesWaiting && !MakeHashRoom(attempt)) {
    attempt.answer(Refuse(429, kTooMany));
    return;
  }
  hashQueue_.push_back(std::move(attempt));
  HashNext();
}

// Which of two waiting log-ins is hashed first: a known browser's, then the
// one from the client that has failed less (arrival order among equals).
bool OperatorConsole::Before(const Attempt& a, const Attempt& b) const {
  // Failures are looked up at each comparison, so the order can shift while log-ins wait. That is
  // why the queue is kept in arrival order and searched, not sorted.
  if (a.known != b.known) return a.known;
  return throttle_.Failures(a.request.client) < throttle_.Failures(b.request.client);
}

// A full queue gives way to a newcomer that goes before one waiting in it:
// the one that would go last is told to wait instead.
bool OperatorConsole::MakeHashRoom(const Attempt& newcomer) {
  auto last = hashQueue_.end();
  for (auto it = hashQueue_.begin(); it != hashQueue_.end(); ++it)
    if (last == hashQueue_.end() || !Before(*it, *last)) last = it;
  if (last == hashQueue_.end() || !Before(newcomer, *last)) return false;
  // Moved out before the erase destroys it, and answered once the queue is whole again.
  Attempt out = std::move(*last);
  hashQueue_.erase(last);
  out.answer(Refuse(429, kTooMany));
  return true;
}

// One hash at a time for every client together, on a thread of its own: the
// work an attacker can cause is bounded, and the match never waits for it.
void OperatorConsole::HashNext() {
  // hashing_ doubles as the busy flag: starting a hash ends the loop, and a call during a hash
  // does nothing. The loop goes round again only to drop log-ins whose client has gone.
  while (!hashing_ && !hashQueue_.empty()) {
    // min_element returns the first of equals, which keeps arrival order among them.
    auto next = std::min_element(hashQueue_.begin(), hashQueue_.end(),
                                 [this](const Attempt& a, const Attempt& b) { return Before(a, b); });
    Attempt attempt = std::move(*next);
    hashQueue_.erase(next);
    if (attempt.alive && !attempt.alive()) continue;  // nobody to tell: no work done
    ++hashesBegun_;
    hashing_ = std::move(attempt);
    // Only texts cross to the hashing thread; the answer stays here.
    hasher_.start([this, hash = auth_.passwordHash, secret = hashing_->secret] {
      const bool right = PasswordMatches(hash, secret);
      // Runs back on this object's thread through its event loop, so hashing_, the throttle and
      // the sessions are not touched from the worker. hashing_ is cleared before HashNext, which
      // would otherwise see a hash still under way and leave the queue standing.
      QMetaObject::invokeMethod(this, [this, right] {
        Attempt done = std::move(*hashing_);
        hashing_.reset();
        Checked(std::move(done), right);
        HashNext();
      }, Qt::QueuedConnection);
    });
  }
}

void OperatorConsole::Checked(Attempt attempt, bool right) {
  // A reference into attempt: it must not be used once attempt has been moved into shared below.
  const std::string& client = attempt.request.client;
  if (right) {
    throttle_.Succeeded(client);
    attempt.answer(Opened(attempt.request, attempt.name));
    return;
  }
  const int64_t wait = throttle_.Failed(client);
  // The look-up creates a zero entry for a new client. The paths that hold nothing back erase it
  // again, so held_ lists just the clients with a reply waiting, and heldCount_ is the sum of its
  // counts.
  std::size_t& held = held_[client];
  // Bounds the replies waiting on timers, per client and in all. A wrong answer turned away here
  // has still been counted by the throttle, so the client gains nothing by it.
  if (wait > 0 && (held >= kHeldPerClient || heldCount_ >= kHeldInAll)) {
    if (held == 0) held_.erase(client);
    attempt.answer(Refuse(429, kTooMany));
    return;
  }
  // The address is no secret; what was typed never appears anywhere.
  // The name is only what the guesser typed: the console itself tells.
  desk_.LogAction("operator console", "Failed log-in from " + client + " (as " + attempt.name + ")");
  Reply reply = Refuse(401, auth_.passwordHash.empty() ? "Wrong operator token." : "Wrong password.");
  if (wait == 0) {
    if (held == 0) held_.erase(client);
    attempt.answer(std::move(reply));
    return;
  }
  ++held;
  ++heldCount_;
  // Shared, so that the timer's function can own the attempt without copying it.
  auto shared = std::make_shared<Attempt>(std::move(attempt));
  // Tied to this, so the timer does not fire after the console is gone. The place is given back
  // when the wait ends, whether or not the client is still there: hanging up early does not free
  // it for another guess.
  QTimer::singleShot(std::chrono::milliseconds(wait), this, [this, shared, reply = std::move(reply)] {
    const auto it = held_.find(shared->request.client);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
    --heldCount_;
    if (!shared->alive || shared->alive()) shared->answer(reply);
  });
}

Reply OperatorConsole::Opened(const Request& request, const std::string& name) {
  const std::string cookie = sessions_.Open(name);
  const OperatorSession* session = sessions_.Find(cookie);
  desk_.LogAction("page " + name, "Log in to the operator console from " + request.client);
  // The page's script cannot read the cookie, which is HttpOnly, so it gets the CSRF token in the
  // body, and again from State after a reload.
  Reply reply = JsonReply(200, Json{{"csrf", session->csrf}, {"user", name}});
  // Max-Age is in seconds: the default lifetime of 12 hours gives 43200. The server's own limits
  // still decide, and an idle session ends sooner than its cookie.
  std::string set = std::string(kCookie) + "=" + cookie + "; Path=/operator; HttpOnly; SameSite=Strict; Max-Age=" +
                    std::to_string(sessions_.limits().lifetimeMs / 1000);
  // Set under TLS alone, since browsers generally refuse a Secure cookie that arrives over plain
  // HTTP.
  if (request.tls) set += "; Secure";
  reply.headers.emplace_back("Set-Cookie", set);
  if (!auth_.passwordHash.empty()) {
    // Sent to the log-in alone: it matters nowhere else.
    std::string known = std::string(kKnownCookie) + "=" +
                        KnownBrowser(auth_.passwordHash, wall_.NowMs() + kKnownBrowserMs) +
                        "; Path=/operator/login; HttpOnly; SameSite=Strict; Max-Age=" +
                        std::to_string(kKnownBrowserMs / 1000);
    if (request.tls) known += "; Secure";
    reply.headers.emplace_back("Set-Cookie", known);
  }
  return reply;
}

Reply OperatorConsole::LogOut(const Request& request, const OperatorSession& session) {
  // Logged before Close, because session refers to the entry that Close removes.
  desk_.LogAction("page " + session.name, "Log out of the operator console");
  sessions_.Close(CookieOf(request, kCookie));
  Reply reply = JsonReply(200, Json{{"ok", true}});
  // Name and Path must be those used in Opened, or the browser would take this for another cookie
  // and keep the old one. The known-browser cookie is left in place.
  reply.headers.emplace_back("Set-Cookie", std::string(kCookie) +
                                               "=; Path=/operator; HttpOnly; SameSite=Strict; Max-Age=0" +
                                               (request.tls ? "; Secure" : ""));
  return reply;
}

Reply OperatorConsole::Act(const Request& request, const OperatorSession& session) {
  // Parsed here rather than through ObjectOf, which would turn a broken body into {} and hide the
  // error.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Refuse(400, "The request is not a JSON object.");
  const std::string name = TextOf(body, "control");
  // Every control the page has, by its name, to the entry it reaches.
  static const std::map<std::string, Entry> kControls = {
      {"cmdNew", &OperatorConsole::Press},          {"cmdStart", &OperatorConsole::Press},
      {"cmdEnd", &OperatorConsole::Press},          {"cmdPause", &OperatorConsole::Press},
      {"cmdResume", &OperatorConsole::Press},       {"mnuLogOut", &OperatorConsole::Press},
      {"cmdCancelReady", &OperatorConsole::Press},  {"optFrag", &OperatorConsole::ChooseLimit},
      {"optTime", &OperatorConsole::ChooseLimit},   {"edit", &OperatorConsole::Edit},
      {"say", &OperatorConsole::Say},               {"cmdLogin", &OperatorConsole::LogInFrom},
      {"cmdRestore", &OperatorConsole::Settle},     {"cmdKeepInterrupted", &OperatorConsole::Settle},
      {"movePlayer", &OperatorConsole::Move},       {"cmdTeleport", &OperatorConsole::TeleportFrom},
  };
  const auto entry = kControls.find(name);
  // Clipped to 40 bytes, so a long name is not sent back whole.
  if (entry == kControls.end()) return Refuse(400, "No control " + name.substr(0, 40) + " on this console.");

  // What the control made the console say, for the page to show at once.
  ConsoleModel& model = desk_.Model();
  // Must be declared before stop: locals are destroyed in reverse order, so the listener that
  // writes here is removed before the list goes.
  std::vector<std::string> notices;
  const int listener = model.Listen([&notices](const ConsoleChange& change) {
    if (change.kind == ConsoleChange::Kind::Notice) notices.emplace_back(change.text);
  });
  // Removes the listener on each way out, the refusal's early return included.
  struct Stop {
    ConsoleModel& model;
    int id;
    ~Stop() { model.Unlisten(id); }
  } stop{model, listener};

  Json extra = Json::object();
  const std::string source = "page " + session.name;
  // A refusal returned by the entry means a malformed request and gives 400. What the desk refuses
  // goes through Told instead and gives 200: a move the desk turns down comes back with its reason
  // as a notice and without "done", while one lacking a session number is a 400.
  if (const Refusal refused = (this->*entry->second)(Control{body, name, source, extra}))
    return Refuse(400, *refused);
  extra["notices"] = notices;
  return JsonReply(200, extra);
}

namespace {

// A dialog's boxes as the page sent them.
OperatorDesk::Boxes BoxesOf(const Json& body, const auto& names) {
  OperatorDesk::Boxes boxes;
  const auto given = body.find("boxes");
  // A named object, so that the reference below stays valid through the loop.
  const Json none = Json::object();
  const Json& from = given != body.end() && given->is_object() ? *given : none;
  // Each listed name gets an entry, empty if missing or not text. For a teleport,
  // {"boxes":{"txtZ":"10"}} gives txtZ "10" and four empty boxes.
  for (const char* name : names) boxes[name] = TextOf(from, name);
  return boxes;
}

}  // namespace

// What the desk refused is the console's notice; the request itself was fine.
void OperatorConsole::Told(const Refusal& refused, Json& extra) {
  // The notice reaches the page in the same reply, because Act is listening to the model at this
  // moment.
  if (refused)
    desk_.Model().Notice(*refused);
  else
    extra["done"] = true;
}

Refusal OperatorConsole::Press(const Control& control) {
  // Seven of the controls in Act's table come here, told apart by name alone. mnuLogOut is one of
  // them and goes to the desk like the rest; the operator's own session ends through LogOut.
  desk_.Press(control.name, control.source);
  return std::nullopt;
}

Refusal OperatorConsole::ChooseLimit(const Control& control) {
  // The table sends just optFrag and optTime here, so any name but optFrag means optTime.
  desk_.Model().SelectFragLimit(control.name == "optFrag");
  return std::nullopt;
}

Refusal OperatorConsole::Edit(const Control& control) {
  ConsoleModel& model = desk_.Model();
  Box box;
  const std::string name = TextOf(control.body, "box");
  // The order matters: box has no value until BoxByName returns true, and the later tests read it.
  if (!BoxByName(name, &box) || !model.HasBox(box) || IsMultiLineBox(box))
    return "No box " + name + " to type in on this console.";
  model.Edit(box, TextOf(control.body, "text"));
  return std::nullopt;
}

Refusal OperatorConsole::Say(const Control& control) {
  // The desk's Say is handed no text, so the text has to be in the main box first. It replaces
  // whatever was typed there.
  desk_.Model().Edit(Box::Main, TextOf(control.body, "text"));
  desk_.Say(control.source);
  return std::nullopt;
}

Refusal OperatorConsole::LogInFrom(const Control& control) {
  std::string avatar;
  Told(desk_.LogIn(BoxesOf(control.body, kLoginBoxes), control.source, &avatar), control.extra);
  // Sent whether or not the log-in was refused; it stays empty if the desk sets nothing.
  control.extra["avatar"] = avatar;
  return std::nullopt;
}

Refusal OperatorConsole::Settle(const Control& control) {
  // True for cmdRestore, false for cmdKeepInterrupted, the other name that leads here.
  Told(desk_.SettleUnfinished(control.name == "cmdRestore", control.source), control.extra);
  return std::nullopt;
}

Refusal OperatorConsole::Move(const Control& control) {
  const auto session = control.body.find("session");
  if (session == control.body.end() || !session->is_number_integer())
    return "movePlayer needs the player's session.";
  const int64_t number = session->get<int64_t>();
  // Checked before the cast: 4294967297 cut down to 32 bits would be 1, and another player would
  // be moved.
  if (number < INT32_MIN || number > INT32_MAX) return "No such session.";
  Told(desk_.MovePlayer(static_cast<int32_t>(number), TextOf(control.body, "team"), control.source),
       control.extra);
  return std::nullopt;
}

Refusal OperatorConsole::TeleportFrom(const Control& control) {
  Told(desk_.Teleport(BoxesOf(control.body, kTeleportBoxes), control.source), control.extra);
  return std::nullopt;
}

Reply OperatorConsole::State(const Request& request) {
  const OperatorSession* session = SessionOf(request);
  if (!session) {
    // passwordLogIn goes out even without a session, so that the log-in form can tell whether a
    // password or a token is wanted.
    return JsonReply(401, Json{{"error", "Log in first."}, {"passwordLogIn", !auth_.passwordHash.empty()}});
  }
  ConsoleModel& model = desk_.Model();
  Json boxes = Json::object();
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    const Box box = static_cast<Box>(i);
    // The chat box is left out of "boxes", as are those this console does not have.
    if (box == Box::Chat || !model.HasBox(box)) continue;
    boxes[BoxName(box)] = model.Text(box);
  }
  // Oldest first, as the Note methods add at the back and drop from the front.
  const auto entries = [](const std::deque<Logged>& from) {
    Json out = Json::array();
    for (const Logged& e : from) out.push_back(Json{{"at", e.atMs}, {"who", e.who}, {"what", e.what}});
    return out;
  };
  const LineStyle style = model.NewestLineStyle();
  Json state{
      {"program", desk_.Program()},
      {"respawnCaption", desk_.RespawnCaption()},
      {"user", session->name},
      {"csrf", session->csrf},
      {"caption", model.Caption()},
      {"boxes", boxes},
      {"fragLimit", model.FragLimitSelected()},
      {"newestStyle", Json{{"bold", style.bold}, {"italic", style.italic}, {"color", Color(style.color)}}},
      {"newest", desk_.NewestLine()},
      {"history", model.HistoryLines()},
      {"notices", model.Notices()},
      {"actions", entries(actions_)},
      {"words", entries(words_)},
      {"namesAuthenticated", desk_.NamesAuthenticated()},
      {"passwordLogIn", !auth_.passwordHash.empty()},
      {"match", ObjectOf(desk_.MatchJson())},
      {"connection", ObjectOf(desk_.ConnectionJson())},
  };
  // The key is present only when the desk has something unfinished, the matter that Settle
  // decides.
  if (const auto unfinished = desk_.Unfinished()) state["unfinished"] = *unfinished;
  return JsonReply(200, state);
}

}  // namespace tarnel::web
