/*
 * Turns a click into a frag. OnAvatarClick filters the click by rows, live state, who is in play
 * and friendly hits; Fragged then scores it, tells the world and both players, and teleports the
 * victim. The frag limit is looked at last, so the deciding frag is announced before the match
 * ends.
 */
#include "match/frag_rule.h"

#include <optional>
#include <string>

#include "host/world/referee_words.h"
#include "match/match_phase.h"
#include "match/match_watch.h"
#include "match/scoreboard.h"
#include "match/team_play.h"

namespace tarnel {
namespace {

void Fragged(Match& match, int32_t shooter, int32_t victim) {
  PlayerTable& table = match.table;
  // Once out of play, the victim fails OnAvatarClick's check, so a second click scores nothing
  // until something puts them back in play.
  table.SetInPlay(victim, false);
  table.AddKill(shooter);
  table.AddDeath(victim);

  WorldSdk& sdk = match.sdk;
  const std::string& shooter_name = table.Name(shooter);
  const std::string& victim_name = table.Name(victim);
  sdk.Say(FraggedLine(shooter_name, victim_name));
  // The totals are read after the counting above: a shooter who stood at 4 kills and 2 deaths
  // hears 5 and 2.
  sdk.Whisper(shooter, "You just fragged " + victim_name + ". Your current score is " +
                           std::to_string(table.Kills(shooter)) + " kills, " +
                           std::to_string(table.Deaths(shooter)) + " deaths.");
  sdk.Whisper(victim, phrase::kFraggedByStart + shooter_name + ". Your current score is " +
                          std::to_string(table.Kills(victim)) + " kills and " +
                          std::to_string(table.Deaths(victim)) + " deaths.");
  sdk.Teleport(victim);
  TellFrag(match, shooter, victim);

  if (!match.view.FragLimitSelected()) return;
  const FragLimitReading reading = match.mode.FragLimit(match.view, match.state);
  // A fault is told to the operator but does not return by itself; the missing limit on the next
  // line does.
  if (reading.fault) match.view.Notice(*reading.fault + " No frag limit applied to this frag.");
  if (!reading.limit) return;
  const std::optional<std::string> winner = FragLimitWinner(match, shooter, *reading.limit);
  if (!winner) return;
  EndMatch(match, MatchEnd::FragLimit, phrase::kGameOverStart + *winner + " has won the match.");
}

}  // namespace

std::string FraggedLine(const std::string& shooter, const std::string& victim) {
  return shooter + " fragged " + victim + ".";
}

void OnAvatarClick(Match& match, const AvatarClickEvent& click) {
  const int32_t shooter = click.shooter;
  const int32_t victim = click.victim;
  // Asked for ahead of the checks, so a click that scores nothing still refreshes the scoreboard.
  RequestRefresh(match);
  if (!PlayerTable::HasRow(shooter) || !PlayerTable::HasRow(victim)) return;
  if (!match.state.Live()) return;
  const PlayerTable& table = match.table;
  if (!table.InPlay(shooter)) return;
  if (!table.InPlay(victim)) {
    match.sdk.Whisper(shooter, "Don't shoot at the innocent");
    return;
  }
  if (const Refusal refusal = FriendlyHitRefusal(match, shooter, victim)) {
    match.sdk.Whisper(shooter, *refusal);
    return;
  }
  Fragged(match, shooter, victim);
}

}  // namespace tarnel
