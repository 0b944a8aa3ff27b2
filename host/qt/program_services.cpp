/*
 * Builds the optional services around a BotHost in the constructor, wires them together, and takes
 * them apart in the destructor. Match events reach the league, the webhook, the feed and, without
 * a league, the records as watchers of the host; the server shows the feed, and the operator
 * console works on the host through the desk. The feed and the server must exist before
 * SetUpOperator runs. A service that is not asked for, or cannot be had, stays a null pointer, so
 * it is tested before use.
 */
#include "host/qt/program_services.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include "console/console_model.h"
#include "console/qt/qt_text.h"
#include "console/web/operator_console.h"
#include "console/web/scoreboard_server.h"
#include "console/web/webhook.h"
#include "host/connection_status.h"
#include "host/league/league.h"
#include "host/match_records.h"
#include "host/qt/host_desk.h"
#include "host/qt/settings_reader.h"
#include "host/world/spoken_world.h"
#include "match/away_pause.h"
#include "match/scoreboard_feed.h"

namespace tarnel {
namespace {

// The certificate and key the settings name, or why they cannot serve.
Refusal LoadTls(const Settings& chosen, QSslConfiguration* tls) {
  // Neither file named means plain HTTP: no refusal, *tls left as it was, and the constructor
  // skips UseTls.
  if (!chosen.tlsCertificateFile && !chosen.tlsKeyFile) return std::nullopt;
  if (!chosen.tlsCertificateFile || !chosen.tlsKeyFile)
    return "HTTPS needs both tlsCertificateFile and tlsKeyFile.";
  const QList<QSslCertificate> chain =
      QSslCertificate::fromPath(ToQt(*chosen.tlsCertificateFile), QSsl::Pem);
  if (chain.isEmpty())
    return "the certificate file " + *chosen.tlsCertificateFile + " cannot be read as PEM.";
  QFile file(ToQt(*chosen.tlsKeyFile));
  if (!file.open(QIODevice::ReadOnly))
    return "the key file " + *chosen.tlsKeyFile + " cannot be read.";
  const QByteArray pem = file.readAll();
  QSslKey key;
  // QSslKey must be told the algorithm, so each is tried until one parses: an EC key comes out
  // null as Rsa, is read as Ec, and Dsa is not tried.
  for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
    key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) break;
  }
  // No passphrase is passed above, so an encrypted key also stays null and ends here.
  if (key.isNull())
    return "the key file " + *chosen.tlsKeyFile + " holds no unencrypted PEM private key.";
  *tls = QSslConfiguration::defaultConfiguration();
  tls->setLocalCertificateChain(chain);
  tls->setPrivateKey(key);
  tls->setPeerVerifyMode(QSslSocket::VerifyNone);
  return std::nullopt;
}

}  // namespace

std::string OperatorTokenPath(const Settings& chosen) {
  if (chosen.operatorTokenFile) return *chosen.operatorTokenFile;
  const std::string settings = SettingsFilePath();
  // Keeps everything up to the last slash: /etc/bot/settings gives /etc/bot/operator-token.
  // Without a slash rfind returns npos, npos + 1 wraps to 0, and the bare file name is left,
  // relative to the working directory.
  return settings.substr(0, settings.rfind('/') + 1) + "operator-token";
}

ProgramServices::ProgramServices(BotHost& host, ConsoleModel& model, const Clock& steady,
                                 const Clock& wall, bool as_service,
                                 const OperatorOptions* operator_options)
    : host_(host), model_(model), connection_(std::make_unique<ConnectionStatus>(wall)) {
  const Settings& chosen = host.settings();
  // Holds model by reference and is handed on to the services, so the model has to outlive them.
  const auto tell = [&model](const std::string& line) { model.AppendHistoryLine(line); };
  host.FollowConnection(connection_.get());
  league_ = league::OpenLeague(host.match(), chosen, as_service, wall, tell);
  if (chosen.matchRecords) {
    records_ = std::make_unique<MatchRecords>(host.match(), *chosen.matchRecords, wall, tell);
    // With a league the records file is its export, line for line.
    if (league_)
      league_->SetExport([this](const std::string& line) { records_->Append(line); });
    else
      host.AddWatcher(records_.get());
  }
  if (league_) {
    host.AddWatcher(league_.get());
    league_->WhenOfferGone([this] {
      // Still empty here means SettleUnfinished did not bring this about, since it fills
      // settled_how_ before it calls the league.
      if (settled_how_.empty()) settled_how_ = "kept in the league as interrupted: a new match began";
      if (when_settled_) when_settled_();
    });
  }
  webhook_ = web::Webhook::Make(host.match(), wall, tell);
  if (webhook_) host.AddWatcher(webhook_.get());
  if (chosen.scoreboardPort == 0) return;
  // Without its page the service cannot be watched or worked from a browser.
  const std::string ending = as_service ? " The program ends: it runs only with the page it is set to serve."
                                        : " The console works on without it.";
  QSslConfiguration tls;
  if (auto problem = LoadTls(chosen, &tls)) {
    tell(web::ScoreboardServer::kNotServed + *problem + ending);
    // Counts as lasting, unlike a port that is taken: RunServiceProgram then returns
    // kSettingsRefused instead of kPageUnavailable.
    if (as_service) page_trouble_ = PageTrouble{true};
    return;
  }
  feed_ = std::make_unique<ScoreboardFeed>(host.match(), steady, wall);
  server_ = std::make_unique<web::ScoreboardServer>(*feed_, tell);
  server_->SetNotServedEnding(ending);
  if (chosen.tlsCertificateFile) server_->UseTls(tls);
  const web::ScoreboardServer::Listening listening =
      server_->Listen(ToQt(chosen.scoreboardAddress), static_cast<quint16>(chosen.scoreboardPort),
                      chosen.scoreboardHosts);
  if (listening != web::ScoreboardServer::Listening::Yes) {
    server_.reset();
    feed_.reset();
    if (as_service) page_trouble_ = PageTrouble{listening == web::ScoreboardServer::Listening::BadAddress};
    return;
  }
  // Only now, with the port had: a token is never made for a console that is not there.
  if (operator_options) SetUpOperator(*operator_options, steady, wall, tell);
  // Comes after SetUpOperator, so a console that can be served is already attached when serving
  // starts.
  server_->Serve();
  host.AddWatcher(feed_.get());
  if (league_)
    server_->ServeLeague([this](const web::ScoreboardServer::LeagueAsk& ask,
                                web::ScoreboardServer::LeagueAnswer answer) {
      if (ask.csv) {
        league_->AskCsv(ask.match, std::move(answer));
      } else {
        league_->AskJson(ask.player, std::move(answer));
      }
    });
}

