/*
 * Keeps the roster's columns, all indexed by session number less the first. The writers here call
 * Touch before storing, which lets ResetMatchColumns visit the listed rows and not the whole
 * range.
 */
#include "match/player_table.h"

#include <algorithm>

namespace tarnel {

PlayerTable::PlayerTable()
    : name_(kRowCount),
      kills_(kRowCount, 0),
      deaths_(kRowCount, 0),
      in_play_(kRowCount, 0),
      ratio_(kRowCount, 0.0),
      pos_x_(kRowCount, 0),
      pos_z_(kRowCount, 0),
      touched_flag_(kRowCount, false) {}

void PlayerTable::Touch(int32_t s) {
  const std::size_t i = Index(s);
  if (touched_flag_[i]) return;
  touched_flag_[i] = true;
  // Inserting at the upper bound keeps the list ascending: 1005 goes between 1000 and 1010. The
  // flag above prevents duplicates.
  touched_.insert(std::upper_bound(touched_.begin(), touched_.end(), s), s);
}

void PlayerTable::SetName(int32_t s, const std::string& name) {
  Touch(s);
  name_[Index(s)] = name;
}

void PlayerTable::SetInPlay(int32_t s, bool in_play) {
  Touch(s);
  in_play_[Index(s)] = in_play ? 1 : 0;
}

void PlayerTable::AddKill(int32_t s) {
  Touch(s);
  int16_t& k = kills_[Index(s)];
  // Stopping at the maximum keeps the 16-bit count from turning negative.
  if (k < kCounterMax) ++k;
}

void PlayerTable::AddDeath(int32_t s) {
  Touch(s);
  int16_t& d = deaths_[Index(s)];
  if (d < kCounterMax) ++d;
}

void PlayerTable::SetCounters(int32_t s, int16_t kills, int16_t deaths) {
  Touch(s);
  kills_[Index(s)] = kills;
  deaths_[Index(s)] = deaths;
}

void PlayerTable::SetPosition(int32_t s, int32_t x, int32_t z) {
  Touch(s);
  pos_x_[Index(s)] = x;
  pos_z_[Index(s)] = z;
}

void PlayerTable::ResetMatchColumns() {
  for (int32_t s : touched_) {
    const std::size_t i = Index(s);
    // Rows without a name are passed over and keep their counters.
    if (name_[i].empty()) continue;
    kills_[i] = 0;
    deaths_[i] = 0;
    in_play_[i] = 0;
  }
}

}  // namespace tarnel
