// The console in the browser's way into the program: the same host entries
// the window's buttons, menu and dialogs call, with the page user as source.
#pragma once

#include "console/console_model.h"
#include "console/web/operator_desk.h"
#include "host/bot_host.h"

namespace tarnel {

// Named only by reference here, so declarations are enough and the full headers stay in the source
// file.
class ProgramServices;
class ScoreboardFeed;

// Keeps no state of its own, only references, so the host, model, feed and services must all
// outlive it. Each action carries a source, which goes on to the host or the services with it.
class HostDesk final : public OperatorDesk {
 public:
  HostDesk(BotHost& host, ConsoleModel& model, ScoreboardFeed& feed, ProgramServices& services)
      : host_(host), model_(model), feed_(feed), services_(services) {}

  ConsoleModel& Model() override { return model_; }
  // True means the name was known and its action was called, not that the action succeeded.
  bool Press(const std::string& control, const std::string& source) override;
  void Say(const std::string& source) override;
  // avatar may be null; otherwise it receives the Avatar box's text as the log-in left it.
  Refusal LogIn(const Boxes& boxes, const std::string& source, std::string* avatar) override;
  Refusal Teleport(const Boxes& boxes, const std::string& source) override;
  Refusal MovePlayer(int32_t session, const std::string& team, const std::string& source) override;
  std::string MatchJson() override;
  std::string ConnectionJson() override;
  std::string NewestLine() override;
  std::string NameOf(int32_t session) override;
  std::string Program() const override;
  std::string RespawnCaption() const override;
  bool NamesAuthenticated() override;
  std::optional<std::string> Unfinished() override;
  Refusal SettleUnfinished(bool restore, const std::string& source) override;
  void LogAction(const std::string& source, const std::string& action) override {
    host_.LogAction(source, action);
  }

 private:
  BotHost& host_;
  ConsoleModel& model_;
  ScoreboardFeed& feed_;
  ProgramServices& services_;
};

}  // namespace tarnel
