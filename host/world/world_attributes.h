// Numbered attributes, by the number the world uses, and a value set on one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tarnel {

namespace attr {
inline constexpr int kBotName = 0;
inline constexpr int kCitizenNumber = 2;
inline constexpr int kPrivilegePassword = 3;
inline constexpr int kApplicationName = 6;
inline constexpr int kMyX = 198;  // west-east
inline constexpr int kMyY = 199;  // altitude
inline constexpr int kMyZ = 200;  // north-south
inline constexpr int kMyYaw = 201;
inline constexpr int kMyType = 203;  // avatar number
inline constexpr int kAvatarSession = 206;
inline constexpr int kAvatarName = 207;
inline constexpr int kAvatarX = 208;
inline constexpr int kAvatarZ = 210;
inline constexpr int kChatSession = 222;
inline constexpr int kChatMessage = 223;
inline constexpr int kSafeAreaText = 239;
inline constexpr int kSignUpText = 240;
inline constexpr int kChatType = 251;
inline constexpr int kClickedSession = 285;
// StartGame sets these six on each start it carries through. The frag rule's Teleport call passes
// just a session, so the destination has to be in place here beforehand.
inline constexpr int kTeleportWorld = 291;
inline constexpr int kTeleportX = 292;
// Altitude, as with kMyY: StartGame fills it from the respawn box captioned "Alt", while X comes
// from "WE" and Z from "NS".
inline constexpr int kTeleportY = 293;
inline constexpr int kTeleportZ = 294;
inline constexpr int kTeleportYaw = 295;
inline constexpr int kTeleportWarp = 296;
inline constexpr int kConsoleRed = 329;
inline constexpr int kConsoleGreen = 330;
inline constexpr int kConsoleBlue = 331;
inline constexpr int kConsoleBold = 332;
inline constexpr int kConsoleItalic = 333;
inline constexpr int kConsoleMessage = 334;
}  // namespace attr

using AttributeValue = std::variant<int32_t, bool, std::string>;

// A default one is not blank: it names attribute 0, which is kBotName, and holds the int32_t 0, so
// set both members.
struct AttributeAssignment {
  int attribute = 0;
  AttributeValue value;
};

}  // namespace tarnel
