#include "host/teleport.h"

#include <cstdint>

#include "host/number_box.h"

namespace tarnel {
namespace {

struct Slot {
  const char* label;
  const std::string* text;
  int scale;
  int attribute;
  int32_t value = 0;
};

}  // namespace

Refusal RunTeleport(WorldSdk& sdk, const TeleportEntries& entries) {
  // Worked out in this order; only an exactly empty box keeps its current value.
  Slot slots[] = {
      {"WE", &entries.we, 1000, attr::kMyX},
      {"Alt", &entries.alt, 100, attr::kMyY},
      {"NS", &entries.ns, 1000, attr::kMyZ},
      {"Rotation", &entries.rotation, 10, attr::kMyYaw},
      {"Avatar", &entries.avatar, 1, attr::kMyType},
  };
  Slot& we = slots[0];
  Slot& alt = slots[1];
  Slot& ns = slots[2];
  Slot& rotation = slots[3];
  Slot& avatar = slots[4];

  // Every filled box is checked before the first read, so a refusal leaves
  // no trace in the world.
  for (Slot& s : slots) {
    if (s.text->empty()) continue;
    if (auto refusal = ReadNumberBox(s.label, *s.text, s.scale, s.value)) return refusal;
  }
  for (Slot& s : slots) {
    if (s.text->empty()) s.value = sdk.IntGet(s.attribute);
  }

  sdk.IntSet(alt.attribute, alt.value);
  sdk.IntSet(we.attribute, we.value);
  sdk.IntSet(ns.attribute, ns.value);
  sdk.IntSet(rotation.attribute, rotation.value);
  sdk.IntSet(avatar.attribute, avatar.value);
  sdk.StateChange();
  return std::nullopt;
}

}  // namespace tarnel
