// The matchRecords file: one JSON line per finished match, appended as it
// ends. A write that fails is told once and never stops the match.
#pragma once

#include <functional>
#include <string>

#include "host/world/clock.h"
#include "match/match.h"
#include "match/match_record.h"
#include "match/match_watcher.h"
#include "match/ports/tell.h"

namespace tarnel {

class MatchRecords final : public MatchWatcher {
 public:
  MatchRecords(const Match& match, std::string path, const Clock& wall, Tell tell);

  void OnPhase(MatchPhase phase) override { timeline_.OnPhase(phase); }
  void OnMatchEnded(const MatchResult& result) override;
  // One line as the league exports it (no newline).
  void Append(const std::string& line);

 private:
  const Match& match_;
  std::string path_;
  MatchTimeline timeline_;
  Tell tell_;
  bool told_ = false;
};

}  // namespace tarnel