std::optional<std::string> ProgramServices::Unfinished() const {
  if (!league_) return std::nullopt;
  return league_->Unfinished();
}

// Returns a notice without changing anything when there is nothing to answer. A second answer
// after the setting restored the match reads: The match that did not end was already restored, by
// setting restoreMatch. when_settled_ is not called here; the league's WhenOfferGone callback does
// that.
Refusal ProgramServices::SettleUnfinished(bool restore, const std::string& source) {
  if (!league_) return std::string("No league is kept: there is no match to restore.");
  if (!league_->Unfinished()) {
    if (!settled_how_.empty()) return "The match that did not end was already " + settled_how_ + ".";
    return std::string("The league holds no match that did not end.");
  }
  // Said before it is done, so the league's word that it is gone finds it.
  settled_how_ = std::string(restore ? "restored" : "kept in the league as interrupted") + ", by " + source;
  host_.LogAction(source, restore ? "Restore the match that did not end"
                                  : "Keep the match that did not end as interrupted");
  if (restore) {
    league_->Restore(host_);
    if (webhook_) webhook_->Restored();
    // The page's frag list as it stood, and a word for each player back.
    if (feed_)
      for (const auto& [shooter, victim] : league_->RecentFrags(kFeedLines)) feed_->OnFrag(shooter, victim);
    MarkPausedAway(host_.match());
    host_.Tell("Match restored, paused: Resume Game when the players are back.", LineTopic::Match);
  } else {
    league_->Decline();
    host_.Tell("Match kept in the league as interrupted.", LineTopic::Match);
  }
  return std::nullopt;
}

void ProgramServices::SetUpOperator(const OperatorOptions& options, const Clock& steady,
                                    const Clock& wall,
                                    const Tell& tell) {
  const Settings& chosen = host_.settings();
  web::OperatorAuth auth;
  // A password hash takes the place of the token. A malformed one leaves the console off; it does
  // not fall back on the token file.
  if (!chosen.operatorPasswordHash.empty()) {
    if (auto problem = web::HashProblem(chosen.operatorPasswordHash)) {
      tell("Operator console not served: " + *problem);
      return;
    }
    auth.passwordHash = chosen.operatorPasswordHash;
  } else {
    const web::TokenFile token = web::EnsureOperatorToken(options.tokenPath);
    if (token.refusal) {
      tell("Operator console not served: " + *token.refusal);
      return;
    }
    auth.tokenPath = options.tokenPath;
    auth.tokenDigest = token.digest;
    // The token itself goes to showToken alone; the history line names only the file.
    if (token.made) {
      if (options.showToken) options.showToken(*token.made);
      tell("A new operator token was made and shown once on standard output; only its digest is "
           "kept, in " + options.tokenPath + ". Make another with --rotate-operator-token.");
    }
  }
  web::SessionLimits limits;
  // Widened before multiplying: 30 minutes gives 1800000 ms, and from 35792 minutes on a 32-bit
  // product would overflow.
  limits.idleMs = static_cast<int64_t>(chosen.operatorSessionMinutes) * 60 * 1000;
  desk_ = std::make_unique<HostDesk>(host_, model_, *feed_, *this);
  console_ = std::make_unique<web::OperatorConsole>(*desk_, std::move(auth), steady, wall, limits);
  action_listener_ = host_.AddActionListener(
      [this](const std::string& source, const std::string& action) {
        if (console_) console_->NoteAction(source, action);
      });
  if (options.spoken) {
    // Set only along with a listener, so a null spoken_ tells the destructor there is nothing to
    // take off.
    spoken_ = options.spoken;
    spoken_listener_ = spoken_->Listen([this](const SpokenWords& words) {
      if (console_) console_->NoteWords(words.whisper, words.session, words.text);
    });
  }
  server_->SetOperatorConsole(console_.get());
}

// Takes the watchers and listeners off first, so neither the host nor the spoken world calls into
// a service that is already freed. Both must therefore outlive this object.
ProgramServices::~ProgramServices() {
  host_.FollowConnection(nullptr);
  if (spoken_) spoken_->Unlisten(spoken_listener_);
  if (action_listener_) host_.RemoveActionListener(action_listener_);
  if (feed_) host_.RemoveWatcher(feed_.get());
  if (records_) host_.RemoveWatcher(records_.get());
  if (league_) host_.RemoveWatcher(league_.get());
  if (webhook_) host_.RemoveWatcher(webhook_.get());
  // The console first: the answers it holds still find their connections.
  console_.reset();
  server_.reset();
  desk_.reset();
  // Before records_, since the league's export lambda writes through that pointer.
  league_.reset();
  feed_.reset();
  records_.reset();
  webhook_.reset();
}

}  // namespace tarnel
