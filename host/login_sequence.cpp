#include "host/login_sequence.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/number_box.h"
#include "host/world/referee_words.h"
#include "match/numbers.h"
#include "match/ports/display_text.h"

namespace tarnel {
namespace {

struct LoginNumbers {
  int32_t citizen = 0;
  int32_t we = 0;
  int32_t alt = 0;
  int32_t ns = 0;
  int32_t rotation = 0;
  int32_t avatar = 0;
};

// Every box is read before the world is touched, so a bad entry leaves
// nothing half-done.
Refusal ReadEntries(const LoginEntries& e, LoginNumbers& n) {
  if (auto refusal = ReadNumberBox("WE", e.we, 1000, n.we)) return refusal;
  if (auto refusal = ReadNumberBox("Alt", e.alt, 10, n.alt)) return refusal;
  if (auto refusal = ReadNumberBox("NS", e.ns, 1000, n.ns)) return refusal;
  if (auto refusal = ReadNumberBox("Rotation", e.rotation, 10, n.rotation)) return refusal;
  if (auto refusal = ReadNumberBox("Citizen Number", e.citizen, 1, n.citizen)) return refusal;
  if (auto refusal = ReadNumberBox("Avatar", e.avatar, 1, n.avatar)) return refusal;
  return std::nullopt;
}

// Shortest general form, at most 15 significant digits, with a point
// whatever the locale: 2.5, 0.001, 1e-07.
std::string GeneralForm(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::general, 15);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Zero counts as north and west; a positive entry keeps its typed form.
std::string NsPart(const std::string& typed, double ns) {
  if (ns >= 0) return typed + "N";
  return GeneralForm(-ns) + "S";
}

std::string WePart(const std::string& typed, double we) {
  if (we >= 0) return typed + "W";
  const double whole = std::nearbyint(-we);  // halves to even
  return std::to_string(static_cast<int64_t>(whole)) + "E";
}

void TurnOnEvents(Match& match) {
  WorldSdk& sdk = match.sdk;
  for (int code : {event_code::kChat, event_code::kSignUpTrigger, event_code::kAvatarClick,
                   event_code::kConsoleMessage, event_code::kSafeAreaTrigger}) {
    sdk.EventSet(code);
  }
  sdk.CallbackSet(event_code::kCallbackWorldResult);
  const std::vector<int>& extra = match.mode.ExtraEventCodes();
  for (int code : extra) sdk.EventSet(code);
  // A ready check must hear who leaves, in every edition.
  if (match.readyCheck.on &&
      std::find(extra.begin(), extra.end(), event_code::kAvatarDelete) == extra.end())
    sdk.EventSet(event_code::kAvatarDelete);
}

}  // namespace

Refusal RunLogin(Match& match, Timer& callback, LoginEntries& entries,
                 int* failure_code) {
  // The box shows the default it stands for, so the operator sees what is sent.
  if (entries.avatar.empty()) entries.avatar = "8";
  LoginNumbers n;
  if (auto refusal = ReadEntries(entries, n)) return refusal;

  WorldSdk& sdk = match.sdk;
  // Any failing step fails the log-in; the first failure's code is the one
  // reported, but the sequence always runs to its end.
  int failure = 0;
  auto note = [&failure](int rc) {
    if (failure == 0) failure = rc;
  };

  note(sdk.Init(kInterfaceBuild));
  note(sdk.Create(match.settings.universeHost, kUniversePort));
  sdk.StringSet(attr::kBotName, entries.botName);
  sdk.IntSet(attr::kCitizenNumber, n.citizen);
  sdk.StringSet(attr::kPrivilegePassword, entries.password);
  sdk.StringSet(attr::kApplicationName, kApplicationName);
  note(sdk.Login());
  note(sdk.Enter(entries.world));
  sdk.IntSet(attr::kMyX, n.we);
  sdk.IntSet(attr::kMyY, n.alt);
  sdk.IntSet(attr::kMyZ, n.ns);
  sdk.IntSet(attr::kMyYaw, n.rotation);
  sdk.IntSet(attr::kMyType, n.avatar);
  const bool events_first = match.mode.EventsBeforeStateChange();
  if (events_first) TurnOnEvents(match);
  note(sdk.StateChange());
  const int session = sdk.SessionGet();
  if (failure_code) *failure_code = failure;
  callback.SetInterval(100);
  callback.SetEnabled(true);

  if (failure == 0) {
    // The world name is the operator's own typing, shown like any other text.
    match.view.AppendHistoryLine(DisplayLine("Successfully Logged into " + entries.world));
    match.world = entries.world;
    // Both numbers were read above, so they parse here.
    const double ns = *ParseDecimal(entries.ns);
    const double we = *ParseDecimal(entries.we);
    match.view.SetCaption(entries.botName + " as session:" + std::to_string(session) +
                          " logged in " + entries.world + " at " + NsPart(entries.ns, ns) + " " +
                          WePart(entries.we, we));
  } else {
    match.view.AppendHistoryLine("Error" + std::to_string(failure));
    match.view.SetCaption(phrase::kLoggedOutCaption);
  }

  if (!events_first) TurnOnEvents(match);
  return std::nullopt;
}

}  // namespace tarnel
