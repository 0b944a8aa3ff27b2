#include "host/login_sequence.h"

namespace tarnel {

std::optional<std::string> RunLogin(Match&, Timer&, LoginEntries&) { return std::nullopt; }

}  // namespace tarnel
