// The roster: one row per session 1000..100000 in parallel columns, plus an
// ordered index of the rows ever touched, so walks cost what is in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel {

inline constexpr int32_t kFirstSession = 1000;
inline constexpr int32_t kLastSession = 100000;
inline constexpr int32_t kRowCount = kLastSession - kFirstSession + 1;
inline constexpr int16_t kCounterMax = 32767;

class PlayerTable {
 public:
  PlayerTable();

  static bool HasRow(int32_t session) {
    return session >= kFirstSession && session <= kLastSession;
  }

  // Every accessor below expects HasRow(session).
  const std::string& Name(int32_t s) const { return name_[Index(s)]; }
  int16_t Kills(int32_t s) const { return kills_[Index(s)]; }
  int16_t Deaths(int32_t s) const { return deaths_[Index(s)]; }
  bool InPlay(int32_t s) const { return in_play_[Index(s)] != 0; }
  double Ratio(int32_t s) const { return ratio_[Index(s)]; }
  int32_t PosX(int32_t s) const { return pos_x_[Index(s)]; }
  int32_t PosZ(int32_t s) const { return pos_z_[Index(s)]; }

  void SetName(int32_t s, const std::string& name);
  void SetInPlay(int32_t s, bool in_play);
  void AddKill(int32_t s);   // stops at 32767
  void AddDeath(int32_t s);  // stops at 32767
  void SetCounters(int32_t s, int16_t kills, int16_t deaths);
  void SetRatio(int32_t s, double ratio) { ratio_[Index(s)] = ratio; }
  void SetPosition(int32_t s, int32_t x, int32_t z);

  // New Game: kills, deaths and inPlay to 0 in every row in use.
  void ResetMatchColumns();

  // Sessions whose row was ever written, ascending: a superset of the rows
  // in use and of the rows holding counters or inPlay.
  const std::vector<int32_t>& Touched() const { return touched_; }

 private:
  static std::size_t Index(int32_t s) { return static_cast<std::size_t>(s - kFirstSession); }
  void Touch(int32_t s);

  std::vector<std::string> name_;
  std::vector<int16_t> kills_;
  std::vector<int16_t> deaths_;
  std::vector<uint8_t> in_play_;  // bytes, not vector<bool>: read at every event
  std::vector<double> ratio_;
  std::vector<int32_t> pos_x_;
  std::vector<int32_t> pos_z_;
  std::vector<bool> touched_flag_;
  std::vector<int32_t> touched_;
};

}  // namespace tarnel
