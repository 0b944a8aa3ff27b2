#include "console/web/webhook.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "match/match_phase.h"
#include "match/match_watch.h"
#include "match/ports/display_text.h"

namespace tarnel::web {
namespace {

// A chat service refuses a message much longer than this (Discord: 2,000).
constexpr std::size_t kLineChars = 1900;

std::string Seconds(int ms) {
  const int s = (ms + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Why a POST failed, in the program's words: Qt's own texts name the whole
// address, secret parts and all.
std::string Failure(QNetworkReply& reply, int status, bool timed_out, int attempt_ms) {
  if (status != 0) return "it answered HTTP " + std::to_string(status);
  if (timed_out) return "no answer within " + Seconds(attempt_ms);
  switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError: return "the connection was refused";
    case QNetworkReply::RemoteHostClosedError: return "it closed the connection";
    case QNetworkReply::HostNotFoundError: return "its host was not found";
    case QNetworkReply::SslHandshakeFailedError: return "TLS failed";
    default: return "network error " + std::to_string(static_cast<int>(reply.error()));
  }
}

// The first kLineChars characters of a UTF-8 text, an ellipsis after a cut.
std::string Cut(const std::string& text) { return CutToChars(text, kLineChars); }

// Markup a chat service would act on, made plain: Slack's three entities, or
// Discord's markdown (mentions are turned off in the message itself).
std::string Plain(const std::string& text, bool markdown) {
  std::string out;
  for (char c : text) {
    if (!markdown && c == '&') out += "&amp;";
    else if (!markdown && c == '<') out += "&lt;";
    else if (!markdown && c == '>') out += "&gt;";
    else if (markdown && std::string_view("\\*_~`|>#[]()").find(c) != std::string_view::npos) {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// What the console thread and the poster share: the messages not yet taken
// and how many gave way.
struct WebhookSender::Mailbox {
  std::mutex lock;
  std::deque<QByteArray> waiting;
  bool posting = false;  // one taken and not yet answered
  int dropped = 0;
};

std::string ShownWebhook(const QUrl& url) {
  const QUrl shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                  QUrl::RemoveFragment);
  return shown.toString().toStdString() + "/…";
}

std::optional<std::string> WebhookProblem(const QUrl& url) {
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
    return std::string("its address is not an http:// or https:// address with a host");
  return std::nullopt;
}

// On the sender's thread: one POST at a time, the one taken tried again
// until it is answered.
class WebhookSender::Poster final : public QObject {
 public:
  Poster(const QUrl& url, QByteArray type, std::shared_ptr<Mailbox> mailbox, WebhookLimits limits,
         std::function<void(std::string)> tell)
      : url_(url), type_(std::move(type)), mailbox_(std::move(mailbox)), limits_(limits),
        tell_(std::move(tell)), shown_(ShownWebhook(url)), pause_(limits.firstRetryMs) {}

  // On the sender's thread as it starts.
  void Begin() {
    net_ = new QNetworkAccessManager(this);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this] { Post(); });
  }

  // Something was handed over: post it unless a POST or a pause is under way.
  void Wake() {
    if (reply_ || retry_->isActive() || body_) return;
    Take();
    if (body_) Post();
  }

 private:
  void Take() {
    std::lock_guard<std::mutex> hold(mailbox_->lock);
    if (mailbox_->waiting.empty()) return;
    body_ = std::move(mailbox_->waiting.front());
    mailbox_->waiting.pop_front();
    mailbox_->posting = true;
  }

  void Post() {
    QNetworkRequest request(url_.adjusted(QUrl::RemoveUserInfo));
    // A user in the address is sent at once, as a webhook is never asked.
    if (!url_.userName().isEmpty())
      request.setRawHeader("Authorization",
                           "Basic " + (url_.userName(QUrl::FullyDecoded) + ':' +
                                       url_.password(QUrl::FullyDecoded)).toUtf8().toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, type_);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tarnel"));
    // Somewhere else is not where the operator pointed it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    timed_out_ = false;
    status_ = 0;
    QNetworkReply* reply = net_->post(request, *body_);
    reply_ = reply;
    // The whole attempt is bounded, not only its silences: a receiver that
    // trickles its answer cannot hold the queue.
    QTimer::singleShot(limits_.attemptMs, reply, [this, reply] {
      if (status_ != 0) return;
      timed_out_ = true;
      reply->abort();
    });
    // The status is all it needs of the answer; whatever body follows is
    // never read.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
      status_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (status_ != 0) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { Finished(reply); });
  }

  void Finished(QNetworkReply* reply) {
    reply->deleteLater();
    reply_ = nullptr;
    const int status = status_ != 0 ? status_
                                    : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300) {
      Answered();
      return;
    }
    if (!failing_) {
      failing_ = true;
      tell_("Webhook " + shown_ + " failed: " + Failure(*reply, status, timed_out_, limits_.attemptMs) +
            ". The match goes on; the newest " + std::to_string(limits_.held) +
            " messages are kept and tried again. Further failures are not told.");
    }
    retry_->start(pause_);
    pause_ = std::min(pause_ * 2, limits_.longestRetryMs);
  }

