// Results that leave the program: a POST to the operator's webhook when a
// match starts, ends (with its standings) or is restored, and, if asked, at
// every frag. The console thread only words the message and drops it in a
// bounded mailbox; a thread of its own posts it, one at a time, and tries
// again with a growing pause while the receiver fails. When the mailbox is
// full the oldest message gives way. The operator hears once that the
// receiver fails and once that it answers again, and never the address's
// secret parts (its user, path and query).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/world/clock.h"
#include "match/match.h"
#include "match/match_record.h"
#include "match/match_watcher.h"
#include "match/ports/tell.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tarnel::web {

struct WebhookLimits {
  int held = 100;             // messages kept while the receiver fails
  int attemptMs = 10000;      // one POST, its answer included
  int firstRetryMs = 1000;    // doubled after each failure in a row
  int longestRetryMs = 60000;
};

// The address as it may be told: scheme, host and port ("https://host/…").
std::string ShownWebhook(const QUrl& url);
// An http or https address with a host; otherwise why not (without the address).
std::optional<std::string> WebhookProblem(const QUrl& url);

// Posts the bodies it is handed, in order, on its own thread.
class WebhookSender final : public QObject {
  Q_OBJECT

 public:
  // tell runs on the thread that made the sender, between its other work.
  WebhookSender(const QUrl& url, QByteArray type, Tell tell, WebhookLimits limits = {});
  ~WebhookSender() override;

  // From the thread that made the sender; never waits on the network.
  void Hand(QByteArray body);
  // Messages waiting or being posted.
  int Held() const;

 private:
  class Poster;
  struct Mailbox;
  WebhookLimits limits_;
  std::shared_ptr<Mailbox> mailbox_;
  QThread thread_;
  Poster* poster_ = nullptr;  // lives on thread_, deleted as it ends
};

// Follows the match and words each message; null (and the operator told why)
// when the settings name no usable address.
class Webhook final : public QObject, public MatchWatcher {
  Q_OBJECT

 public:
  static std::unique_ptr<Webhook> Make(const Match& match, const Clock& wall, Tell tell,
                                       WebhookLimits limits = {});
  Webhook(const Match& match, const QUrl& url, const Clock& wall, Tell tell, WebhookLimits limits);

  void OnPhase(MatchPhase phase) override;
  void OnFrag(const std::string& shooter, const std::string& victim) override;
  void OnMatchEnded(const MatchResult& result) override;
  // A match that did not end was brought back, paused.
  void Restored();

  const WebhookSender& sender() const { return *sender_; }

 private:
  // Sends event (its fields beyond the common ones) and, for a chat
  // service, line.
  void Send(Json event, const std::string& line);
  std::string Where() const;

  const Match& match_;
  const Clock& wall_;
  MatchTimeline timeline_;
  enum class Form { Json, Text, Content } form_ = Form::Json;
  std::unique_ptr<WebhookSender> sender_;
};

}  // namespace tarnel::web
