// The referee's fixed words and the console's empty-box defaults. The engine
// says and uses them; the practice players, who live in the world, listen
// for the words and play to the defaults, so both read them from here.
#pragma once

#include <cstdint>

namespace tarnel {

namespace phrase {
inline constexpr const char* kFieldOpen = "The Field is open, shooting starts in 5 seconds!";
inline constexpr const char* kOpenFire = "Open Fire!";
inline constexpr const char* kPaused = "Game is paused.";
inline constexpr const char* kResumed = "Game is resumed.";
// Whispered once to a player back in a match paused while the world or the
// program was away.
inline constexpr const char* kPausedForHost = "Game is paused. It resumes when the host says so.";
inline constexpr const char* kEndedByHost = "Game ended by host.";
inline constexpr const char* kTimeIsUp = "Time is up!";
inline constexpr const char* kGameOverStart = "Game Over. ";  // + winner + " has won the match."
inline constexpr const char* kFraggedByStart = "You were just fragged by ";  // whispered to a victim
inline constexpr const char* kLoggingOut = "Logging Out";
inline constexpr const char* kLoggedOutCaption = "Currently Logged Out";
// Team play and the ready check, said only when their settings are on.
inline constexpr const char* kReadyCheck =
    "Ready check: whisper ready to me when you are set to play.";
inline constexpr const char* kEveryoneReady = "Everyone is ready.";
inline constexpr const char* kReadyCancelled = "The ready check is cancelled.";
inline constexpr const char* kOwnTeamHit = "Don't shoot at your own team";
inline constexpr const char* kOnTeamStart = "You are on team ";  // + team + " now."
}  // namespace phrase

namespace box_default {
inline constexpr const char* kSignUpCode = "create name start";
// The safe zone's corners, in the console's units (1.5 typed with 3 decimals).
inline constexpr int16_t kNorthWestCorner = 1500;
inline constexpr int16_t kSouthEastCorner = -1500;
}  // namespace box_default

}  // namespace tarnel
