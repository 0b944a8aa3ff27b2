/*
 * Builds one-line texts from the host's live timers, match state and roster, read afresh at the
 * time of the call, and from an attribute value the caller passes in. The state and row texts
 * depend on the edition: the Zone kind adds fields of its own, so the same request can give a
 * different set of fields under another program.
 */
#include "tools/scenario/host_report.h"

#include "host/bot_host.h"
#include "host/world/sandbox_world.h"
#include "match/scoreboard.h"

namespace tarnel::scenario {
namespace {

bool Zone(BotHost& host) { return host.mode().Kind() == EditionKind::Zone; }

// The console's own form of a flag: -1 for true, 0 for false.
std::string Flag(bool value) { return value ? "-1" : "0"; }

}  // namespace

std::string ShowTimers(BotHost& host) {
  // The interval is printed for a stopped timer too, so its setting can be seen before it runs.
  auto one = [](const char* name, const Timer& t) {
    return std::string(name) + (t.Enabled() ? " on " : " off ") + std::to_string(t.Interval());
  };
  return one(timer_name::kEventPump, host.eventPump()) + ", " +
         one(timer_name::kMatchClock, host.matchClock()) + ", " +
         one(timer_name::kStartDelay, host.startDelay());
}

std::string ShowState(BotHost& host) {
  const MatchState& s = host.match().state;
  auto n = [](auto v) { return std::to_string(v); };
  std::string out = "firing=" + Flag(s.firing) + " fieldOpen=" + Flag(s.fieldOpen) +
                    " clockTicks=" + n(s.clockTicks);
  if (Zone(host)) out += " fragLimit=" + n(s.fragLimit);
  out += " timeLimit=" + n(s.timeLimit) + " respawn=" + n(s.respawnX) + "," + n(s.respawnY) + "," +
         n(s.respawnZ) + "," + n(s.respawnYaw);
  // The zone corners and the sign-up code exclude each other: a line carries one or the other, at
  // the same place.
  if (Zone(host)) {
    out += " zone=" + n(s.zoneNwX) + "," + n(s.zoneNwZ) + "," + n(s.zoneSeX) + "," + n(s.zoneSeZ);
  } else {
    out += " signUpCode=" + QuoteText(s.signUpCode);
  }
  out += " standings=" + QuoteText(s.standings);
  return out;
}

std::string ShowRow(BotHost& host, int32_t session) {
  // The check comes before the table is read, so the accessors below are called just for sessions
  // that have a row; others give "none".
  if (!PlayerTable::HasRow(session)) return "none";
  const PlayerTable& t = host.match().table;
  std::string out = "name=" + QuoteText(t.Name(session)) +
                    " kills=" + std::to_string(t.Kills(session)) +
                    " deaths=" + std::to_string(t.Deaths(session)) +
                    " inPlay=" + Flag(t.InPlay(session)) +
                    " ratio=" + FormatRatio(t.Ratio(session));
  if (Zone(host))
    out += " posX=" + std::to_string(t.PosX(session)) + " posZ=" + std::to_string(t.PosZ(session));
  return out;
}

std::string ShowAttr(const AttributeValue& v) {
  // The visitor picks the RenderArg overload for the type the variant holds now.
  return std::visit([](const auto& x) { return RenderArg(x); }, v);
}

}  // namespace tarnel::scenario
