// The shared state of one console and the world it talks to: what every
// handler reads and writes. The host owns it for the window's lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/world/world_sdk.h"
#include "match/game_mode.h"
#include "match/match_state.h"
#include "match/match_watcher.h"
#include "match/player_table.h"
#include "match/ports/console_view.h"
#include "match/ports/settings.h"
#include "match/ports/timer.h"
#include "match/team_roster.h"

namespace tarnel {

struct Match {
  Match(WorldSdk& sdk_, ConsoleView& view_, GameMode& mode_, Timer& start_delay_,
        const Settings& settings_)
      : sdk(sdk_),
        view(view_),
        mode(mode_),
        startDelay(start_delay_),
        settings(settings_),
        teams(settings_.teams) {
    readyCheck.on = settings_.readyUp;
  }

  WorldSdk& sdk;
  ConsoleView& view;
  GameMode& mode;
  Timer& startDelay;
  const Settings& settings;

  PlayerTable table;
  MatchState state;
  // Team play and the ready check (match/team_play.h); empty and off unless
  // the settings ask for them.
  TeamRoster teams;
  ReadyCheck readyCheck;
  // Set by RequestRefresh; the host rebuilds the scoreboard once per turn.
  bool scoreboardDirty = false;

  // Followers of the match (the scoreboard page, the match records).
  std::vector<MatchWatcher*> watchers;
  MatchPhase phase = MatchPhase::Waiting;  // written by match/match_phase.h alone
  std::string world;  // the world entered at the last successful log-in
  // Paused while the world or the program was away (match/away_pause.h):
  // cleared by any change of phase, with the sessions told so far.
  bool pausedAway = false;
  std::unordered_set<int32_t> toldPausedAway;
  // The rows of the latest refresh made while someone watched (their
  // strings reused from turn to turn); fresh until the turn is published.
  std::vector<BoardRow> boardRows;
  bool boardRowsFresh = false;
  // What the latest refresh changed in them: the rows it rewrote, by index,
  // and whether rows went (or came from an unwatched refresh), so the
  // indexes no longer match the rows before.
  std::vector<std::size_t> boardRowsChanged;
  bool boardRowsReshaped = false;
  bool boardRowsFollowed = false;  // the latest refresh wrote the rows
};

}  // namespace tarnel
