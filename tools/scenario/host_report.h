// What `show` prints of the host and its world: the timers, the match state,
// a roster row and an attribute, as the console would show the numbers.
#pragma once

#include <cstdint>
#include <string>

#include "host/world/world_sdk.h"

namespace tarnel {
class BotHost;
}  // namespace tarnel

namespace tarnel::scenario {

std::string ShowTimers(BotHost& host);
std::string ShowState(BotHost& host);
std::string ShowRow(BotHost& host, int32_t session);
std::string ShowAttr(const AttributeValue& value);

}  // namespace tarnel::scenario
