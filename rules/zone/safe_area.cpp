#include "rules/zone/safe_area.h"

namespace tarnel {

void OnSafeAreaTrigger(Match&) {}

}  // namespace tarnel
