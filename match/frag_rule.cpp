#include "match/frag_rule.h"

namespace tarnel {

void OnAvatarClick(Match&) {}

}  // namespace tarnel
