#include "sim/damage.h"

namespace quelar::sim {

double Damage::GetLife() const { return Life; }
void Damage::SetDamage(double damage) { Life -= damage; }
void Damage::SetHit(bool value) { Hit = value; }

}  // namespace quelar::sim
