/*
 * Finds the edition by program name and lets the maker for its kind build the mode.
 */
#include "rules/editions.h"

#include "rules/registration/registration_mode.h"
#include "rules/zone/zone_mode.h"

namespace tarnel {

std::unique_ptr<GameMode> MakeMode(std::string_view program) {
  const Edition* edition = FindEdition(program);
  if (edition == nullptr) return nullptr;
  switch (edition->kind) {
    case EditionKind::Zone:
      return ZoneModeFor(*edition);
    case EditionKind::Registration:
      return RegistrationModeFor(*edition);
  }
  // Reached only by a kind that neither case names.
  return nullptr;
}

}  // namespace tarnel
