// How a part outside the match tells the operator something: one line for
// the console's history (and the service's log).
#pragma once

#include <functional>
#include <string>

namespace tarnel {

using Tell = std::function<void(const std::string& line)>;

}  // namespace tarnel
