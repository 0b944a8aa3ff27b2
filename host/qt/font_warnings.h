// Qt's font fallback, kept off the programs' standard error.
#pragma once

namespace tarnel {

// Shaping a script that a font lacks, Qt warns "OpenType support missing
// for ..." once for every font it tries on the way to one that has it: many
// lines per character, none the operator can act on. From now on those are
// dropped; every other message goes to the handler installed before.
void DropFontFallbackWarnings();

}  // namespace tarnel