  void Answered() {
    body_.reset();
    pause_ = limits_.firstRetryMs;
    int dropped = 0;
    {
      std::lock_guard<std::mutex> hold(mailbox_->lock);
      mailbox_->posting = false;
      // Counted from the last answer: what a burst cost a working receiver
      // is not laid on a later outage.
      std::swap(dropped, mailbox_->dropped);
    }
    if (failing_) {
      failing_ = false;
      tell_("Webhook " + shown_ + " answers again" +
            (dropped ? "; " + std::to_string(dropped) + (dropped == 1 ? " message was" : " messages were") +
                           " given up meanwhile."
                     : "."));
    }
    Wake();
  }

  QUrl url_;
  QByteArray type_;
  std::shared_ptr<Mailbox> mailbox_;
  WebhookLimits limits_;
  std::function<void(std::string)> tell_;
  std::string shown_;
  QNetworkAccessManager* net_ = nullptr;
  QTimer* retry_ = nullptr;
  QPointer<QNetworkReply> reply_;
  std::optional<QByteArray> body_;
  bool timed_out_ = false;
  bool failing_ = false;
  int status_ = 0;
  int pause_;
};

WebhookSender::WebhookSender(const QUrl& url, QByteArray type, Tell tell, WebhookLimits limits)
    : limits_(limits), mailbox_(std::make_shared<Mailbox>()) {
  // The poster's words reach the operator on this object's thread; once this
  // object is gone, what was still on its way is dropped with it.
  auto told = [this, tell = std::move(tell)](std::string line) {
    QMetaObject::invokeMethod(this, [tell, line = std::move(line)] { tell(line); }, Qt::QueuedConnection);
  };
  poster_ = new Poster(url, std::move(type), mailbox_, limits_, std::move(told));
  poster_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, poster_, &QObject::deleteLater);
  connect(&thread_, &QThread::started, poster_, [poster = poster_] { poster->Begin(); },
          Qt::DirectConnection);
  thread_.setObjectName(QStringLiteral("webhook"));
  thread_.start();
}

WebhookSender::~WebhookSender() {
  // A POST still under way is given up: the program does not wait for a
  // receiver to end.
  thread_.quit();
  thread_.wait();
}

void WebhookSender::Hand(QByteArray body) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mailbox_->lock);
    const std::size_t room = static_cast<std::size_t>(std::max(1, limits_.held)) - (mailbox_->posting ? 1 : 0);
    while (!mailbox_->waiting.empty() && mailbox_->waiting.size() >= room) {
      mailbox_->waiting.pop_front();
      ++mailbox_->dropped;
    }
    if (room == 0) {
      ++mailbox_->dropped;
      return;
    }
    // The poster takes the next one by itself while any wait: one call per
    // burst, however many frags a turn holds.
    wake = mailbox_->waiting.empty();
    mailbox_->waiting.push_back(std::move(body));
  }
  if (wake) QMetaObject::invokeMethod(poster_, [poster = poster_] { poster->Wake(); }, Qt::QueuedConnection);
}

