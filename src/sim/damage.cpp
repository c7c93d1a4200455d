/*
 * Keeps a plain life and hit record, and formats the clock.
 */
#include "sim/damage.h"

#include <cstdio>

namespace quelar::sim {

double Damage::GetLife() const { return Life; }
void Damage::SetDamage(double damage) { Life -= damage; }
void Damage::SetHit(bool value) { Hit = value; }

std::string timeText(platform::Nanos elapsed) {
  constexpr platform::Nanos ms = 1000000;
  // Rounds halves away from zero: 61,499,600,000 ns becomes 61500 ms, shown as 01:01:500.
  long long total = elapsed >= 0 ? (elapsed + ms / 2) / ms : -((-elapsed + ms / 2) / ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%03lld", total / 60000, total / 1000 % 60, total % 1000);
  return buf;
}

}  // namespace quelar::sim
