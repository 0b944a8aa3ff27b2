#include "console/web/operator_console.h"

#include <sys/stat.h>

#include <QFile>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "console/console_model.h"
#include "match/json_text.h"

namespace tarnel::web {
namespace {

constexpr const char* kCookie = "tarnel_operator";
constexpr const char* kKnownCookie = "tarnel_known";
constexpr const char* kTooMany = "Too many log-in attempts at once: wait for the ones under way.";

OperatorReply JsonReply(int status, const Json& object) {
  OperatorReply reply;
  reply.status = status;
  reply.body = JsonText(object);
  return reply;
}

OperatorReply Refuse(int status, const std::string& message) {
  return JsonReply(status, Json{{"error", message}});
}

// A request's body as an object; anything else is none.
Json ObjectOf(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// A member's text, or empty when it is missing or no text.
std::string TextOf(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

OperatorReply PageFile(const char* name, const char* type) {
  QFile file(QStringLiteral(":/page/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return Refuse(404, "Not found.");
  OperatorReply reply;
  reply.type = type;
  reply.body = file.readAll().toStdString();
  return reply;
}

bool IsPost(const std::string& path) {
  return path == "/operator/login" || path == "/operator/logout" || path == "/operator/act";
}

// A name for the log: what a person would type, nothing that could pass for
// another line or field.
bool GoodName(const std::string& name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '.' || c == '_' || c == '-';
  });
}

std::string Color(const Rgb& rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.red & 255, rgb.green & 255, rgb.blue & 255);
  return text;
}

constexpr const char* kButtons[] = {"cmdNew",    "cmdStart",  "cmdEnd",        "cmdPause",
                                    "cmdResume", "mnuLogOut", "cmdCancelReady"};
constexpr const char* kLoginBoxes[] = {"txtCit", "txtPPW", "txtBot", "txtWorld", "txtZ",
                                       "txtX",   "txtY",   "txtYaw", "txtAv"};
constexpr const char* kTeleportBoxes[] = {"txtZ", "txtX", "txtY", "txtYaw", "txtAv"};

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
  hasher_.setMaxThreadCount(1);
  FollowTokenFile();
}

void OperatorConsole::FollowTokenFile() {
  if (auth_.tokenPath.empty() || !auth_.passwordHash.empty()) return;
  struct stat found {};
  const std::string stamp =
      stat(auth_.tokenPath.c_str(), &found) != 0
          ? std::string("missing")
          : std::to_string(found.st_ino) + ":" + std::to_string(found.st_size) + ":" +
                std::to_string(found.st_mtim.tv_sec) + "." + std::to_string(found.st_mtim.tv_nsec);
  if (stamp == tokenStamp_) return;
  const bool first = tokenStamp_.empty();
  tokenStamp_ = stamp;
  const TokenFile file = ReadOperatorToken(auth_.tokenPath);
  // A file that cannot be read lets nobody in until it is mended.
  const std::string digest = file.refusal ? std::string() : file.digest;
  if (digest == auth_.tokenDigest) return;
  auth_.tokenDigest = digest;
  if (first) return;
  sessions_.CloseAll();
  desk_.LogAction("operator console", file.refusal ? "Token file unusable: every session closed"
                                                   : "New operator token: every session closed");
}

// A hash under way finishes before the console goes; its answer, posted to
// this object, goes with it.
OperatorConsole::~OperatorConsole() { hasher_.waitForDone(); }

void OperatorConsole::NoteAction(const std::string& source, const std::string& action) {
  actions_.push_back({wall_.NowMs(), source, action});
  if (actions_.size() > kOperatorLogKept) actions_.pop_front();
}

void OperatorConsole::NoteWords(bool whisper, int32_t session, const std::string& text) {
  std::string to;
  if (whisper) {
    to = desk_.NameOf(session);
    if (to.empty()) to = "session " + std::to_string(session);
  }
  words_.push_back({wall_.NowMs(), to, text});
  if (words_.size() > kOperatorLogKept) words_.pop_front();
}

std::string OperatorConsole::CookieOf(const OperatorRequest& request, const char* name) const {
  // "a=1; tarnel_operator=VALUE; b=2"
  const std::string& header = request.cookie;
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? std::string() : pair.substr(first);
    const std::string prefix = std::string(name) + "=";
    if (pair.starts_with(prefix)) return pair.substr(prefix.size());
    at = end + 1;
  }
  return {};
}

const OperatorSession* OperatorConsole::SessionOf(const OperatorRequest& request) {
  return sessions_.Find(CookieOf(request, kCookie));
}

void OperatorConsole::Handle(const OperatorRequest& request, Answer answer,
                             std::function<bool()> alive) {
  if (!request.tls && !request.fromLoopback) {
    answer(Refuse(403,
                  "The operator console is served only to this machine while the page has no TLS: "
                  "set tlsCertificateFile and tlsKeyFile, or reach it through a reverse proxy on "
                  "this machine."));
    return;
  }
  FollowTokenFile();
  if (request.method == "POST" && request.path == "/operator/login") {
    LogIn(request, std::move(answer), std::move(alive));
    return;
  }
  answer(Route(request));
}

OperatorReply OperatorConsole::Route(const OperatorRequest& request) {
  const std::string& path = request.path;
  if (IsPost(path)) {
    if (request.method != "POST") {
      OperatorReply reply = Refuse(405, "This changes the console: only a POST from its page does that.");
      reply.headers.push_back({"Allow", "POST"});
      return reply;
    }
  } else if (request.method != "GET" && request.method != "HEAD") {
    OperatorReply reply = Refuse(405, "Only GET.");
    reply.headers.push_back({"Allow", "GET"});
    return reply;
  }
  if (path == "/operator" || path == "/operator/")
    return PageFile("operator.html", "text/html; charset=utf-8");
  if (path == "/operator.js") return PageFile("operator.js", "text/javascript; charset=utf-8");
  if (path == "/operator.css") return PageFile("operator.css", "text/css; charset=utf-8");
  if (path == "/operator/state") {
    const OperatorSession* session = SessionOf(request);
    if (!session) {
      return JsonReply(401, Json{{"error", "Log in first."}, {"passwordLogIn", !auth_.passwordHash.empty()}});
    }
    return State(*session);
  }
  if (!IsPost(path)) return Refuse(404, "Not found.");

  // Every state-changing request: JSON, from this very page, with the session's token.
  if (request.origin.empty() || !request.originOurs)
    return Refuse(403, "Refused: the request does not come from the operator console's own page.");
  if (!request.contentType.starts_with("application/json"))
    return Refuse(415, "Refused: the console sends JSON.");
  if (request.body.size() > kOperatorBodyLimit) return Refuse(413, "Refused: the request is too large.");
  const OperatorSession* session = SessionOf(request);
  if (!session) return Refuse(401, "Log in first: no session, or it has ended.");
  if (!SameSecret(request.csrf, session->csrf))
    return Refuse(403, "Refused: the request lacks this session's CSRF token. Reload the page.");
  if (path == "/operator/logout") return LogOut(request);
  return Act(request, *session);
}

// Every log-in is checked as it comes, so what others send can neither
// hold a right one back nor take its place; only a wrong answer waits.
void OperatorConsole::LogIn(const OperatorRequest& request, Answer answer,
                            std::function<bool()> alive) {
  std::string name;
  if (std::optional<OperatorReply> refusal = LogInRefusal(request, &name)) {
    answer(*refusal);
    return;
  }
  Attempt attempt{request, name, TextOf(ObjectOf(request.body), "secret"), std::move(answer),
                  std::move(alive)};
  attempt.known = IsKnownBrowser(auth_.passwordHash, CookieOf(request, kKnownCookie), wall_.NowMs());
  if (auth_.passwordHash.empty()) {
    const bool right = TokenMatches(auth_.tokenDigest, attempt.secret);
    Checked(std::move(attempt), right);
    return;
  }
  if (hashQueue_.size() >= kHashesWaiting && !MakeHashRoom(attempt)) {
    attempt.answer(Refuse(429, kTooMany));
    return;
  }
  hashQueue_.push_back(std::move(attempt));
  HashNext();
}

std::optional<OperatorReply> OperatorConsole::LogInRefusal(const OperatorRequest& request,
                                                           std::string* name) const {
  if (request.origin.empty() || !request.originOurs)
    return Refuse(403, "Refused: the log-in does not come from the operator console's own page.");
  if (!request.contentType.starts_with("application/json"))
    return Refuse(415, "Refused: the console sends JSON.");
  if (request.body.size() > kOperatorBodyLimit) return Refuse(413, "Refused: the request is too large.");
  *name = QString::fromStdString(TextOf(ObjectOf(request.body), "name")).trimmed().toStdString();
  if (name->empty()) *name = "operator";
  if (!GoodName(*name))
    return Refuse(400, "Your name: up to 40 letters, digits, blanks, dots, dashes or underscores.");
  return std::nullopt;
}

// Which of two waiting log-ins is hashed first: a known browser's, then the
// one from the client that has failed less (arrival order among equals).
bool OperatorConsole::Before(const Attempt& a, const Attempt& b) const {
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
  Attempt out = std::move(*last);
  hashQueue_.erase(last);
  out.answer(Refuse(429, kTooMany));
  return true;
}

// One hash at a time for every client together, on a thread of its own: the
// work an attacker can cause is bounded, and the match never waits for it.
void OperatorConsole::HashNext() {
  while (!hashing_ && !hashQueue_.empty()) {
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
  const std::string& client = attempt.request.client;
  if (right) {
    throttle_.Succeeded(client);
    attempt.answer(Opened(attempt.request, attempt.name));
    return;
  }
  const int64_t wait = throttle_.Failed(client);
  std::size_t& held = held_[client];
  if (wait > 0 && (held >= kHeldPerClient || heldCount_ >= kHeldInAll)) {
    if (held == 0) held_.erase(client);
    attempt.answer(Refuse(429, kTooMany));
    return;
  }
  // The address is no secret; what was typed never appears anywhere.
  // The name is only what the guesser typed: the console itself tells.
  desk_.LogAction("operator console", "Failed log-in from " + client + " (as " + attempt.name + ")");
  OperatorReply reply = Refuse(401, auth_.passwordHash.empty() ? "Wrong operator token." : "Wrong password.");
  if (wait == 0) {
    if (held == 0) held_.erase(client);
    attempt.answer(std::move(reply));
    return;
  }
  ++held;
  ++heldCount_;
  auto shared = std::make_shared<Attempt>(std::move(attempt));
  QTimer::singleShot(std::chrono::milliseconds(wait), this, [this, shared, reply = std::move(reply)] {
    const auto it = held_.find(shared->request.client);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
    --heldCount_;
    if (!shared->alive || shared->alive()) shared->answer(reply);
  });
}

OperatorReply OperatorConsole::Opened(const OperatorRequest& request, const std::string& name) {
  const std::string cookie = sessions_.Open(name);
  const OperatorSession* session = sessions_.Find(cookie);
  desk_.LogAction("page " + name, "Log in to the operator console from " + request.client);
  OperatorReply reply = JsonReply(200, Json{{"csrf", session->csrf}, {"user", name}});
  std::string set = std::string(kCookie) + "=" + cookie + "; Path=/operator; HttpOnly; SameSite=Strict; Max-Age=" +
                    std::to_string(sessions_.limits().lifetimeMs / 1000);
  if (request.tls) set += "; Secure";
  reply.headers.push_back({"Set-Cookie", set});
  if (!auth_.passwordHash.empty()) {
    // Sent to the log-in alone: it matters nowhere else.
    std::string known = std::string(kKnownCookie) + "=" +
                        KnownBrowser(auth_.passwordHash, wall_.NowMs() + kKnownBrowserMs) +
                        "; Path=/operator/login; HttpOnly; SameSite=Strict; Max-Age=" +
                        std::to_string(kKnownBrowserMs / 1000);
    if (request.tls) known += "; Secure";
    reply.headers.push_back({"Set-Cookie", known});
  }
  return reply;
}

OperatorReply OperatorConsole::LogOut(const OperatorRequest& request) {
  const OperatorSession* session = SessionOf(request);
  if (session) desk_.LogAction("page " + session->name, "Log out of the operator console");
  sessions_.Close(CookieOf(request, kCookie));
  OperatorReply reply = JsonReply(200, Json{{"ok", true}});
  reply.headers.push_back({"Set-Cookie", std::string(kCookie) +
                                             "=; Path=/operator; HttpOnly; SameSite=Strict; Max-Age=0" +
                                             (request.tls ? "; Secure" : "")});
  return reply;
}

OperatorReply OperatorConsole::Act(const OperatorRequest& request, const OperatorSession& session) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Refuse(400, "The request is not a JSON object.");
  const std::string control = TextOf(body, "control");
  const std::string source = "page " + session.name;
  ConsoleModel& model = desk_.Model();

  // What the control made the console say, for the page to show at once.
  std::vector<std::string> notices;
  const int listener = model.Listen([&notices](const ConsoleChange& change) {
    if (change.kind == ConsoleChange::Kind::Notice) notices.emplace_back(change.text);
  });
  struct Stop {
    ConsoleModel& model;
    int id;
    ~Stop() { model.Unlisten(id); }
  } stop{model, listener};

  const auto boxes_of = [&body](const auto& names) {
    OperatorDesk::Boxes boxes;
    const auto given = body.find("boxes");
    const Json none = Json::object();
    const Json& from = given != body.end() && given->is_object() ? *given : none;
    for (const char* name : names) boxes[name] = TextOf(from, name);
    return boxes;
  };
  Json extra = Json::object();
  if (std::find_if(std::begin(kButtons), std::end(kButtons),
                   [&](const char* b) { return control == b; }) != std::end(kButtons)) {
    desk_.Press(control, source);
  } else if (control == "optFrag" || control == "optTime") {
    model.SelectFragLimit(control == "optFrag");
  } else if (control == "edit") {
    Box box;
    const std::string name = TextOf(body, "box");
    if (!BoxByName(name, &box) || !model.HasBox(box) || IsMultiLineBox(box))
      return Refuse(400, "No box " + name + " to type in on this console.");
    model.Edit(box, TextOf(body, "text"));
  } else if (control == "say") {
    model.Edit(Box::Main, TextOf(body, "text"));
    desk_.Say(source);
  } else if (control == "cmdLogin") {
    std::string avatar;
    if (auto refusal = desk_.LogIn(boxes_of(kLoginBoxes), source, &avatar)) {
      model.Notice(*refusal);
    } else {
      extra["done"] = true;
    }
    extra["avatar"] = avatar;
  } else if (control == "cmdRestore" || control == "cmdKeepInterrupted") {
    if (auto refusal = desk_.SettleUnfinished(control == "cmdRestore", source)) {
      model.Notice(*refusal);
    } else {
      extra["done"] = true;
    }
  } else if (control == "movePlayer") {
    const auto session = body.find("session");
    if (session == body.end() || !session->is_number_integer())
      return Refuse(400, "movePlayer needs the player's session.");
    const int64_t number = session->get<int64_t>();
    if (number < INT32_MIN || number > INT32_MAX) return Refuse(400, "No such session.");
    if (auto refusal =
            desk_.MovePlayer(static_cast<int32_t>(number), TextOf(body, "team"), source)) {
      model.Notice(*refusal);
    } else {
      extra["done"] = true;
    }
  } else if (control == "cmdTeleport") {
    if (auto refusal = desk_.Teleport(boxes_of(kTeleportBoxes), source)) {
      model.Notice(*refusal);
    } else {
      extra["done"] = true;
    }
  } else {
    return Refuse(400, "No control " + control.substr(0, 40) + " on this console.");
  }
  extra["notices"] = notices;
  return JsonReply(200, extra);
}

OperatorReply OperatorConsole::State(const OperatorSession& session) {
  ConsoleModel& model = desk_.Model();
  Json boxes = Json::object();
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    const Box box = static_cast<Box>(i);
    if (box == Box::Chat || !model.HasBox(box)) continue;
    boxes[BoxName(box)] = model.Text(box);
  }
  const auto entries = [](const std::deque<Entry>& from) {
    Json out = Json::array();
    for (const Entry& e : from) out.push_back(Json{{"at", e.atMs}, {"who", e.who}, {"what", e.what}});
    return out;
  };
  const LineStyle style = model.NewestLineStyle();
  Json state{
      {"program", desk_.Program()},
      {"respawnCaption", desk_.RespawnCaption()},
      {"user", session.name},
      {"csrf", session.csrf},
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
  if (const auto unfinished = desk_.Unfinished()) state["unfinished"] = *unfinished;
  return JsonReply(200, state);
}

}  // namespace tarnel::web