int WebhookSender::Held() const {
  std::lock_guard<std::mutex> hold(mailbox_->lock);
  return static_cast<int>(mailbox_->waiting.size()) + (mailbox_->posting ? 1 : 0);
}

std::unique_ptr<Webhook> Webhook::Make(const Match& match, const Clock& wall, Tell tell,
                                       WebhookLimits limits) {
  if (!match.settings.webhook) return nullptr;
  const QUrl url(QString::fromStdString(*match.settings.webhook), QUrl::StrictMode);
  if (auto problem = WebhookProblem(url)) {
    tell("Webhook not used: " + *problem + " (the webhook setting).");
    return nullptr;
  }
  return std::make_unique<Webhook>(match, url, wall, std::move(tell), limits);
}

Webhook::Webhook(const Match& match, const QUrl& url, const Clock& wall, Tell tell,
                 WebhookLimits limits)
    : match_(match), wall_(wall), timeline_(wall) {
  const std::string& format = match.settings.webhookFormat;
  form_ = format == "text" ? Form::Text : format == "content" ? Form::Content : Form::Json;
  sender_ = std::make_unique<WebhookSender>(url, QByteArrayLiteral("application/json"), std::move(tell), limits);
}

std::string Webhook::Where() const {
  const std::string& arena = match_.settings.arena;
  if (!arena.empty()) return "[" + DisplayLine(arena) + "] ";
  if (!match_.world.empty()) return "[" + DisplayLine(match_.world) + "] ";
  return "";
}

void Webhook::Send(Json event, const std::string& line) {
  Json body;
  if (form_ == Form::Json) {
    body = {{"event", std::move(event["event"])},
            {"program", match_.mode.ProgramName()},
            {"world", DisplayLine(match_.world)},
            {"arena", DisplayLine(match_.settings.arena)},
            {"at", IsoUtc(wall_.NowMs())}};
    for (auto& [key, value] : event.items())
      if (key != "event") body[key] = std::move(value);
  } else {
    const bool markdown = form_ == Form::Content;
    const std::string text = Cut(Plain(Where() + line, markdown));
    if (markdown) body = {{"content", text}, {"allowed_mentions", {{"parse", Json::array()}}}};
    else body = {{"text", text}};
  }
  sender_->Hand(QByteArray::fromStdString(JsonText(body)));
}

void Webhook::OnPhase(MatchPhase phase) {
  timeline_.OnPhase(phase);
  if (phase != MatchPhase::Starting) return;
  const MatchStatus status = StatusOf(match_);
  std::string line = std::string("A match of ") + match_.mode.ProgramName() + " starts";
  if (status.hasLimit)
    line += status.fragMode ? ": frag limit " + std::to_string(status.limit)
                            : ": time limit " + std::to_string(status.limit) + " minutes";
  Send({{"event", "start"}, {"limit", LimitJson(status)}}, line + ".");
}

void Webhook::OnFrag(const std::string& shooter, const std::string& victim) {
  if (!match_.settings.webhookFrags) return;
  Send({{"event", "frag"}, {"shooter", shooter}, {"victim", victim}}, shooter + " fragged " + victim + ".");
}

void Webhook::OnMatchEnded(const MatchResult& result) {
  const MatchRecord record = timeline_.Close(match_, result);
  std::string line = result.announcement;
  std::string standings;
  for (const BoardRow& row : result.rows) {
    standings += standings.empty() ? " Standings: " : ", ";
    standings += row.name + " " + std::to_string(row.kills) + "/" + std::to_string(row.deaths);
  }
  Json event = {{"event", "end"}};
  event.update(MatchJson(record));
  Send(std::move(event), line + standings);
}

void Webhook::Restored() {
  Send({{"event", "restore"}, {"phase", PhaseName(match_.phase)}},
       "A match that did not end is restored, paused.");
}

}  // namespace tarnel::web
