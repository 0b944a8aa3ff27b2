// Number boxes of the log-in and teleport dialogs: a typed entry scaled to the
// 32-bit integer the world takes, or the notice that refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "match/ports/refusal.h"

namespace tarnel {

// On success writes the scaled value and returns nothing; otherwise returns
// the notice naming the box (`label` is the caption the operator sees).
Refusal ReadNumberBox(const char* label, const std::string& text, int scale,
                      int32_t& value);

}  // namespace tarnel
